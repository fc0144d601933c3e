/*
 * Starts real programs, mostly small /bin/sh scripts, to check how a child is fed, read, timed,
 * killed and found on disk. spawn gives a Child whose next() hands out one Report per call, a
 * line, the exit or the end, or says that the wait was cut short. Most tests drain it through
 * collect(); those about killing call next() step by step, because they must act while the program
 * still runs. Grandchildren are not this process's to wait for, so process_gone() looks them up by
 * pid.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "shell/paths.hpp"
#include "shell/process.hpp"
#include "support/test_support.hpp"

namespace hvn::process {
namespace {

using namespace std::chrono_literals;

// What collect() gathered: the lines of both streams in the order they were reported, and the
// exit, which stays empty if the time ran out first.
struct Collected {
    std::vector<std::pair<Stream, std::string>> lines;
    std::optional<Exited> exit;
    bool timed_out = false;
};

// Calls next() until Finished or TimedOut. The deadline is set once, so the limit covers the whole
// run and not each line. Exited does not end the loop, as Finished is still to come.
Collected collect(Child& child, std::chrono::milliseconds limit = 20s) {
    Collected c;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        Report r = child.next(deadline);
        if (auto* l = std::get_if<Line>(&r))
            c.lines.emplace_back(l->stream, l->text);
        else if (auto* x = std::get_if<Exited>(&r))
            c.exit = *x;
        else if (std::holds_alternative<TimedOut>(r)) {
            c.timed_out = true;
            break;
        } else if (std::holds_alternative<Finished>(r))
            break;
    }
    return c;
}

// Runs a script through the shell. A failed start is recorded as a test failure and gives null;
// ASSERT cannot be used here, since it returns without a value.
std::unique_ptr<Child> sh(const std::string& script, std::optional<std::string> input = {}) {
    auto child = spawn({"/bin/sh", {"-c", script}, std::move(input), std::nullopt});
    EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error());
    return child.ok() ? std::move(*child) : nullptr;
}

// Polls for up to 200 * 10 ms = 2 seconds, and gives false if the process is still alive then.
bool process_gone(pid_t pid) {
    // The orphan is reaped by the system once killed; give that a bounded moment.
    for (int i = 0; i < 200; ++i) {
        // Signal 0 is not delivered; it only asks whether the process exists, and ESRCH says it
        // does not.
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        // A killed process that nobody has reaped still answers signal 0, so its state is read as
        // well: it follows the bracketed program name, as in "12 (sleep) Z". If the process
        // vanishes before the open, the text is empty and the next round finds ESRCH.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string s;
        std::getline(stat, s);
        if (s.find(") Z") != std::string::npos)
            return true; // killed, waiting to be reaped by its new parent
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// In d\r\re the first \r ends d and the second ends an empty line, while \r\n counts as one end.
// The last e has no line end and is reported all the same.
TEST(Process, SplitsLinesOnLineFeedsLoneCarriageReturnsAndPairs) {
    auto child = sh(R"(printf 'a\nb\rc\r\nd\r\re'; printf 'x\ry\n' >&2)");
    const auto c = collect(*child);
    // Sorted by stream before comparing, because the order between two separate pipes is not
    // fixed.
    std::vector<std::string> out, err;
    for (const auto& [s, t] : c.lines)
        (s == Stream::out ? out : err).push_back(t);
    EXPECT_EQ(out, (std::vector<std::string>{"a", "b", "c", "d", "", "e"}));
    EXPECT_EQ(err, (std::vector<std::string>{"x", "y"}));
    ASSERT_TRUE(c.exit);
    EXPECT_EQ(c.exit->code, 0);
}

TEST(Process, ReportsExitCodesSignalsAndTheEndOnce) {
    auto code = sh("exit 74");
    auto c = collect(*code);
    ASSERT_TRUE(c.exit);
    EXPECT_EQ(c.exit->code, 74);
    EXPECT_FALSE(c.exit->signal);
    // collect() has already met Finished; asking again must give it again, here with no time left
    // to wait.
    EXPECT_TRUE(std::holds_alternative<Finished>(code->next(std::chrono::steady_clock::now())));

    // $$ is the shell's own pid, so it dies by a signal and has no exit code.
    auto killed = sh("kill -9 $$");
    c = collect(*killed);
    ASSERT_TRUE(c.exit);
    EXPECT_FALSE(c.exit->code);
    EXPECT_EQ(c.exit->signal, SIGKILL);
}

TEST(Process, PassesArgumentsWithoutAShellAndFeedsStandardInput) {
    test::TempDir dir;
    // A shell would run the touch and the id and expand the star; handed over as one argument, the
    // text comes back unchanged and no file appears.
    const std::string tricky = "$(touch " + (dir.path() / "pwned").string() + "); `id` * ;";
    auto echo = spawn({"/bin/echo", {tricky}, std::nullopt, dir.path()});
    ASSERT_TRUE(echo.ok());
    auto c = collect(**echo);
    ASSERT_EQ(c.lines.size(), 1u);
    EXPECT_EQ(c.lines[0].second, tricky);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));

    // cat ends only at the end of its input, so its finishing shows that the pipe is closed after
    // the last byte.
    auto cat = spawn({"/bin/cat", {}, std::string("one\ntwo"), std::nullopt});
    ASSERT_TRUE(cat.ok());
    c = collect(**cat);
    ASSERT_EQ(c.lines.size(), 2u);
    EXPECT_EQ(c.lines[1].second, "two");

    auto no_input = sh("cat; echo done");
    c = collect(*no_input);
    ASSERT_EQ(c.lines.size(), 1u); // standard input is empty, not the test's terminal
    EXPECT_EQ(c.lines[0].second, "done");
}

// Writing to a pipe without a reader raises SIGPIPE, which by default would end the test program
// itself. The input is 1 << 20 = 1'048'576 bytes, so it cannot simply vanish into the pipe's
// buffer.
TEST(Process, AProgramThatIgnoresItsInputDoesNotEndThisProcess) {
    // More input than a pipe holds, to a program that never reads it.
    auto child = spawn(
        {"/bin/sh", {"-c", "exec 0<&-; echo closed"}, std::string(1 << 20, 'x'), std::nullopt});
    ASSERT_TRUE(child.ok());
    auto c = collect(**child);
    ASSERT_EQ(c.lines.size(), 1u);
    EXPECT_EQ(c.lines[0].second, "closed");
    ASSERT_TRUE(c.exit);
    EXPECT_EQ(c.exit->code, 0);
}

TEST(Process, KillEndsTheWholeProcessGroup) {
    // $! is the pid of the background sleep, the grandchild, and wait keeps the shell alive beside
    // it.
    auto child = sh("sleep 300 & echo $!; wait");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    Report first = child->next(deadline);
    ASSERT_TRUE(std::holds_alternative<Line>(first));
    const pid_t grandchild = std::stoi(std::get<Line>(first).text);
    // Silence for 50 ms shows that the program was still running before the kill.
    EXPECT_TRUE(
        std::holds_alternative<TimedOut>(child->next(std::chrono::steady_clock::now() + 50ms)));
    child->kill();
    EXPECT_TRUE(process_gone(grandchild));
    Report end = child->next(deadline);
    ASSERT_TRUE(std::holds_alternative<Exited>(end));
    EXPECT_EQ(std::get<Exited>(end).signal, SIGKILL);
}

TEST(Process, DroppingAChildThatStillRunsKillsItsGroup) {
    pid_t grandchild = 0;
    {
        // The block's end destroys the Child without a call to kill(), so its destructor has to
        // end the group.
        auto child = sh("sleep 300 & echo $!; wait");
        Report first = child->next(std::chrono::steady_clock::now() + 10s);
        ASSERT_TRUE(std::holds_alternative<Line>(first));
        grandchild = std::stoi(std::get<Line>(first).text);
    }
    EXPECT_TRUE(process_gone(grandchild));
}

TEST(Process, RunKillsAtTheTimeLimitAndCancelTokensStopTheWait) {
    // The limit leaves a busy machine time to start the shell and run its echo.
    auto r = run({"/bin/sh", {"-c", "echo started; sleep 300"}, std::nullopt, std::nullopt}, 3s);
    ASSERT_TRUE(r.ok());
    // Reaching the limit is not an error: the result is ok, carries the flag and keeps the output
    // read so far.
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->stdout_text, "started");

    auto child = sh("sleep 300");
    CancelToken token;
    // Cancelled before the wait begins, so next() must notice the token at once or within its
    // wait, not run to the deadline.
    token.cancel();
    EXPECT_TRUE(std::holds_alternative<Cancelled>(
        child->next(std::chrono::steady_clock::now() + 10s, &token)));
}

TEST(Process, ProgramsThatCannotStartAreErrors) {
    test::TempDir dir;
    const auto not_exec = dir.path() / "tool";
    // The file starts like an ELF program and is marked executable, but cannot be loaded. The
    // literal is split because E is a hex digit and would join \x7f. The temporary stream closes
    // at the end of the statement; a file still open for writing could not be executed.
    std::ofstream(not_exec) << "\x7f"
                               "ELF garbage";
    ::chmod(not_exec.c_str(), 0755);
    for (const auto& program :
         std::vector<std::filesystem::path>{dir.path() / "missing", not_exec}) {
        auto child = spawn({program, {}, std::nullopt, std::nullopt});
        ASSERT_FALSE(child.ok()) << program;
        EXPECT_NE(child.error().find(program.string()), std::string::npos) << child.error();
    }
}

TEST(Process, FindsSidecarProgramsBeforeThePath) {
    test::TempDir dir;
    const auto sidecar = dir.path() / "binaries";
    std::filesystem::create_directories(sidecar);
    auto make = [](const std::filesystem::path& p, mode_t mode) {
        std::ofstream(p) << "#!/bin/sh\n";
        ::chmod(p.c_str(), mode);
    };
    make(sidecar / "sh", 0755);
    make(sidecar / "plain", 0644);
    // The PATH normally has an sh as well; the one in the given folder wins.
    EXPECT_EQ(*find_program_in({sidecar}, "sh", true), sidecar / "sh");
    // A file that is not executable is passed over for the PATH.
    EXPECT_NE(*find_program_in({sidecar}, "cat", true), sidecar / "cat");
    // Without the PATH there is nothing to fall back on, so a file of mode 0644 counts as not
    // found.
    EXPECT_FALSE(find_program_in({sidecar}, "plain", false).ok());
    auto missing = find_program_in({sidecar}, "no-such-tool-here", true);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "no-such-tool-here was not found beside the application or in PATH");
    // The text names only where was looked.
    EXPECT_EQ(find_program_in({}, "no-such-tool-here", true).error(),
              "no-such-tool-here was not found in PATH");
    EXPECT_EQ(find_program_in({sidecar}, "no-such-tool-here", false).error(),
              "no-such-tool-here was not found beside the application");
    // The path does lead to the executable sh made above, yet it is refused: a name must not step
    // out of the folder.
    EXPECT_FALSE(find_program_in({sidecar}, "../binaries/sh", true).ok());

    FixedPaths paths(dir.path());
    std::filesystem::create_directories(dir.path() / "resources" / "binaries");
    make(dir.path() / "resources" / "binaries" / "dfu-util", 0755);
    EXPECT_EQ(*find_program(paths, "dfu-util"), dir.path() / "resources" / "binaries" / "dfu-util");
}

} // namespace
} // namespace hvn::process
