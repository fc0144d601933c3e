/*
 * Plays a driver install without running PowerShell or waiting in real time. A test lists the
 * launcher's actions in order, DriverFixture hands the installer made-up folders, environment and
 * time, and FakeLauncher plays back one action for each wait. Fixture and launcher share the clock
 * and the log, so the test can see afterwards what was started, killed, detached or waited for.
 * Fill in the actions before calling install, because the launcher gets its copy of them when the
 * process starts.
 */
#pragma once
// Shared by the driver tests: fixture folders, a stand-in launcher PowerShell (with the elevated
// script behind it) and a clock that only moves when the launcher is waited for.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shell/runtime.hpp"
#include "support/test_support.hpp"
#include "usb/usb_access.hpp"
#include "usb/usb_drivers.hpp"

namespace hvn::usb_test {

namespace fs = std::filesystem;
using test::TempDir;

inline const fs::path data_dir = fs::path(HVN_SOURCE_DIR) / "tests/data/usb";

inline void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline void append_line(const fs::path& path, const std::string& line) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << line << "\r\n"; // the elevated script writes Windows line ends
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string utf16le(const std::string& utf8) {
    return utf16le_bytes(utf8_to_utf16(utf8));
}

// Each character adds six bits, and a byte is taken off the top once eight are there: "TVo=" gives
// "MZ" and drops the two bits left over. Expects only characters of the alphabet, with padding at
// the end.
inline std::string base64_decode(const std::string& text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=')
            break;
        acc = (acc << 6) | static_cast<std::uint32_t>(alphabet.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    return out;
}

struct Clock {
    std::chrono::steady_clock::time_point t{};
};

// What the stand-in launcher did and was asked.
struct LauncherLog {
    int kills = 0;
    int detaches = 0;
    std::chrono::milliseconds waited{0};
};

using Action = std::function<ChildWait(ChildEvent&)>;

// Stands in for the launcher PowerShell and the elevated script behind it: every wait takes the
// next action; with none left it hangs, each wait letting the clock run for its whole time.
class FakeLauncher : public ChildProcess {
public:
    FakeLauncher(std::vector<Action> actions, Clock& clock, std::shared_ptr<LauncherLog> log)
        : actions_(std::move(actions)), clock_(clock), log_(std::move(log)) {}
    ChildWait next_event(std::chrono::milliseconds timeout, ChildEvent& out) override {
        if (next_ < actions_.size()) {
            // Data, end and close take no time; only an action that reports a timeout moves the
            // clock.
            const ChildWait w = actions_[next_++](out);
            if (w == ChildWait::timed_out) {
                // Something happened behind the launcher within a second of the wait.
                const auto step =
                    std::min<std::chrono::milliseconds>(timeout, std::chrono::seconds(1));
                clock_.t += step;
                log_->waited += step;
            }
            return w;
        }
        // Using up the whole timeout lets a caller reach its deadline without any real delay.
        clock_.t += timeout;
        log_->waited += timeout;
        return ChildWait::timed_out;
    }
    Status kill() override {
        ++log_->kills;
        return {};
    }
    void detach() override { ++log_->detaches; }

private:
    std::vector<Action> actions_;
    std::size_t next_ = 0;
    // Held by reference, so the clock must outlive the launcher. The log is shared instead, which
    // keeps its counts readable after the launcher is gone.
    Clock& clock_;
    std::shared_ptr<LauncherLog> log_;
};

inline Action stderr_piece(std::string text) {
    return [text](ChildEvent& e) {
        e.kind = ChildEvent::Kind::stderr_data;
        e.data = text;
        return ChildWait::event;
    };
}
inline Action stdout_piece(std::string text) {
    return [text](ChildEvent& e) {
        e.kind = ChildEvent::Kind::stdout_data;
        e.data = text;
        return ChildWait::event;
    };
}
// An empty code stands for a process that ended without giving one.
inline Action ends(std::optional<int> code) {
    return [code](ChildEvent& e) {
        e.kind = ChildEvent::Kind::ended;
        e.exit_code = code;
        return ChildWait::event;
    };
}
inline Action closes() {
    return [](ChildEvent&) { return ChildWait::closed; };
}
// Something the elevated script does while the launcher waits.
inline Action meanwhile(std::function<void()> effect) {
    return [effect](ChildEvent&) {
        // The effect is complete before the wait returns, so the caller finds the new file
        // contents as soon as it looks.
        effect();
        return ChildWait::timed_out;
    };
}

struct DriverFixture {
    // Declared first because the paths below are built from it.
    TempDir dir;
    fs::path windows = dir.path() / "Windows";
    fs::path inf = windows / "INF";
    fs::path app_dir = dir.path() / "Program Files" / "HVN";
    fs::path temp = dir.path() / "Temp";
    Runtime runtime;
    Clock clock;
    std::vector<Action> actions;
    std::shared_ptr<LauncherLog> launcher = std::make_shared<LauncherLog>();
    std::vector<std::pair<std::string, std::vector<std::string>>> started;
    std::optional<std::string> start_error;
    std::vector<json> events;
    bool has_system_root = true;

    DriverFixture() {
        fs::create_directories(inf);
        fs::create_directories(temp);
        write_file(app_dir / "wdi-simple.exe", "MZ");
    }
    // `as` places the fixture under another name. Adding the same name twice throws, since
    // copy_file does not overwrite.
    void add_inf(const std::string& fixture, const std::string& as = "") {
        fs::copy_file(data_dir / "inf" / fixture, inf / (as.empty() ? fixture : as));
    }
    // The callbacks hold a pointer to this fixture, so the host must not outlive it. Settings such
    // as start_error are read when called and may change after this.
    DriverHost host() {
        DriverHost h;
        h.env = [this](const std::string& name) -> std::optional<std::string> {
            if (name == "SystemRoot" && has_system_root)
                return windows.string();
            return std::nullopt;
        };
        h.executable_dir = [this]() -> Result<fs::path> { return app_dir; };
        h.temp_dir = temp;
        // A fixed process id gives the log and output files the known names used below.
        h.process_id = 4242;
        h.start_process =
            [this](const std::string& program,
                   const std::vector<std::string>& args) -> Result<std::unique_ptr<ChildProcess>> {
            // Noted before the error is returned, so a failed start shows up in the list as well.
            started.emplace_back(program, args);
            if (start_error)
                return err(*start_error);
            return std::unique_ptr<ChildProcess>(
                std::make_unique<FakeLauncher>(actions, clock, launcher));
        };
        h.now = [this] { return clock.t; };
        return h;
    }
    fs::path install_log() const { return temp / "hvn-driver-install-4242.txt"; }
    fs::path output() const { return temp / "hvn-driver-install-4242-output.txt"; }
    fs::path boot_output() const { return temp / "hvn-bootloader-driver-4242-output.txt"; }
    Action log_line(const std::string& line) {
        return meanwhile([this, line] { append_line(install_log(), line); });
    }
    Result<UsbDriverStatus> install(bool reinstall) {
        return install_usb_drivers_on(host(), reinstall, [this](json e) { events.push_back(e); });
    }
    // The script that the launcher would have run elevated.
    std::string elevated_script() const {
        // Takes the fourth argument of the first start, and throws if nothing was started. The
        // encoded text runs from the marker to the next single quote, which Base64 never contains,
        // and decodes to the UTF-16LE that PowerShell expects there.
        const std::string& launcher_text = started.at(0).second.at(3);
        const std::string marker = "-EncodedCommand ";
        const auto from = launcher_text.find(marker) + marker.size();
        const auto to = launcher_text.find('\'', from);
        return utf16le_lossy(base64_decode(launcher_text.substr(from, to - from)));
    }
};

} // namespace hvn::usb_test
