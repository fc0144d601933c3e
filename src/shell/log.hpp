#pragma once
// The log service: one process-wide logger with a standard-output sink, one size-limited file and
// optional extra sinks (tests use them to read what was logged).
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace hvn::log {

enum class Level : int { trace = 1, debug = 2, info = 3, warn = 4, error = 5 };

std::string_view level_name(Level level);
std::optional<Level> level_from_number(std::int64_t n);

inline constexpr std::uint64_t max_file_bytes = 2'000'000;

// Records of the HTTP client's own modules are kept from info upward only.
inline constexpr std::string_view http_target_prefix = "hvn_shell::http";

struct Record {
    Level level;
    std::string target;
    std::string message;
};

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" in UTC; control characters in the target or
// the message are escaped so that no text can start a line of its own.
std::string format_line(std::chrono::system_clock::time_point when, const Record& record);
std::string escape_controls(std::string_view text);
bool enabled(Level level, std::string_view target);

struct Config {
    bool to_stdout = true;
    std::optional<std::filesystem::path> file; // full path of the log file
};

// Creates the file's folder, applies the size rule to a file left by an earlier run and opens it.
Status configure(const Config& config);
void write(Level level, std::string_view target, std::string message);
void flush();

using SinkId = std::uint64_t;
SinkId add_sink(std::function<void(const Record&)> sink);
void remove_sink(SinkId id);

template <class... Args>
void logf(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (!enabled(level, target))
        return;
    write(level, target, fmt::format(f, std::forward<Args>(args)...));
}

} // namespace hvn::log

#define HVN_LOG_TRACE(target, ...) ::hvn::log::logf(::hvn::log::Level::trace, target, __VA_ARGS__)
#define HVN_LOG_DEBUG(target, ...) ::hvn::log::logf(::hvn::log::Level::debug, target, __VA_ARGS__)
#define HVN_LOG_INFO(target, ...) ::hvn::log::logf(::hvn::log::Level::info, target, __VA_ARGS__)
#define HVN_LOG_WARN(target, ...) ::hvn::log::logf(::hvn::log::Level::warn, target, __VA_ARGS__)
#define HVN_LOG_ERROR(target, ...) ::hvn::log::logf(::hvn::log::Level::error, target, __VA_ARGS__)
