#include "file_io.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "random.hpp"

namespace hvn {

namespace fs = std::filesystem;

std::string FileError::text() const {
    if (code == not_regular_file)
        return file.empty() ? "Not a regular file"
                            : fmt::format("{} is not a regular file", file.string());
    if (code == held_by_another_writer)
        return fmt::format("Another instance of the app is writing {}", file.string());
    return std::strerror(code);
}

std::string FileError::os_text() const {
    if (code == not_regular_file || code == held_by_another_writer)
        return text();
    return fmt::format("{} (os error {})", std::strerror(code), code);
}

namespace {

using Clock = std::chrono::steady_clock;

FileError failed(FileError::Step step, int code, fs::path file = {}) {
    return FileError{step, code, std::move(file)};
}

// Every byte, or the error of the write that failed; a write that takes nothing counts as EIO.
FileStatus write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return err(failed(FileError::Step::write, n < 0 ? errno : EIO));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

void sync_folder(const fs::path& folder) {
    // Best effort: some file systems refuse to sync a folder, and the file itself is on disk.
    if (const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
}

// Creates the temporary `tmp`, which must not exist, with the permissions the file will have, so
// no one whom the file would not let in can open it before or while it is written: `mode` when
// given (what the umask took off at the creation is given back while the file is still empty),
// else 0644 less the umask, as a new file gets.
Result<int, FileError> create_temporary(const fs::path& tmp, std::optional<mode_t> mode) {
    const int fd =
        ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode ? (*mode & 0777) : 0644);
    if (fd < 0)
        return err(failed(FileError::Step::open, errno));
    if (mode && ::fchmod(fd, *mode & 0777) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        ::close(fd);
        return err(failed(FileError::Step::write, e));
    }
    return fd;
}

// Writes the temporary `fd` (made by create_temporary), puts it on the disk and renames it over
// `path`; removes the temporary when anything fails. The descriptor stays open until the rename
// is done: while it is open, its lock keeps the temporary from being taken for a stale one.
FileStatus finish_temporary(int fd, const fs::path& tmp, const fs::path& path,
                            std::string_view bytes, std::optional<mode_t> mode) {
    auto fail = [&](const FileError& e) -> FileStatus {
        ::unlink(tmp.c_str());
        ::close(fd);
        return err(e);
    };
    if (auto w = write_all(fd, bytes); !w)
        return fail(w.error());
    // The set-user, set-group and sticky bits only now: a write takes the first two away again.
    if (mode && (*mode & 07000) != 0 && ::fchmod(fd, *mode) != 0)
        return fail(failed(FileError::Step::write, errno));
    // On the disk before the rename, so the name never stands for data that is not there yet.
    if (::fsync(fd) != 0)
        return fail(failed(FileError::Step::sync, errno));
    if (::rename(tmp.c_str(), path.c_str()) != 0)
        return fail(failed(FileError::Step::rename, errno));
    // The data is on the disk already; what closing could still report changes nothing.
    ::close(fd);
    sync_folder(path.has_parent_path() ? path.parent_path() : fs::path("."));
    return {};
}

constexpr std::string_view temporary_mark = ".incomplete-";
constexpr std::size_t temporary_digits = 12; // random_hex(6)

bool is_temporary_of(std::string_view entry, std::string_view name) {
    if (entry.size() != name.size() + temporary_mark.size() + temporary_digits ||
        !entry.starts_with(name) ||
        entry.substr(name.size(), temporary_mark.size()) != temporary_mark)
        return false;
    for (const char c : entry.substr(name.size() + temporary_mark.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Removes the temporaries of `path` that no writer holds any more: a writer holds the lock of its
// temporary from its creation to its rename, and a killed one lets go of it. Only regular files
// of this user are touched; any doubt leaves the file where it is.
void remove_stale_temporaries(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    std::vector<fs::path> candidates;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (is_temporary_of(it->path().filename().string(), name))
            candidates.push_back(it->path());
    for (const auto& candidate : candidates) {
        const int fd =
            ::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(candidate.c_str(), &named) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            ::unlink(candidate.c_str());
        ::close(fd);
    }
}

FileStatus replace_through_fresh_name(const fs::path& path, std::string_view bytes,
                                      std::optional<mode_t> mode) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string name = path.filename().string();
    remove_stale_temporaries(folder, name);
    for (int attempt = 0;; ++attempt) {
        const fs::path tmp =
            folder / (name + std::string(temporary_mark) + random_hex(temporary_digits / 2));
        auto created = create_temporary(tmp, mode);
        if (!created) {
            if (created.error().step == FileError::Step::open && created.error().code == EEXIST &&
                attempt < 8)
                continue;
            return err(created.error());
        }
        const int fd = *created;
        // Held until the rename. Between the creation and the lock another writer's sweep may
        // have taken the new file for a stale one and removed it: then a fresh name is drawn. A
        // file system without locks leaves the temporary unlocked, and no sweep removes it.
        if (::flock(fd, LOCK_EX) == 0) {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && st.st_nlink == 0 && attempt < 8) {
                ::close(fd);
                continue;
            }
        }
        return finish_temporary(fd, tmp, path, bytes, mode);
    }
}

// When a writer stops waiting for the lock of a temporary that another writer holds; none: it
// waits as long as that takes.
using Deadline = std::optional<Clock::time_point>;

// Takes the lock of `fd`, waiting for it without a deadline and looking again and again until the
// deadline otherwise; false when the deadline came first. A file system without locks answers
// true at once.
bool lock_until(int fd, const Deadline& until) {
    if (!until) {
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR)
            continue;
        return true;
    }
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return true;
        const auto now = Clock::now();
        if (now >= *until)
            return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, *until - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

// True when `fd` is the file that `tmp` names: after its lock was taken, the temporary was no
// other writer's then, or that writer is gone (its lock went with it) and its temporary was not
// renamed away meanwhile.
bool is_named(int fd, const fs::path& tmp) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(tmp.c_str(), &named) == 0 &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// The temporary of a fixed name that every writer of `path` uses ("<path>.tmp"), created fresh
// and locked until its rename, so two writers, in one process or in two, take turns on it. A
// writer that finds the name taken waits for the lock of the file under it (until `until`, then
// held_by_another_writer): a live writer lets go of it once it has renamed the file away, and then
// the name is tried again; a file that no one holds is what a killed writer left, removed before
// the name is taken afresh. Something other than a regular file under the name refuses the write.
Result<int, FileError> take_shared_temporary(const fs::path& path, const fs::path& tmp,
                                             std::optional<mode_t> mode, const Deadline& until) {
    const auto held = [&] {
        return err(failed(FileError::Step::open, held_by_another_writer, path));
    };
    const auto planted = [&] { return err(failed(FileError::Step::open, not_regular_file, tmp)); };
    for (int attempt = 0; attempt < 1000; ++attempt) {
        auto created = create_temporary(tmp, mode);
        if (created) {
            if (!lock_until(*created, until)) {
                // Taken for a leftover by a writer that came between the creation and the lock.
                ::close(*created);
                return held();
            }
            if (is_named(*created, tmp))
                return *created;
            ::close(*created);
            continue;
        }
        if (created.error().step != FileError::Step::open || created.error().code != EEXIST)
            return created;
        // A link, a FIFO or a folder is no writer's temporary: none is opened, none waited on.
        struct stat named {};
        if (::lstat(tmp.c_str(), &named) != 0) {
            if (errno == ENOENT)
                continue;
            return err(failed(FileError::Step::open, errno));
        }
        if (!S_ISREG(named.st_mode))
            return planted();
        // O_NONBLOCK: a FIFO put under the name since the look would otherwise wait for a reader.
        const int fd =
            ::open(tmp.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT)
                continue;
            if (errno == ELOOP || errno == EISDIR || errno == ENXIO)
                return planted();
            return err(failed(FileError::Step::open, errno));
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return planted();
        }
        if (!lock_until(fd, until)) {
            ::close(fd);
            return held();
        }
        if (is_named(fd, tmp))
            ::unlink(tmp.c_str());
        ::close(fd);
    }
    if (until)
        return held();
    return err(failed(FileError::Step::open, EBUSY));
}

// Creates the folder of `path`; the permissions the file has, none for a new one.
Result<std::optional<mode_t>, FileError> prepare_folder(const fs::path& path) {
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec)
            return err(failed(FileError::Step::folder, ec.value()));
    }
    std::optional<mode_t> mode;
    if (struct stat old{}; ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        mode = old.st_mode & 07777;
    return mode;
}

fs::path shared_temporary_of(const fs::path& path) {
    fs::path tmp = path;
    tmp += ".tmp";
    return tmp;
}

} // namespace

Result<std::string, FileError> read_file(const fs::path& path, std::size_t max_bytes) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer, and reading it for data.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return err(failed(FileError::Step::open, errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = S_ISDIR(st.st_mode) ? EISDIR : not_regular_file;
        ::close(fd);
        return err(failed(FileError::Step::open, e));
    }
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
        ::close(fd);
        return err(failed(FileError::Step::open, EFBIG));
    }
    std::string out;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int e = errno;
            ::close(fd);
            return err(failed(FileError::Step::open, e));
        }
        if (n == 0)
            break;
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
            ::close(fd);
            return err(failed(FileError::Step::open, EFBIG));
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

FileStatus write_file_durably(const fs::path& path, std::string_view bytes) {
    // The file keeps its permissions; a new one gets the usual ones.
    auto mode = prepare_folder(path);
    if (!mode)
        return err(mode.error());
    const fs::path tmp = shared_temporary_of(path);
    auto taken = take_shared_temporary(path, tmp, *mode, std::nullopt);
    if (!taken)
        return err(taken.error());
    return finish_temporary(*taken, tmp, path, bytes, *mode);
}

FileStatus update_file_durably(const fs::path& path, const FileChange& change,
                               std::chrono::milliseconds wait) {
    auto mode = prepare_folder(path);
    if (!mode)
        return err(mode.error());
    const fs::path tmp = shared_temporary_of(path);
    auto taken = take_shared_temporary(path, tmp, *mode, Clock::now() + wait);
    if (!taken)
        return err(taken.error());
    // Whatever `change` does, even throw, the temporary goes and its lock with it.
    struct Held {
        int fd;
        const fs::path& tmp;
        ~Held() {
            if (fd >= 0) {
                ::unlink(tmp.c_str());
                ::close(fd);
            }
        }
    } held{*taken, tmp};
    auto changed = change(read_file(path, max_state_file_bytes));
    if (!changed)
        return {};
    return finish_temporary(std::exchange(held.fd, -1), tmp, path, *changed, *mode);
}

FileStatus replace_file(const fs::path& path, std::string_view bytes) {
    return replace_through_fresh_name(path, bytes, std::nullopt);
}

FileStatus replace_file(const fs::path& path, std::string_view bytes, mode_t mode) {
    return replace_through_fresh_name(path, bytes, mode);
}

namespace {

FileStatus write_opened(const fs::path& path, std::string_view bytes, int flags, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode);
    if (fd < 0)
        return err(failed(FileError::Step::open, errno));
    if (auto w = write_all(fd, bytes); !w) {
        ::close(fd);
        return w;
    }
    if (::close(fd) != 0)
        return err(failed(FileError::Step::write, errno));
    return {};
}

} // namespace

FileStatus write_new_file(const fs::path& path, std::string_view bytes, mode_t mode) {
    return write_opened(path, bytes, O_EXCL, mode);
}

FileStatus write_file_in_place(const fs::path& path, std::string_view bytes) {
    return write_opened(path, bytes, O_TRUNC, 0644);
}

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

} // namespace hvn
