// The platform services behind the USB access and driver tools of the shipped program: the HID
// lister, the child-process service and the process environment.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <thread>
#include <variant>

#include "shell/command.hpp"
#include "shell/hid.hpp"
#include "shell/paths.hpp"
#include "shell/process.hpp"
#include "usb/usb_access.hpp"
#include "usb/usb_drivers.hpp"

namespace hvn {

// Returns a callable that scans again on every call. A failed init and a failed enumeration both
// give an empty list, so the caller can't tell them from a machine with no HID interface.
HidLister system_hid_lister() {
    return [] {
        std::vector<HidInterface> out;
        if (!hid::init())
            return out;
        auto list = hid::enumerate(0, 0);
        if (!list)
            return out;
        // The reference is non-const so that the path can be moved out; the list is local and
        // dropped right after.
        for (auto& info : *list)
            out.push_back({info.vendor_id, info.product_id, std::move(info.path)});
        return out;
    };
}

// Runs the script to its end on the calling thread. When pkexec isn't found or can't be spawned,
// start and start_error tell which; otherwise start keeps its default and the exit code, signal
// and both texts are filled in.
PkexecRunner system_pkexec_runner() {
    return [](const std::string& script) {
        PkexecRun run;
        // pkexec is a system program: looked for in PATH only, never in the sidecar folders.
        auto program = process::find_program_in({}, "pkexec", true);
        if (!program) {
            run.start = PkexecRun::Start::not_found;
            run.start_error = program.error();
            return run;
        }
        // The script travels as one argument of sh -c, so it is parsed only by that shell and
        // needs no further quoting here.
        auto child = process::spawn({*program, {"/bin/sh", "-c", script}, std::nullopt, {}});
        if (!child) {
            run.start = PkexecRun::Start::failed;
            run.start_error = child.error();
            return run;
        }
        // Puts a newline between lines but none at the end: "a" and then "b" give "a\nb".
        const auto append = [](std::string& to, const std::string& line) {
            if (!to.empty())
                to += '\n';
            to += line;
        };
        // The user may take as long as they like in the password dialog.
        for (;;) {
            process::Report r = (*child)->next(std::chrono::steady_clock::time_point::max());
            if (auto* line = std::get_if<process::Line>(&r)) {
                append(line->stream == process::Stream::out ? run.stdout_text : run.stderr_text,
                       line->text);
            } else if (auto* exited = std::get_if<process::Exited>(&r)) {
                // The exit doesn't end the loop: lines reported after it are still collected.
                // Error reports are passed over, and the first report of another kind ends the
                // run.
                run.exit_code = exited->code;
                run.signal = exited->signal;
            } else if (!std::holds_alternative<process::ErrorReport>(r)) {
                break;
            }
        }
        return run;
    };
}

namespace {

// Turns the reports of a process::Child into the ChildEvent form the driver tools read. It owns
// the child until detach() gives it away; after that no other method may be called.
class ServiceChild : public ChildProcess {
public:
    explicit ServiceChild(std::unique_ptr<process::Child> child) : child_(std::move(child)) {}

    // Makes the relative timeout a deadline for a single wait. The out parameter is written only
    // when the result is ChildWait::event, and an ended event sets the exit code but leaves
    // out.data as it was.
    ChildWait next_event(std::chrono::milliseconds timeout, ChildEvent& out) override {
        process::Report r = child_->next(std::chrono::steady_clock::now() + timeout);
        if (auto* line = std::get_if<process::Line>(&r)) {
            out.kind = line->stream == process::Stream::out ? ChildEvent::Kind::stdout_data
                                                            : ChildEvent::Kind::stderr_data;
            out.data = std::move(line->text);
            return ChildWait::event;
        }
        if (auto* e = std::get_if<process::ErrorReport>(&r)) {
            out.kind = ChildEvent::Kind::error;
            out.data = std::move(e->text);
            return ChildWait::event;
        }
        if (auto* exited = std::get_if<process::Exited>(&r)) {
            out.kind = ChildEvent::Kind::ended;
            out.exit_code = exited->code;
            return ChildWait::event;
        }
        if (std::holds_alternative<process::TimedOut>(r))
            return ChildWait::timed_out;
        // What remains is the final report, after which there is nothing more to read.
        return ChildWait::closed;
    }

    Status kill() override {
        child_->kill();
        return {};
    }

    void detach() override {
        // The service stops a program whose handle goes away, so a thread keeps the handle until
        // the program ends by itself.
        std::thread([child = std::move(child_)] {
            // The 60 seconds bound one wait, not the program's life: a timeout just goes round
            // again. Lines that arrive meanwhile are read and dropped.
            while (!std::holds_alternative<process::Finished>(
                child->next(std::chrono::steady_clock::now() + std::chrono::seconds(60)))) {
            }
        }).detach();
    }

private:
    // Null once detach() has moved it into its thread.
    std::unique_ptr<process::Child> child_;
};

} // namespace

// The callables capture nothing, so the host doesn't depend on the App passed in. The temp folder
// and process id are read once, here; the environment is read anew at each call.
DriverHost system_driver_host(App&) {
    DriverHost host;
    // An unset variable gives nullopt, while one set to nothing gives an empty string.
    host.env = [](const std::string& name) -> std::optional<std::string> {
        const char* v = std::getenv(name.c_str());
        if (!v)
            return std::nullopt;
        return std::string(v);
    };
    host.executable_dir = [] { return executable_dir(); };
    std::error_code ec;
    // The error_code form doesn't throw; on failure temp_dir is an empty path.
    host.temp_dir = std::filesystem::temp_directory_path(ec);
    host.process_id = static_cast<std::uint32_t>(::getpid());
    // PowerShell is a system program: found in PATH only, never in the sidecar folders.
    host.start_process =
        [](const std::string& program,
           const std::vector<std::string>& args) -> Result<std::unique_ptr<ChildProcess>> {
        // A failed lookup and a failed spawn both come back as the error of the Result, so the
        // caller gets a child only when one was started.
        auto path = process::find_program_in({}, program, true);
        if (!path)
            return err(std::move(path).error());
        auto child = process::spawn({*path, args, std::nullopt, {}});
        if (!child)
            return err(std::move(child).error());
        return std::unique_ptr<ChildProcess>(std::make_unique<ServiceChild>(std::move(*child)));
    };
    host.now = [] { return std::chrono::steady_clock::now(); };
    return host;
}

} // namespace hvn
