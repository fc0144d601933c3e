/*
 * Starts a program on pipes and turns what happens to it into a sequence of reports. spawn builds
 * the pipes and a Child; each Child::next returns one queued report, or polls the pipes until
 * there is one, the deadline passes or the caller cancels. The exit is reported once, after the
 * output is drained, and then Finished. run drives this loop to collect a whole result, and
 * find_program locates the executable to start. Child::Impl holds the state without a lock, so one
 * thread at a time may use a Child.
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <thread>

#include "paths.hpp"

extern char** environ;

namespace hvn::process {

namespace {

// A line longer than this is passed on in pieces, so a program that never ends a line cannot
// make the service hold unbounded memory.
constexpr std::size_t max_line_bytes = 64 * 1024;

std::string errno_text(int e) {
    return std::strerror(e);
}

} // namespace

// Named rather than unnamed: Child::Impl holds it, and a member whose type has internal linkage
// is an error once the sources are compiled in batches.
namespace detail {

// Splits a byte stream into lines ended by LF, CR or CRLF. Each stream needs its own, because a
// line or a CRLF may be cut between two reads: "a\r" then "\nb" emits "a" in the first feed, skips
// the LF in the second and keeps "b" in buf.
struct LineSplitter {
    std::string buf;
    bool after_cr = false;

    template <class Emit> void feed(const char* data, std::size_t n, Emit&& emit) {
        for (std::size_t i = 0; i < n; ++i) {
            const char c = data[i];
            if (after_cr) {
                after_cr = false;
                if (c == '\n')
                    continue; // the CR already ended this line
            }
            if (c == '\n' || c == '\r') {
                emit(std::move(buf));
                buf.clear();
                after_cr = c == '\r';
                continue;
            }
            buf += c;
            if (buf.size() >= max_line_bytes) {
                emit(std::move(buf));
                buf.clear();
            }
        }
    }
    // Gives out a last line that had no line end. After a final line end buf is empty, so no extra
    // empty line appears.
    template <class Emit> void finish(Emit&& emit) {
        if (!buf.empty())
            emit(std::move(buf));
        buf.clear();
    }
};

} // namespace detail

namespace {

// Marks the descriptor as closed, so a second call does nothing; closing the same number twice
// could hit a file opened since.
void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

struct Child::Impl {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
    int in_fd = -1;
    std::string stdin_data;
    std::size_t stdin_written = 0;
    detail::LineSplitter out_lines;
    detail::LineSplitter err_lines;
    std::deque<Report> queue;
    // Once the program is reaped, its pid may be given to another process, so it is not signalled
    // or waited for again.
    bool reaped = false;
    std::optional<Exited> exit_status;
    bool exit_reported = false;

    // A Child dropped early takes its program with it: the group is killed, then its leader is
    // waited for so that no zombie stays behind.
    ~Impl() {
        if (!reaped && pid > 0) {
            ::kill(-pid, SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        close_fd(out_fd);
        close_fd(err_fd);
        close_fd(in_fd);
    }

    void push_line(Stream s, std::string text) { queue.push_back(Line{s, std::move(text)}); }

    // Reads until the pipe is empty for now and leaves it open, or until its end or an error, when
    // the unfinished last line is given out and fd is closed; next then sees the stream as
    // drained. This relies on the non-blocking mode set in spawn: otherwise the read after the
    // last bytes would wait, past any deadline.
    void read_from(int& fd, Stream s) {
        detail::LineSplitter& split = s == Stream::out ? out_lines : err_lines;
        char buf[16384];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                split.feed(buf, static_cast<std::size_t>(n),
                           [&](std::string line) { push_line(s, std::move(line)); });
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (n < 0)
                queue.push_back(
                    ErrorReport{"reading the program's output failed: " + errno_text(errno)});
            split.finish([&](std::string line) { push_line(s, std::move(line)); });
            close_fd(fd);
            return;
        }
    }

    // A program that closes its input early must not end this process with SIGPIPE: the
    // signal is blocked for this thread around the write, and one it raised is taken back.
    ssize_t write_without_sigpipe(const char* data, std::size_t n) {
        sigset_t pipe_set, old_set;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE that was already pending does not come from this write, so it is left in
        // place.
        const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
        const ssize_t r = ::write(in_fd, data, n);
        const int saved = errno;
        if (r < 0 && saved == EPIPE && !was_pending) {
            const timespec zero{0, 0};
            while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
        errno = saved;
        return r;
    }

    // Sends what the pipe takes and remembers the position; next calls again when there is room.
    // Closing in_fd after the last byte gives the program its end of input, also for empty data,
    // where the loop does not run.
    void write_stdin() {
        while (in_fd >= 0 && stdin_written < stdin_data.size()) {
            const ssize_t n = write_without_sigpipe(stdin_data.data() + stdin_written,
                                                    stdin_data.size() - stdin_written);
            if (n > 0) {
                stdin_written += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            close_fd(in_fd); // the program closed its input: nothing more to give it
            return;
        }
        close_fd(in_fd);
    }

    // Collects the exit status once; without block it returns at once while the program runs. Exit
    // code 3 becomes a code of 3 and no signal, a death by signal 9 the reverse. If waitpid fails,
    // an empty Exited is stored, since next needs one to come to its end.
    void try_reap(bool block) {
        if (reaped)
            return;
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == 0)
            return;
        reaped = true;
        if (r < 0) {
            queue.push_back(ErrorReport{"waiting for the program failed: " + errno_text(errno)});
            exit_status = Exited{};
        } else if (WIFEXITED(status)) {
            exit_status = Exited{WEXITSTATUS(status), std::nullopt};
        } else if (WIFSIGNALED(status)) {
            exit_status = Exited{std::nullopt, WTERMSIG(status)};
        } else {
            exit_status = Exited{};
        }
    }
};

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, as unique_ptr needs to delete it.
Child::~Child() = default;
int Child::pid() const {
    return impl_->pid;
}

// Waiting for the program sets its exit status, and closing the pipes makes the streams count as
// drained, so later calls of next give what is still queued, then the exit, then Finished.
void Child::kill() {
    if (!impl_->reaped && impl_->pid > 0) {
        ::kill(-impl_->pid, SIGKILL);
        impl_->try_reap(true);
    }
    close_fd(impl_->out_fd);
    close_fd(impl_->err_fd);
    close_fd(impl_->in_fd);
}

// Queued reports and the exit are checked first, so they are delivered even after the deadline or
// a cancel. Cancelled and TimedOut leave the program running: the caller must kill it, as run
// does, or drop the Child.
Report Child::next(std::chrono::steady_clock::time_point deadline, const CancelToken* cancel) {
    using clock = std::chrono::steady_clock;
    Impl& s = *impl_;
    for (;;) {
        if (!s.queue.empty()) {
            Report r = std::move(s.queue.front());
            s.queue.pop_front();
            return r;
        }
        // The exit alone is not enough: output may still be in the pipes, or a program it started
        // may still hold them open.
        const bool drained = s.out_fd < 0 && s.err_fd < 0;
        // The end report comes after every line, once both streams are drained.
        if (drained && s.exit_status) {
            if (s.exit_reported)
                return Finished{};
            s.exit_reported = true;
            return *s.exit_status;
        }
        if (cancel && cancel->cancelled())
            return Cancelled{};
        const auto now = clock::now();
        if (now >= deadline)
            return TimedOut{};
        // Rounded down, so 0.4 ms left gives 0, which the clamp below raises to 1 so that poll
        // waits instead of spinning. With 30,000 ms left the slice is 50.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // Short slices keep the cancel token in view.
        const int slice = static_cast<int>(std::min<long long>(std::max<long long>(left, 1), 50));
        if (drained) {
            s.try_reap(false);
            if (!s.reaped)
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(slice, 5)));
            continue;
        }
        pollfd fds[3];
        nfds_t n = 0;
        int out_i = -1, err_i = -1, in_i = -1;
        if (s.out_fd >= 0) {
            out_i = static_cast<int>(n);
            fds[n++] = {s.out_fd, POLLIN, 0};
        }
        if (s.err_fd >= 0) {
            err_i = static_cast<int>(n);
            fds[n++] = {s.err_fd, POLLIN, 0};
        }
        if (s.in_fd >= 0) {
            in_i = static_cast<int>(n);
            fds[n++] = {s.in_fd, POLLOUT, 0};
        }
        const int pr = ::poll(fds, n, slice);
        if (pr < 0) {
            if (errno == EINTR)
                continue;
            s.queue.push_back(
                ErrorReport{"waiting for the program's output failed: " + errno_text(errno)});
            kill();
            continue;
        }
        if (pr == 0) {
            // A quiet program may have exited while another process holds its pipes. Its status is
            // collected now but reported only once both are drained.
            s.try_reap(false);
            continue;
        }
        // POLLERR means the program closed its input. The write then fails and closes in_fd; if
        // the event were ignored, poll would return at once every time.
        if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP)))
            s.write_stdin();
        if (out_i >= 0 && (fds[out_i].revents & (POLLIN | POLLERR | POLLHUP)))
            s.read_from(s.out_fd, Stream::out);
        if (err_i >= 0 && (fds[err_i].revents & (POLLIN | POLLERR | POLLHUP)))
            s.read_from(s.err_fd, Stream::err);
    }
}

Result<std::unique_ptr<Child>> spawn(const Command& command) {
    int out[2] = {-1, -1}, errp[2] = {-1, -1}, in[2] = {-1, -1};
    auto close_all = [&] {
        for (int* p : {out, errp, in})
            for (int i = 0; i < 2; ++i)
                close_fd(p[i]);
    };
    // O_CLOEXEC keeps these ends out of programs that other threads start meanwhile: a stray copy
    // of a write end would hold back the end of the stream.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(errp, O_CLOEXEC) != 0 ||
        (command.stdin_data && ::pipe2(in, O_CLOEXEC) != 0)) {
        const int e = errno;
        close_all();
        return err("could not create pipes: " + errno_text(e));
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errp[1], 2);
    if (command.stdin_data)
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The actions run in the order they were added, so the pipes must be on 0, 1 and 2 before
    // everything from 3 up is closed.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (command.working_dir)
        posix_spawn_file_actions_addchdir_np(&actions, command.working_dir->c_str());

    // Its own process group, so that a kill reaches every program it starts; default signal
    // handling and an empty mask, whatever this process changed for itself.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETSIGMASK);

    const std::string program = command.program.string();
    std::vector<std::string> argv_store;
    argv_store.reserve(command.args.size() + 1);
    argv_store.push_back(program);
    for (const auto& a : command.args)
        argv_store.push_back(a);
    // These pointers lead into argv_store, so they are taken only once it is complete: if it grew
    // later, the strings could move.
    std::vector<char*> argv;
    argv.reserve(argv_store.size() + 1);
    for (auto& a : argv_store)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        close_all();
        return err(program + ": " + errno_text(rc));
    }

    auto impl = std::make_unique<Child::Impl>();
    impl->pid = pid;
    // The program holds its own copies. If a write end stayed open here, reading would not reach
    // the end of the stream.
    close_fd(out[1]);
    close_fd(errp[1]);
    close_fd(in[0]);
    impl->out_fd = out[0];
    impl->err_fd = errp[0];
    impl->in_fd = in[1];
    out[0] = errp[0] = in[1] = -1;
    // Each end of a pipe has its own flags, so the program still sees ordinary blocking streams.
    for (int fd : {impl->out_fd, impl->err_fd, impl->in_fd})
        if (fd >= 0)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (command.stdin_data) {
        impl->stdin_data = *command.stdin_data;
        impl->write_stdin();
    }
    return std::make_unique<Child>(std::move(impl));
}

// Only a failure to start is returned as an error. A timeout is a result with timed_out set and
// the output read so far.
Result<RunResult> run(const Command& command, std::chrono::milliseconds timeout) {
    auto child = spawn(command);
    if (!child)
        return err(std::move(child).error());
    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto append = [](std::string& to, const std::string& line) {
        if (!to.empty())
            to += '\n';
        to += line;
    };
    for (;;) {
        Report r = (*child)->next(deadline);
        if (auto* line = std::get_if<Line>(&r)) {
            append(line->stream == Stream::out ? result.stdout_text : result.stderr_text,
                   line->text);
        } else if (auto* e = std::get_if<ErrorReport>(&r)) {
            result.errors.push_back(e->text);
        } else if (auto* x = std::get_if<Exited>(&r)) {
            result.exit_code = x->code;
            result.signal = x->signal;
        } else if (std::holds_alternative<TimedOut>(r)) {
            result.timed_out = true;
            (*child)->kill();
            break;
        } else {
            break;
        }
    }
    return result;
}

// The first match wins, with folders before PATH. A name with a slash is refused because it could
// lead out of the folder it is joined to.
Result<std::filesystem::path> find_program_in(const std::vector<std::filesystem::path>& folders,
                                              std::string_view name, bool search_path) {
    auto usable = [](const std::filesystem::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
    };
    if (name.empty() || name.find('/') != std::string_view::npos)
        return err("not a program name: " + std::string(name));
    for (const auto& folder : folders) {
        const auto candidate = folder / std::string(name);
        if (usable(candidate))
            return candidate;
    }
    if (search_path) {
        const char* path_env = std::getenv("PATH");
        // The fallback list is for an unset PATH; one that is set but empty adds no folder.
        // Relative entries are skipped as well: "/a:bin:/b" searches /a and /b.
        std::string_view rest = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
        while (!rest.empty() || path_env) {
            const auto colon = rest.find(':');
            const std::string_view dir = rest.substr(0, colon);
            // An empty entry would mean the current folder: never look there.
            if (!dir.empty() && dir.front() == '/') {
                const auto candidate = std::filesystem::path(std::string(dir)) / std::string(name);
                if (usable(candidate))
                    return candidate;
            }
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
    }
    // Say only where was looked.
    if (!search_path)
        return err(std::string(name) + " was not found beside the application");
    if (folders.empty())
        return err(std::string(name) + " was not found in PATH");
    return err(std::string(name) + " was not found beside the application or in PATH");
}

// The application's own folders come first, so a program shipped with it wins over an installed
// one of the same name. A folder that cannot be determined is left out and the search goes on.
Result<std::filesystem::path> find_program(const Paths& paths, std::string_view name) {
    std::vector<std::filesystem::path> folders;
    if (auto res = paths.resource_dir())
        folders.push_back(*res / "binaries");
    if (auto exe = executable_dir()) {
        folders.push_back(*exe);
        folders.push_back(*exe / "binaries");
    }
    return find_program_in(folders, name, true);
}

} // namespace hvn::process
