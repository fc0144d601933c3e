import { describe, expect, it, vi } from "vitest";
import {
  checkNotice,
  chooseNotices,
  DISMISSED_KEY,
  expiryDelay,
  isAllowedLink,
  MAX_TIMER_MS,
  readDismissed,
  rememberDismissed,
  type Notice,
  type NoticeFacts,
} from "@/features/notices";

const DOMAINS = ["www.halvorn.com", "configurator.halvorn.com"];

const base = (extra: Record<string, unknown> = {}) => ({
  id: "n1",
  level: "info",
  title: "Title",
  text: "Text",
  start: "2026-01-01T00:00:00Z",
  end: "2026-01-10T00:00:00Z",
  ...extra,
});

const problemOf = (item: unknown) => checkNotice(item, DOMAINS).problem;
const actionProblemOf = (item: unknown) => checkNotice(item, DOMAINS).actionProblem;

describe("checkNotice leaves out bad items with the reason", () => {
  it.each<[string, unknown, string]>([
    ["not an object", 7, "isn't an object"],
    ["a list", [base()], "isn't an object"],
    ["no id", base({ id: undefined }), "id must be 1 to 64 letters, digits, dots, dashes or underscores"],
    ["an id with a space", base({ id: "a b" }), "id must be 1 to 64 letters, digits, dots, dashes or underscores"],
    ["an id of 65 characters", base({ id: "a".repeat(65) }), "id must be 1 to 64 letters, digits, dots, dashes or underscores"],
    ["an unknown level", base({ level: "urgent" }), 'notice n1: level "urgent" isn\'t info, warning, important'],
    ["a blank title", base({ title: "   " }), "notice n1: title must be 1 to 80 characters"],
    ["a title of 81 characters", base({ title: "t".repeat(81) }), "notice n1: title must be 1 to 80 characters"],
    ["a text that is a number", base({ text: 5 }), "notice n1: text must be 1 to 600 characters"],
    ["a text of 601 emoji", base({ text: "😀".repeat(601) }), "notice n1: text must be 1 to 600 characters"],
    ["a start without zone", base({ start: "2026-01-01T00:00:00" }), "notice n1: start isn't an ISO-8601 time with a time zone"],
    ["a start that is a date only", base({ start: "2026-01-01" }), "notice n1: start isn't an ISO-8601 time with a time zone"],
    ["an impossible end", base({ end: "2026-13-01T00:00Z" }), "notice n1: end isn't an ISO-8601 time with a time zone"],
    ["an end before start", base({ end: "2025-12-31T23:59:59Z" }), "notice n1: end is not after start"],
    ["an end equal to start", base({ end: "2026-01-01T01:00:00+01:00" }), "notice n1: end is not after start"],
    ["an end 91 days after start", base({ end: "2026-04-02T00:00:00Z" }), "notice n1: end is more than 90 days after start"],
    ["targets that are a list", base({ targets: [] }), "notice n1: targets isn't an object"],
    ["an app range that is text", base({ targets: { app: "1.0" } }), "notice n1: targets.app isn't an object"],
    ["an unknown range field", base({ targets: { firmware: { from: "1" } } }), 'notice n1: targets.firmware has an unknown field "from"'],
    ["a bound that is no version", base({ targets: { app: { min: "1.x" } } }), "notice n1: targets.app.min isn't a version"],
    ["a bound of four parts", base({ targets: { app: { max: "1.2.3.4" } } }), "notice n1: targets.app.max isn't a version"],
    ["min above max", base({ targets: { app: { min: "1.10", max: "1.9.9" } } }), "notice n1: targets.app.min is above targets.app.max"],
    ["an empty os list", base({ targets: { os: [] } }), "notice n1: targets.os isn't a list of windows, linux, macos"],
    ["an unknown os", base({ targets: { os: ["linux", "beos"] } }), 'notice n1: targets.os has an unknown value "beos"'],
    ["builds that are text", base({ targets: { builds: "customer" } }), "notice n1: targets.builds isn't a list of customer, standalone"],
    ["an unknown target", base({ targets: { country: ["de"] } }), 'notice n1: targets has an unknown target "country"'],
  ])("%s", (_, item, problem) => {
    expect(problemOf(item)).toBe(problem);
    expect(checkNotice(item, DOMAINS).notice).toBeNull();
  });

  it("counts characters as code points, so 80 emoji are a valid title", () => {
    const check = checkNotice(base({ title: "🏁".repeat(80), text: "👣".repeat(600) }), DOMAINS);
    expect(check.problem).toBeNull();
    expect(check.notice?.title).toBe("🏁".repeat(80));
  });

  it("accepts the time forms with minutes only, fractions of up to 9 digits and offsets", () => {
    for (const start of ["2026-01-01T00:00Z", "2026-01-01T00:00:00.123456789Z", "2026-01-01T02:00:00.5+02:00"]) {
      expect(problemOf(base({ start })), start).toBeNull();
    }
    expect(problemOf(base({ start: "2026-01-01T00:00:00.1234567890Z" }))).toBe(
      "notice n1: start isn't an ISO-8601 time with a time zone",
    );
  });

  it("keeps only the known fields", () => {
    const { notice } = checkNotice(
      base({ extra: 1, targets: { app: { min: "1.0" }, os: ["linux"] }, action: { kind: "firmware", label: "Update", more: 2 } }),
      DOMAINS,
    );
    expect(notice).toEqual({
      id: "n1",
      level: "info",
      title: "Title",
      text: "Text",
      start: "2026-01-01T00:00:00Z",
      end: "2026-01-10T00:00:00Z",
      targets: { app: { min: "1.0" }, os: ["linux"] },
      action: { kind: "firmware", label: "Update" },
    });
  });
});

describe("a bad action drops only the button", () => {
  it.each<[string, unknown, string]>([
    ["an action that is text", "go", "notice n1: action isn't an object"],
    ["an unknown kind", { kind: "download", label: "Get" }, 'notice n1: action kind "download" isn\'t allowed'],
    ["a blank label", { kind: "firmware", label: " " }, "notice n1: action label must be 1 to 30 characters"],
    ["a long label", { kind: "firmware", label: "x".repeat(31) }, "notice n1: action label must be 1 to 30 characters"],
    [
      "a link elsewhere",
      { kind: "link", label: "Read", url: "https://example.com/" },
      "notice n1: action link isn't an https link on www.halvorn.com or configurator.halvorn.com",
    ],
    ["a firmware action with a url", { kind: "firmware", label: "Go", url: "https://www.halvorn.com" }, "notice n1: action firmware takes no url"],
    ["an app update with a url", { kind: "appUpdate", label: "Go", url: "" }, "notice n1: action appUpdate takes no url"],
  ])("%s", (_, action, problem) => {
    const check = checkNotice(base({ action }), DOMAINS);
    expect(check.problem).toBeNull();
    expect(check.actionProblem).toBe(problem);
    expect(check.notice?.action).toBeUndefined();
  });

  it("keeps a good link", () => {
    expect(actionProblemOf(base({ action: { kind: "link", label: "Read", url: "https://www.halvorn.com/news" } }))).toBeNull();
  });
});

describe("isAllowedLink matches the host exactly or as a subdomain", () => {
  it.each<[string, boolean]>([
    ["https://www.halvorn.com/", true],
    ["https://WWW.Halvorn.com/a?b#c", true],
    ["https://shop.www.halvorn.com/", true],
    ["https://configurator.halvorn.com/x", true],
    ["https://evilwww.halvorn.com/", false],
    ["https://www.halvorn.com.evil.example/", false],
    ["https://halvorn.com/", false],
    ["http://www.halvorn.com/", false],
    ["https://www.halvorn.com:443/", false],
    ["https://www.halvorn.com:8443/", false],
    ["https://www.halvorn.com:/", false],
    ["https://user@www.halvorn.com/", false],
    ["https://user:pw@www.halvorn.com/", false],
    ["https://evil.example\\@www.halvorn.com/", false],
    [`https://www.halvorn.com/${"a".repeat(476)}`, true],
    [`https://www.halvorn.com/${"a".repeat(477)}`, false],
    ["javascript:alert(1)", false],
    ["not a url", false],
    // Hosts compare in their ASCII form: look-alike letters make another host, full-width ones
    // the same.
    ["https://www.\u04bbalvorn.com/", false],
    ["https://www.halv\u043Ern.com/", false],
    ["https://www.xn--alvorn-vgg.com/", false],
    ["https://www.halvorn\uff0ecom/", true],
    ["https://WWW.HALVORN.COM/", true],
  ])("%s", (url, allowed) => {
    expect(isAllowedLink(url, DOMAINS)).toBe(allowed);
  });

  it.each<[string, boolean]>([
    ["https://xn--mnchen-3ya.de/", true],
    ["https://m\u00fcnchen.de/", true],
    ["https://shop.M\u00dcNCHEN.de/", true],
    ["https://mu\u0308nchen.de/", true],
    ["https://munchen.de/", false],
  ])("an international domain, %s", (url, allowed) => {
    const domains = [new URL("https://m\u00fcnchen.de").hostname];
    expect(domains).toEqual(["xn--mnchen-3ya.de"]);
    expect(isAllowedLink(url, domains)).toBe(allowed);
  });
});

const notice = (id: string, extra: Partial<Notice> = {}): Notice => ({
  id,
  level: "info",
  title: id,
  text: id,
  start: "2026-01-01T00:00:00Z",
  end: "2026-02-01T00:00:00Z",
  ...extra,
});

const NOW = Date.parse("2026-01-15T00:00:00Z");
const FACTS: NoticeFacts = { appVersion: "1.2.3", firmwareVersion: "1.2.0", os: "linux" };
const ids = (list: Notice[]) => list.map((n) => n.id);

describe("chooseNotices", () => {
  it("orders by level, then the later start, then the id, and shows three", () => {
    const list = [
      notice("i1", { start: "2026-01-01T00:00:00Z" }),
      notice("i2", { start: "2026-01-03T00:00:00Z" }),
      notice("i3", { start: "2026-01-02T00:00:00Z" }),
      notice("i4", { start: "2026-01-03T00:00:00Z" }),
      notice("w1", { level: "warning" }),
    ];
    expect(ids(chooseNotices(list, FACTS, new Set(), NOW))).toEqual(["w1", "i2", "i4"]);
    const important = [...list, notice("x", { level: "important", start: "2025-12-20T00:00:00Z" })];
    expect(ids(chooseNotices(important, FACTS, new Set(), NOW))).toEqual(["x", "w1", "i2"]);
  });

  it("leaves out ended and closed notices", () => {
    const list = [notice("old", { end: "2026-01-14T23:59:59Z" }), notice("closed"), notice("open")];
    expect(ids(chooseNotices(list, FACTS, new Set(["closed"]), NOW))).toEqual(["open"]);
  });

  it.each<[string, Notice["targets"], Partial<NoticeFacts>, boolean]>([
    ["an app range holding the version", { app: { min: "1.2", max: "1.2.3" } }, {}, true],
    ["an app range below the version", { app: { max: "1.2.2" } }, {}, false],
    ["an app range while the version is unknown", { app: { min: "1.0" } }, { appVersion: null }, false],
    ["a firmware range with the pedal in it", { firmware: { min: "1.2.0" } }, {}, true],
    ["a firmware range without a pedal", { firmware: { min: "1.0.0" } }, { firmwareVersion: null }, false],
    ["a firmware range the pedal is older than", { firmware: { min: "1.3" } }, {}, false],
    ["linux only, on Linux", { os: ["linux"] }, {}, true],
    ["linux only, on Windows", { os: ["linux"] }, { os: "windows" }, false],
    ["an os list while the os is unknown", { os: ["windows", "linux", "macos"] }, { os: null }, false],
    ["builds for this kind", { builds: ["customer"] }, {}, true],
    ["builds for another kind", { builds: ["standalone"] }, {}, false],
  ])("%s", (_, targets, facts, shown) => {
    const chosen = chooseNotices([notice("t", { targets })], { ...FACTS, ...facts }, new Set(), NOW);
    expect(chosen.length === 1).toBe(shown);
  });

  it("compares versions without a leading v or a tail", () => {
    expect(chooseNotices([notice("t", { targets: { app: { min: "1.2.3" } } })], { ...FACTS, appVersion: "v1.2.3-beta.1" }, new Set(), NOW)).toHaveLength(1);
  });
});

describe("expiryDelay", () => {
  it.each<[string, string[], number | null]>([
    ["nothing shown", [], null],
    ["a second after the earliest end", ["2026-01-15T00:00:10Z", "2026-01-15T00:00:05Z"], 6_000],
    ["never sooner than a second", ["2026-01-14T00:00:00Z"], 1_000],
    ["never later than a timer holds", ["2026-03-15T00:00:00Z"], MAX_TIMER_MS],
  ])("%s", (_, ends, delay) => {
    expect(expiryDelay(ends.map((end, i) => notice(`n${i}`, { end })), NOW)).toBe(delay);
  });
});

describe("closed notices in storage", () => {
  const store = () => {
    const map = new Map<string, string>();
    return {
      map,
      getItem: (k: string) => map.get(k) ?? null,
      setItem: (k: string, v: string) => void map.set(k, v),
      removeItem: (k: string) => void map.delete(k),
    };
  };

  it.each<[string, string | null]>([
    ["missing", null],
    ["not JSON", "{"],
    ["a list", "[]"],
    ["null", "null"],
  ])("reads %s as empty", (_, raw) => {
    const s = store();
    if (raw !== null) s.map.set(DISMISSED_KEY, raw);
    expect(readDismissed(s, NOW)).toEqual({});
  });

  it("prunes entries that are no text, unreadable or over 30 days past, and adds the closed one", () => {
    const s = store();
    s.map.set(
      DISMISSED_KEY,
      '{"keep":"2025-12-17T00:00:00Z","old":"2025-12-15T23:59:59Z","number":5,"bad":"yesterday","__proto__":"2026-01-01T00:00:00Z"}',
    );
    const next = rememberDismissed(s, notice("w", { level: "warning" }), NOW);
    const expected = '{"keep":"2025-12-17T00:00:00Z","__proto__":"2026-01-01T00:00:00Z","w":"2026-02-01T00:00:00Z"}';
    expect(JSON.stringify(next)).toBe(expected);
    expect(s.map.get(DISMISSED_KEY)).toBe(expected);
  });

  it("lets a refused write reach the caller", () => {
    const s = store();
    s.setItem = vi.fn(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(() => rememberDismissed(s, notice("w"), NOW)).toThrow("full");
  });
});
