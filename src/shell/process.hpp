#pragma once
// The child-process service: starts a program without a shell in a process group of its own,
// streams its standard output and error as lines, reports its exit, and kills the whole group on
// request, at a time limit or when the Child goes away while the program still runs.
//
// Lines end at a line feed, a lone carriage return (progress bars redraw with it) or a CR LF pair;
// the text of a line excludes its end. Bytes are passed on as they came (no decoding).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app_context.hpp"
#include "result.hpp"
#include "runtime.hpp"

namespace hvn::process {

struct Command {
    std::filesystem::path program; // a full path, as find_program answers it
    std::vector<std::string> args;
    std::optional<std::string> stdin_data; // none: standard input reads from /dev/null
    std::optional<std::filesystem::path> working_dir;
};

enum class Stream { out, err };

struct Line {
    Stream stream;
    std::string text;
};
// A failure of the service while the program runs (a read error of a pipe, a failed wait).
struct ErrorReport {
    std::string text;
};
struct Exited {
    std::optional<int> code;   // none when the program was ended by a signal
    std::optional<int> signal; // the signal that ended it
};
// The deadline passed (the program still runs) or the cancel token was set.
struct TimedOut {};
struct Cancelled {};
// No more reports: the end report was already given.
struct Finished {};

using Report = std::variant<Line, ErrorReport, Exited, TimedOut, Cancelled, Finished>;

class Child {
public:
    ~Child(); // kills the group when the program still runs, and reaps it
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next report, waiting at most until `deadline`; lines come in the order they were read.
    // After the program ended and both streams are drained, Exited comes once, then Finished.
    Report next(std::chrono::steady_clock::time_point deadline,
                const CancelToken* cancel = nullptr);
    // Sends SIGKILL to the whole process group and reaps the program.
    void kill();
    int pid() const;

    struct Impl;
    explicit Child(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// Starts the program; the error text says why it could not start.
Result<std::unique_ptr<Child>> spawn(const Command& command);

// Everything one run printed, and how it ended.
struct RunResult {
    std::optional<int> exit_code;
    std::optional<int> signal;
    bool timed_out = false;
    std::string stdout_text; // lines joined with "\n"
    std::string stderr_text;
    std::vector<std::string> errors; // error reports of the service
};
// Runs to the end, killing the program when `timeout` passes first.
Result<RunResult> run(const Command& command, std::chrono::milliseconds timeout);

// Looks for a program by name in the sidecar folders (the resource folder's "binaries", then
// beside the executable and its "binaries"), then in PATH. Only regular executable files count.
Result<std::filesystem::path> find_program(const Paths& paths, std::string_view name);
Result<std::filesystem::path> find_program_in(const std::vector<std::filesystem::path>& folders,
                                              std::string_view name, bool search_path);

} // namespace hvn::process
