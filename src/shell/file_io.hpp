#pragma once
// Whole-file reading and writing for every module: settings, state and cache files, exports the
// user saves, replaced executables. Failures are the system's error numbers; each caller words
// them the way its own messages read.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "result.hpp"

namespace hvn {

struct FileError {
    enum class Step { folder, open, write, sync, rename } step;
    int code;                    // errno, or not_regular_file
    std::string text() const;    // "No space left on device"
    std::string os_text() const; // "No space left on device (os error 28)"
};
// The code of a name that stands for something other than a file or a folder (a FIFO, a socket,
// a device): nothing is read from it or written to it.
inline constexpr int not_regular_file = -1;
using FileStatus = Result<void, FileError>;

// Limit of the settings and state files the application writes itself (all far smaller).
inline constexpr std::size_t max_state_file_bytes = 16u << 20;

// The whole file; one larger than `max_bytes` is refused with EFBIG before more is read. Only a
// regular file is read (a folder is EISDIR, anything else not_regular_file), and nothing waits:
// a FIFO or a device in the file's place answers at once.
Result<std::string, FileError> read_file(const std::filesystem::path& path, std::size_t max_bytes);

// Settings, state and cache files: creates the folder, writes "<path>.tmp", puts it on the disk,
// renames it over `path` and puts the folder on the disk, so after a crash the file is the old
// one or the new one, and a reader never sees a part of it. Writers of one file, in one process or
// in several, take turns on the temporary: each holds a lock on it from its creation to its
// rename, and what a killed writer left is removed. The temporary has the file's permissions (a
// new file's, 0644 less the umask) from its creation. A failure removes the temporary and leaves
// the old file; something other than a regular file under the temporary's name refuses the write
// at once.
FileStatus write_file_durably(const std::filesystem::path& path, std::string_view bytes);

// The same through a temporary of a fresh name beside `path` ("<name>.incomplete-<12 hex
// digits>"), which has `mode` from its creation (0644 less the umask when `mode` is not given; the
// set-user, set-group and sticky bits come after the last byte), so a file of the
// user's that happens to bear the name is never touched, and two writers of one file never share
// a temporary. The temporaries of `path` that a killed writer left behind are removed first (a
// writer holds a lock on its own until the rename). A failure at Step::open means the folder took
// no new file.
FileStatus replace_file(const std::filesystem::path& path, std::string_view bytes);
FileStatus replace_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Removes a file that is no longer wanted, if it is there; a failure is of no consequence.
void remove_quietly(const std::filesystem::path& path);

// A file that must not exist yet (O_EXCL), created with `mode`.
FileStatus write_new_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Empties `path` (created 0644 less the umask when missing) and writes `bytes` into it.
FileStatus write_file_in_place(const std::filesystem::path& path, std::string_view bytes);

} // namespace hvn
