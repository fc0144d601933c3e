#pragma once
// Whole-file reading and writing for every module: settings, state and cache files, exports the
// user saves, replaced executables. Failures are the system's error numbers; each caller words
// them the way its own messages read.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace hvn {

struct FileError {
    enum class Step { folder, open, write, sync, rename } step;
    int code;                    // errno, not_regular_file or held_by_another_writer
    std::filesystem::path file;  // what a write's not_regular_file or held_by_another_writer names
    std::string text() const;    // "No space left on device"
    std::string os_text() const; // "No space left on device (os error 28)"
};
// The code of a name that stands for something other than a file (a FIFO, a socket, a device; a
// folder or a link under a temporary's name): nothing is read from it or written to it. With a
// file named: "<file> is not a regular file".
inline constexpr int not_regular_file = -1;
// The code of a change that gave up waiting for the writer that holds the file, another instance
// of the application stalled in its write: "Another instance of the app is writing <file>".
inline constexpr int held_by_another_writer = -2;
using FileStatus = Result<void, FileError>;

// How long a change of a settings file waits for another instance's writer of it.
inline constexpr std::chrono::milliseconds other_writer_wait{3'000};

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
// the old file; something other than a regular file under the temporary's name (a link, a FIFO, a
// folder) refuses the write at once with not_regular_file, naming the temporary.
FileStatus write_file_durably(const std::filesystem::path& path, std::string_view bytes);

// What a change makes of a file's contents as read (a failed read, a missing file's included,
// as its error): the new contents, or none to leave the file as it is.
using FileChange =
    std::function<std::optional<std::string>(const Result<std::string, FileError>& read)>;

// The read, the change and the write of a file that several writers change, in this process or
// in other instances of the application, as one step: the lock of the temporary that
// write_file_durably writes through is taken first and held across the read of `path` (up to
// max_state_file_bytes), `change` and the write, so no writer's change is lost between another
// one's read and its write. A writer that holds the lock is waited for at most `wait` (zero: one
// look), then the change is given up with held_by_another_writer, naming `path`. `change` runs
// only under the lock, at most once; a failure before it (the folder, the lock, a planted
// temporary) leaves it unrun.
FileStatus update_file_durably(const std::filesystem::path& path, const FileChange& change,
                               std::chrono::milliseconds wait);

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
