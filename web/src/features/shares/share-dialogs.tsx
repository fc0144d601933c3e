/** The share dialogs: make a code, open a code, and the list of the codes made here. */
import { Trash2Icon } from "lucide-react";
import { useState, type ReactNode } from "react";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "@/components/ui/alert-dialog";
import { Button } from "@/components/ui/button";
import { CopyButton } from "@/components/ui/copy-button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { deleteShare, pageShareEnvironment, type ShareEnvironment, type ShareResult } from "@/features/shares/share-api";
import {
  formatShareDate,
  MAX_SHARE_NAME,
  openFailureText,
  readRememberedShares,
  shareFailureText,
  shareKindLabel,
  type RememberedShare,
  type Share,
  type ShareKind,
} from "@/features/shares/share-rules";

const MY_CODES = "My shared codes";
const fieldClass =
  "h-9 w-full rounded-md border border-input bg-transparent px-3 text-sm shadow-xs outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50";

const cutName = (name: string) => [...name].slice(0, MAX_SHARE_NAME).join("");

export interface ShareDialogProps {
  open: boolean;
  onClose: () => void;
  title: string;
  defaultName: string;
  note?: string;
  share: (name: string) => Promise<ShareResult<RememberedShare>>;
  list?: ReactNode;
}

export function ShareDialog(props: ShareDialogProps) {
  return (
    <Dialog open={props.open} onOpenChange={(open) => !open && props.onClose()}>
      <DialogContent data-testid="share-dialog">
        <DialogHeader>
          <DialogTitle>{props.title}</DialogTitle>
          <DialogDescription className="sr-only">Make a code that others can open.</DialogDescription>
        </DialogHeader>
        <ShareSteps {...props} />
      </DialogContent>
    </Dialog>
  );
}

function ShareSteps({ defaultName, note, share, list, onClose }: ShareDialogProps) {
  const [name, setName] = useState(() => cutName(defaultName));
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const [made, setMade] = useState<RememberedShare | null>(null);

  const submit = async () => {
    if (name.trim() === "") {
      setProblem("Give it a name.");
      return;
    }
    setBusy(true);
    setProblem(null);
    const result = await share(name);
    setBusy(false);
    if (result.ok) setMade(result.value);
    else setProblem(shareFailureText(result.failure));
  };

  if (made) {
    return (
      <div className="flex flex-col gap-3" data-testid="share-result">
        <p className="text-sm">Anyone with the app can open this code:</p>
        <div className="flex flex-wrap items-center gap-3">
          <output className="font-mono text-3xl tracking-wider select-all" data-testid="share-code">
            {made.code}
          </output>
          <CopyButton text={made.code} copiedMs={1_500} refusal="Couldn't copy: select the code and copy it." />
        </div>
        <p className="text-sm text-muted-foreground">
          {`Kept until ${formatShareDate(made.expires)}, and for 180 days after anyone last opens it. Delete it under "${MY_CODES}".`}
        </p>
        <div className="flex justify-end">
          <Button onClick={onClose}>Done</Button>
        </div>
      </div>
    );
  }
  return (
    <form
      className="flex flex-col gap-3"
      onSubmit={(event) => {
        event.preventDefault();
        void submit();
      }}
    >
      <label className="flex flex-col gap-1 text-sm">
        Name
        <input className={fieldClass} value={name} onChange={(e) => setName(cutName(e.target.value))} />
      </label>
      {note && <p className="text-sm text-muted-foreground">{note}</p>}
      {problem && (
        <p role="alert" className="text-sm text-destructive">
          {problem}
        </p>
      )}
      <div className="flex justify-end">
        <Button type="submit" disabled={busy}>
          {busy ? "Sharing…" : "Share"}
        </Button>
      </div>
      {list}
    </form>
  );
}

export interface OpenCodeDialogProps {
  open: boolean;
  onClose: () => void;
  title: string;
  openCode: (text: string) => Promise<ShareResult<Share>>;
  /** Turns an opened share into a text to show as the error, or null when it was taken. */
  check?: (share: Share) => string | null;
  view?: (share: Share) => ReactNode;
  list?: ReactNode;
}

export function OpenCodeDialog(props: OpenCodeDialogProps) {
  return (
    <Dialog open={props.open} onOpenChange={(open) => !open && props.onClose()}>
      <DialogContent data-testid="open-code-dialog">
        <DialogHeader>
          <DialogTitle>{props.title}</DialogTitle>
          <DialogDescription className="sr-only">Type a code that someone shared.</DialogDescription>
        </DialogHeader>
        <OpenSteps {...props} />
      </DialogContent>
    </Dialog>
  );
}

function OpenSteps({ openCode, check, view, list }: OpenCodeDialogProps) {
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const [opened, setOpened] = useState<Share | null>(null);

  const submit = async () => {
    if (busy || text.trim() === "") return;
    setBusy(true);
    setProblem(null);
    setOpened(null);
    const result = await openCode(text);
    setBusy(false);
    if (!result.ok) {
      setProblem(openFailureText(result.failure));
      return;
    }
    const refused = check ? check(result.value) : null;
    if (refused !== null) setProblem(refused);
    else setOpened(result.value);
  };

  return (
    <form
      className="flex flex-col gap-3"
      onSubmit={(event) => {
        event.preventDefault();
        void submit();
      }}
    >
      <label className="flex flex-col gap-1 text-sm">
        Code
        <input
          className={`${fieldClass} font-mono`}
          value={text}
          placeholder="S-XXXX-XXXX"
          spellCheck={false}
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          onChange={(e) => setText(e.target.value)}
        />
      </label>
      {problem && (
        <p role="alert" className="text-sm text-destructive">
          {problem}
        </p>
      )}
      <div className="flex justify-end">
        <Button type="submit" disabled={busy || text.trim() === ""}>
          {busy ? "Opening…" : "Open"}
        </Button>
      </div>
      {opened && view?.(opened)}
      {list}
    </form>
  );
}

export function MySharedCodesList({ kind, env = pageShareEnvironment }: { kind?: ShareKind; env?: ShareEnvironment }) {
  const [shares, setShares] = useState(() => readRememberedShares(env.storage).filter((s) => !kind || s.kind === kind));
  const [asking, setAsking] = useState<RememberedShare | null>(null);
  const [problem, setProblem] = useState<string | null>(null);

  const remove = async (share: RememberedShare) => {
    setProblem(null);
    const result = await deleteShare(share, env);
    if (result.ok) setShares((list) => list.filter((s) => s.code !== share.code));
    else setProblem(`Couldn't delete ${share.code}: ${result.failure.message}.`);
  };

  return (
    <section className="flex flex-col gap-2 border-t pt-3" data-testid="my-shared-codes">
      <h3 className="font-russo text-sm">{MY_CODES}</h3>
      {shares.length === 0 && <p className="text-sm text-muted-foreground">None yet.</p>}
      <ul className="flex max-h-56 flex-col gap-1 overflow-y-auto">
        {shares.map((share) => (
          <li key={share.code} className="flex items-center gap-2 rounded-md border px-2 py-1 text-sm">
            <span className="font-mono">{share.code}</span>
            <span className="min-w-0 flex-1 truncate" title={share.name}>
              {share.name}
            </span>
            <span className="shrink-0 text-xs text-muted-foreground">
              {shareKindLabel(share.kind)}
              {share.kind === "mechanical-setup" && share.pedal ? ` · ${share.pedal}` : ""}
              {` · ${formatShareDate(share.sharedAt)}`}
            </span>
            <Button type="button" variant="ghost" size="icon" aria-label={`Delete ${share.code}`} onClick={() => setAsking(share)}>
              <Trash2Icon />
            </Button>
          </li>
        ))}
      </ul>
      {problem && (
        <p role="alert" className="text-sm text-destructive">
          {problem}
        </p>
      )}
      <AlertDialog open={asking !== null} onOpenChange={(open) => !open && setAsking(null)}>
        <AlertDialogContent className="z-[60]" overlayClassName="z-[60]">
          <AlertDialogHeader>
            <AlertDialogTitle>Delete code</AlertDialogTitle>
            <AlertDialogDescription>
              {asking && `Delete the code ${asking.code} ("${asking.name}")? Nobody can open it afterwards.`}
            </AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel>No</AlertDialogCancel>
            <AlertDialogAction
              variant="destructive"
              onClick={() => {
                if (asking) void remove(asking);
                setAsking(null);
              }}
            >
              Yes, delete
            </AlertDialogAction>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </section>
  );
}
