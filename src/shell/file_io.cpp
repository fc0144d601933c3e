#include "file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "random.hpp"

namespace hvn {

namespace fs = std::filesystem;

std::string FileError::text() const {
    if (code == not_regular_file)
        return "Not a regular file";
    return std::strerror(code);
}

std::string FileError::os_text() const {
    if (code == not_regular_file)
        return text();
    return fmt::format("{} (os error {})", std::strerror(code), code);
}

namespace {

FileError failed(FileError::Step step, int code) {
    return FileError{step, code};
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

// Writes the opened temporary `fd`, puts it on the disk and renames it over `path`; removes the
// temporary when anything fails.
FileStatus finish_temporary(int fd, const fs::path& tmp, const fs::path& path,
                            std::string_view bytes, std::optional<mode_t> mode) {
    auto fail = [&](FileError e) -> FileStatus {
        ::unlink(tmp.c_str());
        return err(e);
    };
    if (auto w = write_all(fd, bytes); !w) {
        ::close(fd);
        return fail(w.error());
    }
    if (mode && ::fchmod(fd, *mode) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(failed(FileError::Step::write, e));
    }
    // On the disk before the rename, so the name never stands for data that is not there yet.
    if (::fsync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(failed(FileError::Step::sync, e));
    }
    if (::close(fd) != 0)
        return fail(failed(FileError::Step::sync, errno));
    if (::rename(tmp.c_str(), path.c_str()) != 0)
        return fail(failed(FileError::Step::rename, errno));
    sync_folder(path.has_parent_path() ? path.parent_path() : fs::path("."));
    return {};
}

FileStatus replace_through_fresh_name(const fs::path& path, std::string_view bytes,
                                      std::optional<mode_t> mode) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    for (int attempt = 0;; ++attempt) {
        const fs::path tmp = folder / ("." + path.filename().string() + "." + random_hex(6));
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST && attempt < 8)
                continue;
            return err(failed(FileError::Step::open, errno));
        }
        return finish_temporary(fd, tmp, path, bytes, mode);
    }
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
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec)
            return err(failed(FileError::Step::folder, ec.value()));
    }
    fs::path tmp = path;
    tmp += ".tmp";
    // O_NONBLOCK: a FIFO under the temporary's name would otherwise wait for a reader.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0)
        return err(failed(FileError::Step::open, errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return err(failed(FileError::Step::open, not_regular_file));
    }
    return finish_temporary(fd, tmp, path, bytes, std::nullopt);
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
