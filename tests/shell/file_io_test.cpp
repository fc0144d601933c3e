// The platform layer's whole-file reading and writing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "shell/file_io.hpp"
#include "shell/json.hpp"
#include "shell/random.hpp"
#include "support/test_support.hpp"

namespace hvn {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string here, just as an empty file does. Tests
// that must tell the two apart look at the folder's names or at fs::exists as well.
std::string contents_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces what the file held and reports no error. The stream is a temporary that closes at the
// end of the statement, so the bytes are in the file before the caller's next line; a file that
// was already there keeps its permissions.
void put(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Lists every entry, folders and links included, so comparing it with an expected list also shows
// that no temporary stayed behind. It is sorted because the directory iterator gives no fixed
// order.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(FileRead, WholeFileUpToItsLimit) {
    test::TempDir dir;
    put(dir.path() / "ten", "0123456789");
    put(dir.path() / "empty", "");
    struct Case {
        const char* name;
        std::size_t limit;
        std::optional<std::string> want;
        // The expected errno value, looked at only when `want` is empty.
        int code;
    } cases[] = {
        {"ten", 10, "0123456789", 0},          {"ten", 100, "0123456789", 0},
        {"ten", 9, std::nullopt, EFBIG},       {"empty", 0, "", 0},
        {"missing", 10, std::nullopt, ENOENT},
    };
    for (const auto& c : cases) {
        // The limit is inclusive: ten bytes pass with a limit of 10, while a limit of 9 gives
        // EFBIG and not the first nine bytes. An empty file passes even with a limit of 0.
        auto r = read_file(dir.path() / c.name, c.limit);
        if (c.want) {
            ASSERT_TRUE(r) << c.name;
            EXPECT_EQ(*r, *c.want) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().code, c.code) << c.name;
        }
    }
    // A folder is refused with EISDIR, which is 21 on Linux; os_text() adds that number to what
    // text() says.
    auto folder = read_file(dir.path(), 10);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().text(), "Is a directory");
    EXPECT_EQ(folder.error().os_text(), "Is a directory (os error 21)");
}

TEST(FileDurableWrite, CreatesTheFolderAndReplacesTheFileWhole) {
    test::TempDir dir;
    const auto path = dir.path() / "a" / "b" / "settings.json";
    // Neither "a" nor "b" exists yet, so the first write has to make both folders; the second
    // finds a file to replace.
    ASSERT_TRUE(write_file_durably(path, "first"));
    ASSERT_TRUE(write_file_durably(path, "second"));
    EXPECT_EQ(contents_of(path), "second");
    EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"settings.json"});
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // A new file gets 0644 less the bits of the umask: 022 leaves 0644, 077 leaves 0600. The
    // complement applies to the result of the lambda's call, not to the lambda.
    EXPECT_EQ(
        st.st_mode & 0777, 0644 & ~[] {
            // The umask can be read with this call only by setting it, so it is set to 0 and put
            // back at once. It belongs to the whole process, so no other thread should be creating
            // files at that moment.
            const mode_t m = ::umask(0);
            ::umask(m);
            return m;
        }());
}

TEST(FileDurableWrite, AFailureKeepsTheOldFile) {
    test::TempDir dir;
    const auto path = dir.path() / "state.json";
    put(path, "old");
    // A folder in the temporary's place refuses the write before anything is touched.
    fs::create_directory(dir.path() / "state.json.tmp");
    auto refused = write_file_durably(path, "new");
    ASSERT_FALSE(refused);
    // The folder exists, so the failure belongs to the step that opens the temporary, and its code
    // is the library's own and not an errno.
    EXPECT_EQ(refused.error().step, FileError::Step::open);
    EXPECT_EQ(refused.error().code, not_regular_file);
    EXPECT_EQ(contents_of(path), "old");

    // A file in the folder's place: the folder cannot be made.
    put(dir.path() / "plain", "x");
    // The parent of the target is a regular file, so the write stops at the folder step and never
    // gets to opening a temporary.
    auto no_folder = write_file_durably(dir.path() / "plain" / "f.json", "new");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().step, FileError::Step::folder);
    EXPECT_EQ(contents_of(dir.path() / "plain"), "x");
}

// Permissions as they are written: "0600".
std::string octal(mode_t mode) {
    return fmt::format("{:04o}", mode);
}

// Follows links and keeps the set-id and sticky bits in the answer. A file that cannot be examined
// gives "missing", which compares unequal to any octal text and reads well in a failure message.
std::string mode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? octal(st.st_mode & 07777) : "missing";
}

// Starts two processes of two threads each; every thread runs `step(process, thread, i)` for i
// from 0 to `steps`, and its process ends with the number of steps that answered false. Answers
// the processes' ids.
std::vector<pid_t> start_two_processes(int steps, const std::function<bool(int, int, int)>& step) {
    // When a fork fails the list comes back short, so callers check that it holds two ids before
    // they trust the outcome. They must also wait for each process themselves.
    std::vector<pid_t> pids;
    for (int process = 0; process < 2; ++process) {
        const pid_t pid = ::fork();
        if (pid < 0)
            break;
        // The child must not return from here: it would carry on with the test as a second copy of
        // it. It leaves through _Exit, which runs no destructors, so the caller's TempDir is not
        // cleaned up by a child while others still use it.
        if (pid == 0) {
            std::atomic<int> failed{0};
            auto run = [&](int thread) {
                for (int i = 0; i < steps; ++i)
                    if (!step(process, thread, i))
                        ++failed;
            };
            std::thread other(run, 1);
            // The child's own thread acts as thread 0, so a single extra thread makes two. Both
            // call the same `step`, which therefore has to bear concurrent calls.
            run(0);
            other.join();
            // An exit status keeps only eight bits, so 256 failures would read as 0, a success.
            // The cap prevents that: with 150 steps in two threads all 300 failing, the process
            // ends with 100.
            std::_Exit(std::min(failed.load(), 100));
        }
        pids.push_back(pid);
    }
    return pids;
}

// Writers of one settings file in two processes, two threads each, while this process reads it
// again and again: every write succeeds, every read finds a whole JSON text, and the file keeps
// its permissions.
TEST(FileDurableWrite, WritersInSeveralProcessesTakeTurnsAndAReaderSeesWholeFiles) {
    test::TempDir dir;
    const auto path = dir.path() / "app-update.json";
    put(path, R"({"autoDownload":true,"skipped":null})");
    // 0600 differs from the 0644 of the leftover temporary below, so the check at the end shows
    // whose permissions the file ended up with.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    // What a killed writer left: a temporary that no one holds, readable by all.
    put(dir.path() / "app-update.json.tmp", R"({"autoDown)");
    ASSERT_EQ(::chmod((dir.path() / "app-update.json.tmp").c_str(), 0644), 0);

    constexpr int writes = 150;
    const std::vector<pid_t> writers =
        start_two_processes(writes, [&](int process, int thread, int i) {
            // The version's middle number is 0 to 3, one for each thread. The padding grows with
            // `i`, so texts differ in length and a longer one partly overwritten by a shorter one
            // would not parse.
            json doc = {{"autoDownload", i % 2 == 0},
                        {"skipped", fmt::format("1.{}.{}", process * 2 + thread, i)},
                        {"padding", std::string(40'000 + i, 'x')}};
            return static_cast<bool>(write_file_durably(path, doc.dump()));
        });
    ASSERT_EQ(writers.size(), 2u);
    int reads = 0;
    int not_json = 0;
    std::set<pid_t> running(writers.begin(), writers.end());
    std::map<pid_t, int> status;
    // Reads for as long as a writer is running, and at least once. Each round reads the file, then
    // asks without blocking which writers have ended.
    while (!running.empty()) {
        auto text = read_file(path, max_state_file_bytes);
        ++reads;
        // The `false` makes the parser return a discarded value instead of throwing. A read that
        // fails counts too, since the file must be there at every moment, even while it is being
        // replaced.
        if (!text || json::parse(*text, nullptr, false).is_discarded())
            ++not_json;
        for (auto it = running.begin(); it != running.end();) {
            // With WNOHANG the call gives 0 while the process runs and its id once it has ended.
            // Erasing yields the next iterator, so the loop advances only in the other branch.
            if (int st = 0; ::waitpid(*it, &st, WNOHANG) == *it) {
                status[*it] = st;
                it = running.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Checked after the loop, when both children have been waited for, so a failed assertion
    // leaves no process behind.
    for (const auto& [pid, st] : status) {
        ASSERT_TRUE(WIFEXITED(st)) << st;
        EXPECT_EQ(WEXITSTATUS(st), 0) << "writes that failed in one process";
    }
    EXPECT_EQ(not_json, 0) << "of " << reads << " reads";
    EXPECT_FALSE(json::parse(contents_of(path), nullptr, false).is_discarded());
    EXPECT_EQ(mode_of(path), "0600");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"app-update.json"});
}

// Adds one to the counter `name` of the JSON object in `path`.
FileStatus count_up(const fs::path& path, const std::string& name, std::chrono::milliseconds wait) {
    // The new text is worked out inside the callback from what update_file_durably has just read.
    // Reading the file before the call instead would let two writers start from the same number
    // and lose a count.
    return update_file_durably(
        path,
        [&](const Result<std::string, FileError>& read) -> std::optional<std::string> {
            // A failed read, as when the file does not exist yet, starts from an empty object.
            // Text that does not parse gives a discarded value, which is no object and so is
            // replaced by an empty one as well. A counter that is absent starts at 0: {"n":2}
            // becomes {"n":3}, and {} becomes {"n":1}.
            json doc = read ? json::parse(*read, nullptr, false) : json::object();
            if (!doc.is_object())
                doc = json::object();
            doc[name] = doc.value(name, 0) + 1;
            return doc.dump();
        },
        wait);
}

// Two processes, two threads each, each thread counting up a counter of its own in one file:
// every read, change and write is one step, so no count is lost.
TEST(FileUpdate, ChangesFromSeveralProcessesAndThreadsAreAllKept) {
    test::TempDir dir;
    const auto path = dir.path() / "release-channels.json";
    constexpr int counts = 150;
    const std::vector<pid_t> writers =
        start_two_processes(counts, [&](int process, int thread, int) {
            // The threads use the names p0t0, p0t1, p1t0 and p1t1 in one shared object. A change
            // based on an outdated read would put back another thread's older number, and that
            // counter would end below 150.
            return static_cast<bool>(
                count_up(path, fmt::format("p{}t{}", process, thread), std::chrono::seconds(30)));
        });
    ASSERT_EQ(writers.size(), 2u);
    for (const pid_t pid : writers) {
        int st = 0;
        ASSERT_EQ(::waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFEXITED(st)) << st;
        EXPECT_EQ(WEXITSTATUS(st), 0) << "changes that failed in one process";
    }
    const json doc = json::parse(contents_of(path));
    for (const char* name : {"p0t0", "p0t1", "p1t0", "p1t1"})
        EXPECT_EQ(doc.value(name, 0), counts) << name;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"release-channels.json"});
}

// A writer of another process that holds the temporary's lock until it is told to let go.
class HeldTemporary {
public:
    // Two pipes join the processes: over `ready` the child reports whether it got the lock, and
    // over `release_` it learns when to stop. The constructor returns after the child has
    // answered, so holding() is settled from then on.
    explicit HeldTemporary(const fs::path& path) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0)
            return;
        const std::string tmp = path.string() + ".tmp";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release_[1]);
            // O_EXCL makes this fail if the temporary already exists, so a true holding() means
            // the child made the file itself. Nothing is written to it.
            const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            const char held = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
            if (::write(ready[1], &held, 1) != 1)
                std::_Exit(1);
            // No byte is ever sent: the read ends when the last write end of the pipe is closed.
            // That is why the child closed its own copy above; with it open, it would wait for
            // itself forever.
            char byte = 0;
            (void)::read(release_[0], &byte, 1);
            // Lets go as a live writer does: the file renamed away, then the lock.
            ::rename(tmp.c_str(), path.c_str());
            std::_Exit(0);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        char held = 0;
        // A child that died before answering closes its end, the read gives 0 and the result is
        // false. This works because the parent has already closed its own copy of the write end.
        holding_ = ::read(ready[0], &held, 1) == 1 && held == 1;
        ::close(ready[0]);
    }
    // Lets the child go even when an assertion leaves the test early; otherwise it would go on
    // waiting with the lock held.
    ~HeldTemporary() { let_go(); }
    bool holding() const { return holding_; }
    // Closing the pipe wakes the child, and waiting for its end means that the rename is done and
    // the lock gone on return. A second call finds pid_ at -1 and does nothing, so the test may
    // call this before the destructor does.
    void let_go() {
        if (pid_ <= 0)
            return;
        ::close(release_[1]);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool holding_ = false;
};

TEST(FileUpdate, AWriterThatHoldsTheFileIsWaitedForAsLongAsAsked) {
    test::TempDir dir;
    const auto path = dir.path() / "app-update.json";
    put(path, R"({"n":1})");
    int ran = 0;
    // Expects a successful read, and counts its calls so the test can tell a change that was
    // refused before it ran from one that ran and was then dropped.
    const FileChange change = [&](const Result<std::string, FileError>& read) {
        ++ran;
        EXPECT_TRUE(read);
        return std::optional<std::string>(R"({"n":2})");
    };
    {
        HeldTemporary other(path);
        ASSERT_TRUE(other.holding());
        // One look, then a wait: both give up, and the change never ran.
        for (const auto wait : {std::chrono::milliseconds(0), std::chrono::milliseconds(200)}) {
            const auto asked = std::chrono::steady_clock::now();
            auto refused = update_file_durably(path, change, wait);
            // A refusal may not come before the time asked for has passed; for a wait of 0 this
            // holds trivially.
            EXPECT_GE(std::chrono::steady_clock::now() - asked, wait);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().code, held_by_another_writer);
            EXPECT_EQ(refused.error().text(),
                      "Another instance of the app is writing " + path.string());
            // The code is not an errno, so os_text() adds no error number.
            EXPECT_EQ(refused.error().os_text(), refused.error().text());
        }
        EXPECT_EQ(ran, 0);
        EXPECT_EQ(contents_of(path), R"({"n":1})");
        // The child renames its empty temporary over the file, so the path now holds an empty
        // file. Reading that succeeds, as the change expects.
        other.let_go();
    }
    // Once it let go, the change runs on what it wrote.
    auto written = update_file_durably(path, change, std::chrono::milliseconds(0));
    EXPECT_TRUE(written);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(contents_of(path), R"({"n":2})");

    // A change that gives nothing leaves the file, and no temporary beside it.
    EXPECT_TRUE(update_file_durably(
        path, [](const Result<std::string, FileError>&) { return std::optional<std::string>(); },
        std::chrono::milliseconds(0)));
    EXPECT_EQ(contents_of(path), R"({"n":2})");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"app-update.json"});

    // What a killed writer left is no one's: it is taken over at once.
    put(dir.path() / "app-update.json.tmp", R"({"n":)");
    // The count goes from 2 to 3, which shows that the file itself was read: starting from the
    // leftover's broken text would have given 1.
    EXPECT_TRUE(count_up(path, "n", std::chrono::milliseconds(0)));
    EXPECT_EQ(contents_of(path), R"({"n":3})");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"app-update.json"});
}

TEST(FileUpdate, SomethingPlantedUnderTheTemporarysNameIsRefusedByName) {
    for (const auto& plant : test::things_planted_for_a_file()) {
        // A new folder for each kind of plant, so none meets the remains of the one before.
        test::TempDir dir;
        const auto path = dir.path() / "state.json";
        const auto tmp = dir.path() / "state.json.tmp";
        put(path, "old");
        plant.make(tmp);
        bool ran = false;
        // The initializers run in order, so the second call meets the plant after the first one
        // was refused. Both results are gathered before either is checked.
        const FileStatus outcomes[] = {
            write_file_durably(path, "new"),
            update_file_durably(
                path,
                [&](const Result<std::string, FileError>&) {
                    ran = true;
                    return std::optional<std::string>("new");
                },
                std::chrono::milliseconds(0)),
        };
        for (const auto& refused : outcomes) {
            ASSERT_FALSE(refused) << plant.what;
            EXPECT_EQ(refused.error().code, not_regular_file) << plant.what;
            // The message names the temporary and not the target, since that is the path someone
            // has to clear.
            EXPECT_EQ(refused.error().os_text(), tmp.string() + " is not a regular file")
                << plant.what;
        }
        EXPECT_FALSE(ran) << plant.what;
        EXPECT_EQ(contents_of(path), "old") << plant.what;
        // symlink_status looks at the entry itself, so a link whose target does not exist still
        // counts as present.
        EXPECT_TRUE(fs::exists(fs::symlink_status(tmp))) << plant.what;
    }
}

// The permissions of each file in `folder` at the moment its first byte is written, by the name
// it has then: `work` runs in a child process whose every write waits until this process has
// looked at the file it writes to. Nothing when the system lets no process watch another's calls.
std::optional<std::map<std::string, mode_t>>
modes_at_first_write(const fs::path& folder, const std::function<bool()>& work) {
    // The child installs a seccomp filter on itself and sends the filter's listener over this
    // socket pair. The parent then receives a notice for each write, looks at the file behind the
    // descriptor, and lets the call go on.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        ::close(pair[0]);
        // A matching architecture jumps over the first ALLOW; calls of another architecture are
        // let through, because their numbers mean something else. After that SYS_write alone is
        // reported and all the rest runs freely. Writing through writev or pwrite would go
        // unnoticed, and the caller's check for exactly one file would fail.
        sock_filter filter[] = {
#if defined(__x86_64__)
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
#endif
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_write, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        int listener = -1;
        // Without this flag an unprivileged process may not install a filter. The seccomp call
        // gives the listener's descriptor, or -1 where it is not supported.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
            listener = static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                                  SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
        // The listener goes to the watching process along a socket: sendmsg is no write.
        char byte = listener >= 0 ? 1 : 0;
        // A stream socket passes a descriptor only along with at least one byte of data, so the
        // byte serves both ends: 1 says that a listener comes with it, 0 that there is none.
        iovec part{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        if (listener >= 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&message);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            // Copied bytewise because the data area of a control message need not be aligned for
            // an int.
            std::memcpy(CMSG_DATA(c), &listener, sizeof(int));
        }
        if (::sendmsg(pair[1], &message, 0) != 1 || listener < 0)
            std::_Exit(2);
        ::close(listener);
        ::close(pair[1]);
        std::_Exit(work() ? 0 : 1);
    }
    ::close(pair[1]);
    char byte = 0;
    iovec part{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    int listener = -1;
    // The kernel gives the received descriptor a number of its own in this process. If the child
    // sent 0 or ended early, `listener` stays -1 and the function answers nothing.
    if (::recvmsg(pair[0], &message, 0) == 1 && byte == 1)
        if (cmsghdr* c = CMSG_FIRSTHDR(&message); c && c->cmsg_type == SCM_RIGHTS)
            std::memcpy(&listener, CMSG_DATA(c), sizeof(int));
    ::close(pair[0]);
    std::optional<std::map<std::string, mode_t>> seen;
    if (listener >= 0) {
        seen.emplace();
        // The links under /proc show resolved paths, so the folder has to be resolved too, or a
        // temporary folder reached through a link would never match.
        const fs::path watched = fs::canonical(folder);
        // Files already recorded, by inode and not by name, so later writes to the same file do
        // not replace the mode seen at the first.
        std::set<ino_t> written;
        for (;;) {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, -1) < 0 && errno == EINTR)
                continue;
            // Waiting has no time limit. When the last process using the filter ends, poll reports
            // a hang-up without POLLIN, and that ends the loop.
            if ((p.revents & POLLIN) == 0)
                break; // the child has ended
            // The kernel demands a zeroed structure here. Receiving can fail when the call was
            // interrupted in the meantime; the loop then simply polls again.
            seccomp_notif call{};
            if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0)
                continue;
            // The first argument of write is the descriptor. The child is stopped inside the call,
            // so its entry under /proc still leads to the open file, under the name it has right
            // now.
            const fs::path fd_path =
                fs::path("/proc") / std::to_string(pid) / "fd" / std::to_string(call.data.args[0]);
            std::error_code ec;
            const fs::path file = fs::read_symlink(fd_path, ec);
            struct stat st {};
            // The insertion comes last, so only files directly in the folder are remembered; its
            // `second` is true just the first time an inode turns up.
            if (!ec && file.parent_path() == watched && ::stat(fd_path.c_str(), &st) == 0 &&
                written.insert(st.st_ino).second)
                (*seen)[file.filename().string()] = st.st_mode & 07777;
            // The id ties the answer to the waiting call, and the flag lets the kernel carry it
            // out unchanged. Until an answer arrives the child stays blocked.
            seccomp_notif_resp answer{};
            answer.id = call.id;
            answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            (void)::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
        }
        ::close(listener);
    }
    // The child is waited for in every case. Its status is judged only if it was watched, since
    // without a listener it ends with 2 before doing any work.
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    if (seen) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write failed";
    }
    return seen;
}

TEST(FileModes, ATemporaryHasTheFilesPermissionsFromItsFirstByte) {
    using Write = std::function<FileStatus(const fs::path&, std::string_view)>;
    struct Case {
        const char* what;
        std::optional<mode_t> old_mode; // of the file that is replaced, if there is one
        Write write;
        mode_t want;
        const char* temporary; // what the temporary's name holds
    };
    // Three rules are told apart. replace_file applies the mode it is given in full, so 0666 stays
    // 0666 under a umask of 022; without one it uses 0644, even over a file of 0600.
    // write_file_durably keeps the old file's mode and uses 0644 for a new one.
    const Case cases[] = {
        {"a save over a private file", 0600,
         [](const fs::path& p, std::string_view b) { return replace_file(p, b, 0600); }, 0600,
         ".incomplete-"},
        {"a save over a file the umask would make narrower", 0666,
         [](const fs::path& p, std::string_view b) { return replace_file(p, b, 0666); }, 0666,
         ".incomplete-"},
        {"a private settings file", 0600, write_file_durably, 0600, ".tmp"},
        {"a new settings file", std::nullopt, write_file_durably, 0644, ".tmp"},
        {"a download over an older copy", 0600,
         [](const fs::path& p, std::string_view b) { return replace_file(p, b); }, 0644,
         ".incomplete-"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const auto path = dir.path() / "private.json";
        if (c.old_mode) {
            put(path, "old");
            ASSERT_EQ(::chmod(path.c_str(), *c.old_mode), 0);
        }
        // The umask is set in the child, so the expected modes do not depend on the caller's
        // setting and the test process keeps its own.
        auto seen = modes_at_first_write(dir.path(), [&] {
            ::umask(022);
            return c.write(path, std::string(200'000, 'n')).ok();
        });
        if (!seen)
            GTEST_SKIP() << "this system lets no process watch another's writes";
        ASSERT_EQ(seen->size(), 1u) << c.what; // written only through its temporary
        const auto& [name, mode] = *seen->begin();
        EXPECT_NE(name.find(c.temporary), std::string::npos) << c.what << ": " << name;
        // The mode at the first byte and the final mode are compared separately: a temporary that
        // starts wide and is narrowed later would pass the second check but not this one.
        EXPECT_EQ(octal(mode), octal(c.want)) << c.what;
        EXPECT_EQ(mode_of(path), octal(c.want)) << c.what;
        EXPECT_EQ(contents_of(path), std::string(200'000, 'n')) << c.what;
    }
}

TEST(FileReplace, AFreshTemporaryKeepsOtherFilesAndTakesTheGivenMode) {
    test::TempDir dir;
    const auto path = dir.path() / "profile.hvn";
    put(path, "old");
    // This is the name write_file_durably would use for its temporary. replace_file picks another,
    // so a file of this name is left as it was.
    put(dir.path() / "profile.hvn.tmp", "the user's own file");
    ASSERT_TRUE(replace_file(path, "new", 0640));
    EXPECT_EQ(contents_of(path), "new");
    EXPECT_EQ(contents_of(dir.path() / "profile.hvn.tmp"), "the user's own file");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"profile.hvn", "profile.hvn.tmp"}));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Unlike write_file_durably, replace_file makes no folder: the failure comes from opening the
    // temporary.
    auto missing_folder = replace_file(dir.path() / "nope" / "x", "new");
    ASSERT_FALSE(missing_folder);
    EXPECT_EQ(missing_folder.error().step, FileError::Step::open);
    EXPECT_EQ(missing_folder.error().text(), "No such file or directory");
}

TEST(FileReplace, TheTemporariesAKilledWriterLeftAreRemovedAndNoOtherFile) {
    test::TempDir dir;
    const auto path = dir.path() / "profile.hvn";
    put(path, "old");
    // What killed writers left, and files that only look alike.
    const char* const stale[] = {"profile.hvn.incomplete-0123456789ab",
                                 "profile.hvn.incomplete-ffffffffffff"};
    const char* const kept[] = {
        "profile.hvn.incomplete-0123456789AB",  // not our digits
        "profile.hvn.incomplete-0123456789",    // too short
        "profile.hvn.incomplete-0123456789abc", // too long
        "other.hvn.incomplete-0123456789ab",    // another file's
        "profile.hvn.tmp",
        ".profile.hvn.0123456789ab",
    };
    for (const char* name : stale)
        put(dir.path() / name, "half a write");
    for (const char* name : kept)
        put(dir.path() / name, "the user's own file");
    // A temporary a live writer holds, a folder and a link of the same form.
    const auto held = dir.path() / "profile.hvn.incomplete-aaaaaaaaaaaa";
    put(held, "being written");
    // A flock belongs to the open file and not to the process, so this lock also stops
    // replace_file in the same process, and a descriptor opened for reading is enough to take it.
    const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    fs::create_directory(dir.path() / "profile.hvn.incomplete-bbbbbbbbbbbb");
    put(dir.path() / "target", "linked");
    fs::create_symlink("target", dir.path() / "profile.hvn.incomplete-cccccccccccc");

    ASSERT_TRUE(replace_file(path, "new"));
    ::close(fd);
    EXPECT_EQ(contents_of(path), "new");
    // The lock protects the first temporary; the folder and the link stay because they are not
    // regular files, although their names fit. The link's target stays too.
    std::vector<std::string> expected = {"profile.hvn", "profile.hvn.incomplete-aaaaaaaaaaaa",
                                         "profile.hvn.incomplete-bbbbbbbbbbbb",
                                         "profile.hvn.incomplete-cccccccccccc", "target"};
    for (const char* name : kept)
        expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);
    for (const char* name : kept)
        EXPECT_EQ(contents_of(dir.path() / name), "the user's own file") << name;
    EXPECT_EQ(contents_of(held), "being written");

    // Once its writer let go, the next replace removes it too.
    ASSERT_TRUE(replace_file(path, "newer"));
    EXPECT_FALSE(fs::exists(held));
}

TEST(FileReplace, WritersOfOneFileAtOnceNeverShareATemporary) {
    test::TempDir dir;
    const auto path = dir.path() / "image.bin";
    std::vector<std::string> contents;
    // Each writer's content is one letter repeated, 'a' to 'h', so a file mixed from two writers
    // equals none of the eight.
    for (int i = 0; i < 8; ++i)
        contents.push_back(std::string(300'000, static_cast<char>('a' + i)));
    for (int round = 0; round < 5; ++round) {
        std::vector<std::thread> writers;
        std::atomic<int> failed{0};
        for (const auto& c : contents)
            writers.emplace_back([&, c] {
                if (!replace_file(path, c))
                    ++failed;
            });
        // All writers must have ended before the folder is examined, or a temporary still in use
        // would be listed.
        for (auto& t : writers)
            t.join();
        EXPECT_EQ(failed.load(), 0);
        // One writer's whole content, nothing mixed, nothing left beside it.
        const std::string now = contents_of(path);
        EXPECT_NE(std::find(contents.begin(), contents.end(), now), contents.end());
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"image.bin"});
    }
}

TEST(FileWrite, InPlaceAndNewFiles) {
    test::TempDir dir;
    const auto path = dir.path() / "out.txt";
    ASSERT_TRUE(write_file_in_place(path, "a longer text"));
    // The second text is shorter, so the file must be cut: without that it would read "shortger
    // text".
    ASSERT_TRUE(write_file_in_place(path, "short"));
    EXPECT_EQ(contents_of(path), "short");

    const auto fresh = dir.path() / "fresh.bin";
    ASSERT_TRUE(write_new_file(fresh, "x", 0600));
    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // An existing file is an error here and not something to replace, so the second call changes
    // neither the content nor the file.
    auto again = write_new_file(fresh, "y", 0600);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, EEXIST);
    EXPECT_EQ(contents_of(fresh), "x");
}

TEST(RandomBytes, HexOfTheAskedLengthAndNeverTheSame) {
    // The argument counts bytes, and each byte becomes two lowercase digits, so 16 gives 32
    // characters. Two equal results from 128 random bits are too unlikely to upset the test.
    const std::string a = random_hex(16);
    const std::string b = random_hex(16);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
    EXPECT_EQ(random_hex(0), "");
}

} // namespace
} // namespace hvn
