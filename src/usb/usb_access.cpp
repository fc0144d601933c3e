/*
 * Finds the pedal through sysfs, tests whether this process can open its device nodes, and
 * installs the udev rule that grants that access. The sysfs search and the rule check put a root
 * path in front of what they read; the commands at the end pass "/". A run counts as installed
 * only when the rule file, read back afterwards, matches udev_rule_text. One installation runs at
 * a time in the process: install_usb_access starts a run or joins the one recorded in installs(),
 * and InstallEnd passes the outcome on to the calls that joined.
 */
#include "usb/usb_access.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>

#include "pedal/usb_ids.hpp"
#include "shell/blocking.hpp"
#include "shell/command.hpp"
#include "shell/file_io.hpp"
#include "shell/log.hpp"
#include "shell/text.hpp"

namespace hvn {

namespace {

// Ends the here-documents below, so it must never appear as a whole line of udev_rule_text, or the
// shell would cut the rule short there.
constexpr std::string_view rule_end_marker = "HVN_RULE_END";
constexpr std::string_view trigger_command =
    "udevadm trigger --subsystem-match=hidraw --subsystem-match=input --subsystem-match=usb";
constexpr std::string_view reload_command = "udevadm control --reload-rules";

// The error_code overload keeps a file system error from throwing. Symbolic links are followed, so
// a dangling link counts as missing.
bool path_exists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::status(p, ec));
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
    // One leading plus sign is accepted; a second one fails the digit check.
    if (s.starts_with('+'))
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9')
            return std::nullopt;
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Catches values above 32 bits: "4294967296" has digits only, but from_chars reports it as out
    // of range.
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return v;
}

std::string task_failure_text(const std::exception& e) {
    return e.what();
}

} // namespace

std::string_view rule_state_name(RuleState state) {
    switch (state) {
    case RuleState::none:
        return "none";
    case RuleState::current:
        return "current";
    case RuleState::outdated:
        break;
    }
    return "outdated";
}

std::vector<std::string> rule_lines(std::string_view text) {
    // Trimming the whole text first keeps final newlines from adding empty lines: "a \r\nb\n\n"
    // becomes {"a", "b"}. Blank lines inside the text stay and count in the comparison.
    text = trim_unicode_white_space_end(text);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t lf = text.find('\n', start);
        std::string_view line =
            text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.emplace_back(trim_unicode_white_space_end(line));
        if (lf == std::string_view::npos)
            break;
        start = lf + 1;
    }
    return lines;
}

RuleState udev_rule_state(const std::filesystem::path& root) {
    const std::filesystem::path candidates[] = {
        root / "etc/udev/rules.d" / udev_rule_file_name,
        root / "usr/lib/udev/rules.d" / udev_rule_file_name,
    };
    // The first file that exists decides, even when it is outdated, since udev lets a file in
    // /etc/udev/rules.d override one of the same name in /usr/lib/udev/rules.d.
    for (const auto& path : candidates) {
        if (!path_exists(path))
            continue;
        auto read = read_file(path, max_state_file_bytes);
        Result<std::string> bytes = read ? Result<std::string>(std::move(*read))
                                         : Result<std::string>(err(read.error().text()));
        if (bytes && !is_valid_utf8(*bytes))
            bytes = err(std::string("stream did not contain valid UTF-8"));
        // A file that is there but can't be read or decoded reports outdated, not none, as its
        // content can't be shown to match.
        if (!bytes) {
            HVN_LOG_WARN(usb_access_log_target, "Can't read {}: {}", path.string(), bytes.error());
            return RuleState::outdated;
        }
        return rule_lines(*bytes) == rule_lines(udev_rule_text) ? RuleState::current
                                                                : RuleState::outdated;
    }
    return RuleState::none;
}

// Opening the node is the test itself, so access control lists count as well as the mode bits. The
// descriptor is closed at once.
bool can_open_rw(const std::filesystem::path& path) {
    // No O_CREAT: a missing node must stay missing. O_NONBLOCK keeps a node that would wait (a
    // FIFO, a terminal) from hanging the probe.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::optional<std::string> read_sysfs_attr(const std::filesystem::path& path) {
    auto bytes = read_file(path, max_state_file_bytes);
    if (!bytes || !is_valid_utf8(*bytes))
        return std::nullopt;
    // Sysfs values end in a newline. Trimming and lower-casing let the ID attributes compare
    // directly with the lower-case "{:04x}" texts in find_pedal_access.
    return ascii_lower(trim_unicode_white_space(*bytes));
}

std::optional<std::uint32_t> read_sysfs_number(const std::filesystem::path& device_dir,
                                               std::string_view attribute) {
    auto text = read_sysfs_attr(device_dir / attribute);
    if (!text)
        return std::nullopt;
    return parse_u32(*text);
}

json UsbAccessStatus::to_json() const {
    json j = json::object();
    j["ruleState"] = std::string(rule_state_name(rule_state));
    j["rule"] = std::string(udev_rule_text);
    j["manualCommands"] = usb_access_manual_commands();
    if (!pedal) {
        j["pedal"] = nullptr;
    } else {
        json p = json::object();
        p["mode"] = pedal->mode;
        // Null here means the HID nodes were not tested, which differs from false.
        p["hidraw"] = json_or_null(pedal->hidraw);
        p["usb"] = pedal->usb;
        j["pedal"] = std::move(p);
    }
    return j;
}

// Looks for the pedal in normal mode first and falls back to update mode, then tests the nodes of
// the one chosen. Entries that lack an attribute are skipped, and a device directory that can't be
// listed gives no pedal instead of an exception.
std::optional<UsbPedalAccess> find_pedal_access(const std::filesystem::path& root,
                                                const HidLister* hid) {
    std::optional<UsbPedalAccess> normal, update;
    std::error_code ec;
    std::filesystem::directory_iterator it(root / "sys/bus/usb/devices", ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const auto dir = it->path();
        // Interface entries such as "1-1:1.0" have no idVendor; the resulting nullopt equals no
        // string, so they drop out here.
        if (read_sysfs_attr(dir / "idVendor") != fmt::format("{:04x}", pedal_vendor_id))
            continue;
        const auto product = read_sysfs_attr(dir / "idProduct");
        const bool is_normal = product == fmt::format("{:04x}", pedal_product_id);
        if (!is_normal && product != fmt::format("{:04x}", pedal_update_product_id))
            continue;
        const auto bus = read_sysfs_number(dir, "busnum");
        const auto dev = read_sysfs_number(dir, "devnum");
        // Both numbers are needed to form the node path below, where bus 1 and device 12 give
        // "dev/bus/usb/001/012".
        if (!bus || !dev)
            continue;
        UsbPedalAccess found;
        found.mode = is_normal ? "normal" : "update";
        found.usb_node = root / fmt::format("dev/bus/usb/{:03}/{:03}", *bus, *dev);
        if (is_normal) {
            normal = std::move(found);
            // A pedal in normal mode wins over one in update mode, whatever the directory order,
            // so the search can end here.
            break;
        }
        update = std::move(found); // a later update-mode match replaces an earlier one
    }
    std::optional<UsbPedalAccess> pedal = normal ? normal : update;
    if (!pedal)
        return std::nullopt;
    if (pedal->mode == "normal" && hid) {
        std::vector<std::string> nodes;
        for (auto& info : (*hid)())
            if (info.vendor_id == pedal_vendor_id && info.product_id == pedal_product_id &&
                is_valid_utf8(info.path))
                nodes.push_back(std::move(info.path));
        // No matching HID node counts as no access. Otherwise every node has to open, and the
        // first refusal settles it.
        bool all = !nodes.empty();
        for (const auto& node : nodes)
            if (!can_open_rw(node)) {
                all = false;
                break;
            }
        pedal->hidraw = all;
    }
    pedal->usb = can_open_rw(pedal->usb_node);
    return pedal;
}

UsbAccessStatus usb_access_probe(const std::filesystem::path& root, const HidLister& hid) {
    UsbAccessStatus status;
    status.pedal = find_pedal_access(root, &hid);
    status.rule_state = udev_rule_state(root);
    return status;
}

// The text is for pasting into a terminal. `sudo tee` does the writing because a plain redirection
// would be opened by the user's own shell, without root rights. Quoting the marker stops the shell
// from expanding anything in the rule, and the rule text's final newline puts the closing marker
// on its own line.
std::string usb_access_manual_commands() {
    return fmt::format("sudo tee /etc/udev/rules.d/{0} > /dev/null <<'{1}'\n{2}{1}\nsudo {3}\n"
                       "sudo {4}\n",
                       udev_rule_file_name, rule_end_marker, udev_rule_text, reload_command,
                       trigger_command);
}

// `set -e` ends the script before `mv` if writing the temporary file fails, so a half-written rule
// never replaces the old one; within one directory the rename swaps the file in one step. The
// umask leaves the new file readable by ordinary users, which udev_rule_state depends on when the
// application runs unprivileged. The `|| true` parts keep a failing udevadm from turning a written
// rule into a failed run.
std::string usb_access_install_script() {
    return fmt::format("set -e\n"
                       "umask 022\n"
                       "mkdir -p /etc/udev/rules.d\n"
                       "cat > /etc/udev/rules.d/{0}.tmp <<'{1}'\n"
                       "{2}"
                       "{1}\n"
                       "mv -f /etc/udev/rules.d/{0}.tmp /etc/udev/rules.d/{0}\n"
                       "{3} || true\n"
                       "{4} || true\n",
                       udev_rule_file_name, rule_end_marker, udev_rule_text, reload_command,
                       trigger_command);
}

json UsbAccessOutcome::to_json() const {
    json j = json::object();
    j["outcome"] = outcome;
    j["detail"] = detail;
    return j;
}

// The checks go from the start of the run to its result: a run that never started has no exit
// code, and one ended by a signal has none either, so both must be handled before the code is
// read.
UsbAccessOutcome decide_install_outcome(const PkexecRun& run, RuleState after) {
    if (run.start == PkexecRun::Start::not_found)
        return {"noPkexec", run.start_error};
    if (run.start == PkexecRun::Start::failed)
        return {"failed", run.start_error};
    const std::string stderr_text = trim_unicode_white_space(utf8_lossy(run.stderr_text));
    if (!run.exit_code) {
        // Ended by a signal: nothing was decided by pkexec, so the run counts as failed.
        const std::string how = run.signal ? fmt::format("ended by signal {}", *run.signal)
                                           : std::string("ended without an exit code");
        return {"failed", stderr_text.empty() ? how : fmt::format("{} ({})", stderr_text, how)};
    }
    const int code = *run.exit_code;
    // The exit code is added even to an empty stderr, so the detail is never blank here: "exit
    // code 1", or "some text (exit code 1)".
    const std::string detail = stderr_text.empty()
                                   ? fmt::format("exit code {}", code)
                                   : fmt::format("{} (exit code {})", stderr_text, code);
    // pkexec itself returns 127 when authorisation was not obtained and 126 when the user
    // dismissed the password dialog.
    if (code == 127)
        return {"notAllowed", detail};
    if (code == 126)
        return {"cancelled", detail};
    // Exit code 0 alone is not enough; the rule found on disk must match as well.
    if (code != 0 || after != RuleState::current)
        return {"failed", detail};
    return {"installed", detail};
}

UsbAccessOutcome install_usb_access_at(const std::filesystem::path& root, const PkexecRunner& run) {
    HVN_LOG_INFO(usb_access_log_target, "Installing the HVN udev rule with pkexec");
    const PkexecRun result = run(usb_access_install_script());
    // Has to follow the run, since the decision rests on what the script left on disk.
    const RuleState after = udev_rule_state(root);
    UsbAccessOutcome outcome = decide_install_outcome(result, after);
    if (outcome.outcome == "installed")
        HVN_LOG_INFO(usb_access_log_target, "HVN udev rule installed");
    else
        HVN_LOG_WARN(usb_access_log_target, "HVN udev rule not installed: {} ({})", outcome.outcome,
                     outcome.detail);
    return outcome;
}

std::optional<FlashError> usb_access_preflight_check(const std::filesystem::path& root) {
    // Only the USB device node matters for a flash; with no pedal on the bus the flash itself
    // reports that, so the check lets it go ahead.
    const auto pedal = find_pedal_access(root, nullptr);
    if (!pedal || pedal->usb)
        return std::nullopt;
    return flash_error(FlashCode::no_access, usb_access_no_access_message);
}

namespace {

bool on_linux(const App& app) {
    return app.config().os == "linux";
}

// The platform gate answers on the task; the probe waits on the file system and the HID library.
Result<Work, json> usb_access_status(App& app, const Call&) {
    if (!on_linux(app))
        return err(json(usb_access_linux_only));
    return Work([]() -> Answer {
        // Exceptions from the probe become an error answer carrying their text.
        try {
            return usb_access_probe("/", system_hid_lister()).to_json();
        } catch (const std::exception& e) {
            return err(json(task_failure_text(e)));
        }
    });
}

// Turns an exception into an answer, so that the pool task always reaches end->end and joined
// calls get the real error text instead of the destructor's.
Answer run_install() {
    try {
        return install_usb_access_at("/", system_pkexec_runner()).to_json();
    } catch (const std::exception& e) {
        return err(json(task_failure_text(e)));
    }
}

// The installation that runs now, with the calls that came while it ran. They take its outcome
// instead of a run of their own: a second password prompt on top of the first helps nobody, both
// runs would write the same temporary file, and a call that only waits holds no thread.
struct RunningInstall {
    // Read and changed under installs().mutex, as is Installs::running.
    std::vector<std::shared_ptr<Call>> joined;
};

struct Installs {
    std::mutex mutex;
    std::shared_ptr<RunningInstall> running;
};

Installs& installs() {
    static Installs one; // the rule file is the system's, so one installation for the process
    return one;
}

// Ends a running installation, once: the calls that joined it get its outcome, or, when its
// work was dropped unrun (the runtime stopped), the text of a command that did not finish.
class InstallEnd {
public:
    explicit InstallEnd(std::shared_ptr<RunningInstall> run) : run_(std::move(run)) {}
    InstallEnd(const InstallEnd&) = delete;
    InstallEnd& operator=(const InstallEnd&) = delete;
    // After a normal end() the list is already empty, so this second pass answers nobody.
    ~InstallEnd() { end(err(did_not_finish_text("the runtime stopped before it ran"))); }

    void end(const Answer& outcome) {
        std::vector<std::shared_ptr<Call>> joined;
        {
            std::lock_guard lock(installs().mutex);
            // By the time the destructor runs, a newer installation may be recorded; the
            // comparison keeps this one from clearing it.
            if (installs().running == run_)
                installs().running.reset();
            // Taken in the same locked step that clears `running`, so no call can join after the
            // list is emptied and be left without a reply. The replies go out after the lock is
            // released.
            joined.swap(run_->joined);
        }
        for (const auto& call : joined) {
            if (outcome)
                call->reply.ok(*outcome);
            else
                call->reply.fail(outcome.error());
        }
    }

private:
    std::shared_ptr<RunningInstall> run_;
};

void install_usb_access(App& app, Call& call) {
    if (!on_linux(app)) {
        call.reply.fail(json(usb_access_linux_only));
        return;
    }
    // Shared ownership lets the call outlive this function, either in the joined list or with the
    // blocking pool.
    auto shared = std::make_shared<Call>(std::move(call));
    // Declared outside the locked block because ~InstallEnd locks the same mutex, which is not
    // recursive.
    std::shared_ptr<InstallEnd> end;
    {
        // The test and the new entry share one lock, so two calls arriving together can't both
        // start a run.
        std::lock_guard lock(installs().mutex);
        if (installs().running) {
            installs().running->joined.push_back(std::move(shared));
            return;
        }
        installs().running = std::make_shared<RunningInstall>();
        end = std::make_shared<InstallEnd>(installs().running);
    }
    // The task holds a reference to `end`. If the pool drops the task unrun, the last reference
    // goes with it and the destructor answers the joined calls.
    answer_from_blocking_pool(app.runtime(), std::move(shared), [end]() -> Answer {
        Answer outcome = run_install();
        // Joined calls are answered here; the call that started the run gets the returned copy.
        end->end(outcome);
        return outcome;
    });
}

Answer usb_access_preflight(App& app) {
    // Null means the flash may go ahead, so other systems pass without a check.
    if (!on_linux(app))
        return json(nullptr);
    try {
        auto failure = usb_access_preflight_check("/");
        if (failure)
            return err(failure->to_json());
        return json(nullptr);
    } catch (const std::exception& e) {
        // Wrapped as a FlashError so that both failure paths give the page the same JSON shape.
        return err(flash_error(FlashCode::failed, task_failure_text(e)).to_json());
    }
}

} // namespace

void register_usb_access_commands(CommandTable& table) {
    table.add({"usb_access_status", Form::task, answering_blocking(usb_access_status)});
    // Registered without the answering_blocking wrapper because it takes the Call itself: a joined
    // call is kept and answered later, with no pool thread waiting for it.
    table.add({"install_usb_access", Form::task, install_usb_access});
    table.add({"usb_access_preflight", Form::task,
               answering_blocking(without_arguments(usb_access_preflight))});
}

} // namespace hvn
