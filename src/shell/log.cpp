/*
 * Turns each record into one escaped line in UTC and gives it to standard output, the log file and
 * the extra sinks, in that order. One State, guarded by its mutex, is shared by all callers:
 * configure sets where lines go, and write uses it for every record. The file is kept under a size
 * limit by deleting it and starting again. If the file is not open, write tries to open it for
 * each record.
 */
#include "log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <system_error>

namespace hvn::log {

namespace {

// The mutex guards the other fields. open_file and restart_file do not lock it themselves: their
// callers already hold it.
struct State {
    std::mutex mutex;
    Config config;
    int fd = -1;
    // Counted here rather than asked of the system for each line: taken from the file when it is
    // opened, then raised by write.
    std::uint64_t file_size = 0;
    std::map<SinkId, std::function<void(const Record&)>> sinks;
    SinkId next_sink = 1;
};

State& state() {
    static State* s = new State; // never destroyed: threads may log while the process exits
    return *s;
}

// Returns false when no file is configured and when the open fails; after a failed open, errno
// still holds the reason, which configure reports.
bool open_file(State& s) {
    if (!s.config.file)
        return false;
    s.fd = ::open(s.config.file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (s.fd < 0)
        return false;
    struct stat st {};
    s.file_size = ::fstat(s.fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return true;
}

// The old content is deleted, not kept under another name. Needs config.file to be set. If the new
// file cannot be opened, fd stays -1 and the next write tries again.
void restart_file(State& s) {
    if (s.fd >= 0)
        ::close(s.fd);
    s.fd = -1;
    std::error_code ec;
    std::filesystem::remove(*s.config.file, ec);
    open_file(s);
}

// One call may take only part of the text: after 40 of 100 bytes, the loop goes on with the other
// 60.
void write_all(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

} // namespace

std::string_view level_name(Level level) {
    switch (level) {
    case Level::trace:
        return "TRACE";
    case Level::debug:
        return "DEBUG";
    case Level::info:
        return "INFO";
    case Level::warn:
        return "WARN";
    case Level::error:
        return "ERROR";
    }
    return "INFO";
}

// The range must match the numbers of Level: 3 gives info, while 0 and 6 give none.
std::optional<Level> level_from_number(std::int64_t n) {
    if (n < 1 || n > 5)
        return std::nullopt;
    return static_cast<Level>(n);
}

// Matches by prefix, so targets that continue after it are limited too. logf asks before it
// formats; write asks again because it can be called directly.
bool enabled(Level level, std::string_view target) {
    if (target.substr(0, http_target_prefix.size()) == http_target_prefix)
        return level >= Level::info;
    return true;
}

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Compared as unsigned: where char is signed, a byte such as 0xc2 would be negative and
        // match none of the tests below.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\x{:02x}", c);
        } else if (c == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // C1 controls (U+0080..U+009F), among them NEL, which some viewers break lines on.
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else if (c == 0xe2 && i + 2 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
            // U+2028 / U+2029 line and paragraph separators.
            out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u{2028}" : "\\u{2029}";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string format_line(std::chrono::system_clock::time_point when, const Record& record) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                       escape_controls(record.target), level_name(record.level),
                       escape_controls(record.message));
}

// The new settings are stored before the file is tried, so after an error here write still goes on
// trying to open that file.
Status configure(const Config& config) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.fd >= 0)
        ::close(s.fd);
    s.fd = -1;
    s.config = config;
    if (!config.file)
        return {};
    std::error_code ec;
    std::filesystem::create_directories(config.file->parent_path(), ec);
    if (ec)
        return err(fmt::format("could not create the log folder {}: {}",
                               config.file->parent_path().string(), ec.message()));
    if (!open_file(s))
        return err(fmt::format("could not open the log file {}: {}", config.file->string(),
                               std::generic_category().message(errno)));
    if (s.file_size >= max_file_bytes)
        restart_file(s);
    return {};
}

void write(Level level, std::string_view target, std::string message) {
    if (!enabled(level, target))
        return;
    Record record{level, std::string(target), std::move(message)};
    const std::string line = format_line(std::chrono::system_clock::now(), record);
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.config.to_stdout) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    if (s.config.file) {
        struct stat st {};
        if (s.fd >= 0 && ::stat(s.config.file->c_str(), &st) != 0) {
            // The file or its folder was removed while we run: begin a new one.
            ::close(s.fd);
            s.fd = -1;
        }
        if (s.fd < 0) {
            std::error_code ec;
            std::filesystem::create_directories(s.config.file->parent_path(), ec);
            open_file(s);
        }
        // With 1,999,950 bytes in the file, a line of 100 would pass the limit and starts a new
        // file. An empty file is not restarted, so a line longer than the limit is still written.
        if (s.fd >= 0 && s.file_size > 0 && s.file_size + line.size() > max_file_bytes)
            restart_file(s);
        if (s.fd >= 0) {
            write_all(s.fd, line);
            s.file_size += line.size();
        }
    }
    // Sinks run with the mutex held, so a sink must not log, add a sink or remove one: the mutex
    // is not recursive and the thread would wait for itself.
    for (auto& [id, sink] : s.sinks)
        sink(record);
}

void flush() {
    std::fflush(stdout);
}

SinkId add_sink(std::function<void(const Record&)> sink) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const SinkId id = s.next_sink++;
    s.sinks.emplace(id, std::move(sink));
    return id;
}

// An unknown id changes nothing. Since write calls the sinks under the same mutex, the removed
// sink is no longer running when this returns.
void remove_sink(SinkId id) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.sinks.erase(id);
}

} // namespace hvn::log
