#include "webview_storage.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <ctime>
#include <system_error>

#include "log.hpp"

namespace hvn {

namespace fs = std::filesystem;

namespace {

constexpr const char* log_target = "hvn_shell::webview";

// A folder of its own (not a link) with something in it.
bool holds_data(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec)))
        return false;
    return fs::directory_iterator(folder, ec) != fs::directory_iterator();
}

std::int64_t modified(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : 0;
}

// The newest modification of the folder or of anything in it: when the web view last wrote there.
std::int64_t last_used(const fs::path& folder) {
    std::int64_t newest = modified(folder);
    std::error_code ec;
    std::size_t seen = 0;
    for (fs::recursive_directory_iterator
             it(folder, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end && seen < 100'000; it.increment(ec), ++seen)
        newest = std::max(newest, modified(it->path()));
    return newest;
}

std::string utc_text(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Moves `from` to `to` (an empty folder there is replaced); the folder above `to` is made.
std::error_code move_folder(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (ec)
        return ec;
    fs::rename(from, to, ec);
    return ec;
}

} // namespace

Result<WebViewFolders> webview_folders(const Paths& paths) {
    auto data = paths.app_data_dir();
    if (!data)
        return err(data.error());
    auto cache = paths.app_cache_dir();
    if (!cache)
        return err(cache.error());
    return WebViewFolders{*data / "webview", *cache / "webview"};
}

std::optional<CarriedOver> carry_over_webview_storage(const WebViewFolders& to,
                                                      const fs::path& data_home,
                                                      const fs::path& cache_home,
                                                      std::span<const char* const> names) {
    if (holds_data(to.data))
        return std::nullopt;
    std::optional<CarriedOver> best;
    std::vector<std::string> found;
    for (const char* name : names) {
        const fs::path folder = data_home / name;
        // The application's own folders are never an earlier program's.
        if (folder == to.data.parent_path() || !holds_data(folder))
            continue;
        found.push_back(name);
        const std::int64_t used = last_used(folder);
        if (!best || used > best->last_used)
            best = CarriedOver{name, used, {}};
    }
    if (!best)
        return std::nullopt;
    for (const auto& name : found)
        if (name != best->name)
            best->others.push_back(name);

    const fs::path from = data_home / best->name;
    if (auto ec = move_folder(from, to.data)) {
        HVN_LOG_WARN(log_target, "Could not carry the page's stored data over from {} to {}: {}",
                     from.string(), to.data.string(), ec.message());
        return std::nullopt;
    }
    std::string left;
    for (const auto& name : best->others)
        left += fmt::format("; {} was left where it is", (data_home / name).string());
    HVN_LOG_INFO(log_target, "Carried the page's stored data over from {} (last used {}) to {}{}",
                 from.string(), utc_text(best->last_used), to.data.string(), left);

    // The caches go with it; losing them costs nothing but a new download.
    const fs::path cache_from = cache_home / best->name;
    if (holds_data(cache_from) && !holds_data(to.cache)) {
        if (auto ec = move_folder(cache_from, to.cache))
            HVN_LOG_WARN(log_target, "Could not carry the page's caches over from {} to {}: {}",
                         cache_from.string(), to.cache.string(), ec.message());
    }
    return best;
}

} // namespace hvn
