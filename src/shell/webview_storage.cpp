#include "webview_storage.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <string_view>
#include <system_error>

#include "log.hpp"
#include "random.hpp"

namespace hvn {

namespace fs = std::filesystem;

namespace {

constexpr const char* log_target = "hvn_shell::webview";

// A folder, or a link to one, with something in it.
bool holds_data(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(fs::status(folder, ec)))
        return false;
    return fs::directory_iterator(folder, ec) != fs::directory_iterator();
}

// Whether the page stored anything in the storage folder `folder` (through a link too). A web
// view that starts on a folder holding nothing makes folders and the random salts it keys its
// stores with ("storage/salt", "mediakeys/v1/salt") there by itself; anything else came from the
// page, and so does whatever cannot be looked at.
bool holds_page_data(const fs::path& folder) {
    std::error_code ec;
    const auto st = fs::status(folder, ec);
    if (st.type() == fs::file_type::not_found)
        return false;
    if (ec || !fs::is_directory(st))
        return true;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto entry = it->symlink_status(ec);
        if (ec)
            return true;
        if (fs::is_directory(entry))
            continue;
        if (!fs::is_regular_file(entry) || it->path().filename() != "salt")
            return true;
    }
    return static_cast<bool>(ec);
}

std::int64_t modified(const fs::path& path, bool follow) {
    struct stat st {};
    const int r = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    return r == 0 ? static_cast<std::int64_t>(st.st_mtime) : 0;
}

// The newest modification of the folder or of anything in it: when the web view last wrote there.
std::int64_t last_used(const fs::path& folder) {
    std::int64_t newest = modified(folder, true);
    std::error_code ec;
    std::size_t seen = 0;
    for (fs::recursive_directory_iterator
             it(folder, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end && seen < 100'000; it.increment(ec), ++seen)
        newest = std::max(newest, modified(it->path(), false));
    return newest;
}

std::string utc_text(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Keeps two starting copies of the application from carrying over at once: each holds a lock on
// the application's data folder while it looks and moves. A file system without locks goes
// without.
class FolderLock {
public:
    explicit FolderLock(const fs::path& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR)
                continue;
    }
    ~FolderLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

// A new name beside `to` for what is being put together there, and the names a killed start
// left.
constexpr std::string_view incomplete_mark = ".incomplete-";

fs::path incomplete_beside(const fs::path& to) {
    return to.parent_path() /
           (to.filename().string() + std::string(incomplete_mark) + random_hex(6));
}

void remove_incomplete_beside(const fs::path& to) {
    const std::string prefix = to.filename().string() + std::string(incomplete_mark);
    std::error_code ec;
    std::vector<fs::path> left;
    for (fs::directory_iterator it(to.parent_path(), ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with(prefix))
            left.push_back(it->path());
    for (const auto& path : left)
        fs::remove_all(path, ec);
}

// A copy of the folder `from` as `to`, links inside it as links, on the disk when this answers.
std::error_code copy_folder(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec)
        return ec;
    const int fd = ::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return {errno, std::generic_category()};
    const int synced = ::syncfs(fd);
    const int e = errno;
    ::close(fd);
    return synced == 0 ? std::error_code() : std::error_code(e, std::generic_category());
}

enum class How { renamed, copied, linked };

struct Moved {
    How how = How::renamed;
    fs::path link_target;      // where a carried link points
    std::error_code left_from; // why the earlier folder is still there after a copy or a link
};

// Makes `moved` beside `to` by `make`, renames it into place once it is complete, and only then
// removes `from` (a link itself, not what it points to).
Result<Moved, std::error_code>
through_beside(const fs::path& from, const fs::path& to, const RenamePath& rename, Moved moved,
               const std::function<std::error_code(const fs::path&)>& make) {
    const fs::path beside = incomplete_beside(to);
    auto failed = make(beside);
    if (!failed)
        failed = rename(beside, to);
    if (failed) {
        std::error_code ec;
        fs::remove_all(beside, ec);
        return err(failed);
    }
    fs::remove_all(from, moved.left_from);
    return moved;
}

// Puts the folder `from` in the place of `to`, whose content (what the web view makes by itself
// at a start, or caches) goes: renamed whole; copied when the two are on different file systems,
// and the copy renamed into place only when complete; a link as a link to the same place.
Result<Moved, std::error_code> move_folder(const fs::path& from, const fs::path& to,
                                           const RenamePath& rename) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (ec)
        return err(ec);
    remove_incomplete_beside(to);
    // The earlier folder stays where it is until the rename: a kill from here on leaves it whole.
    fs::remove_all(to, ec);
    if (ec)
        return err(ec);
    Moved moved;
    if (fs::is_symlink(fs::symlink_status(from, ec))) {
        moved.how = How::linked;
        moved.link_target = fs::read_symlink(from, ec);
        if (ec)
            return err(ec);
        // A relative link points from the folder it is in; the new one is elsewhere.
        if (moved.link_target.is_relative())
            moved.link_target = (from.parent_path() / moved.link_target).lexically_normal();
        return through_beside(from, to, rename, moved, [&](const fs::path& link) {
            std::error_code made;
            fs::create_directory_symlink(moved.link_target, link, made);
            return made;
        });
    }
    const auto renamed = rename(from, to);
    if (!renamed)
        return moved;
    if (renamed != std::errc::cross_device_link)
        return err(renamed);
    moved.how = How::copied;
    return through_beside(from, to, rename, moved,
                          [&](const fs::path& copy) { return copy_folder(from, copy); });
}

std::string left_where_they_are(const fs::path& home, const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names)
        text += fmt::format("; {} was left where it is", (home / name).string());
    return text;
}

} // namespace

std::error_code rename_path(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
}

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
                                                      std::span<const char* const> names,
                                                      const RenamePath& rename) {
    std::vector<std::string> found;
    for (const char* name : names) {
        const fs::path folder = data_home / name;
        // The application's own folders are never an earlier program's.
        if (folder != to.data.parent_path() && holds_data(folder))
            found.emplace_back(name);
    }
    if (found.empty())
        return std::nullopt;

    std::error_code ec;
    fs::create_directories(to.data.parent_path(), ec);
    FolderLock lock(to.data.parent_path());
    if (holds_page_data(to.data)) {
        HVN_LOG_INFO(log_target, "Kept the page's stored data in {}{}", to.data.string(),
                     left_where_they_are(data_home, found));
        return std::nullopt;
    }
    CarriedOver best;
    for (const auto& name : found)
        if (const std::int64_t used = last_used(data_home / name);
            best.name.empty() || used > best.last_used)
            best = CarriedOver{name, used, {}};
    for (const auto& name : found)
        if (name != best.name)
            best.others.push_back(name);

    const fs::path from = data_home / best.name;
    auto moved = move_folder(from, to.data, rename);
    if (!moved) {
        HVN_LOG_WARN(log_target,
                     "Could not carry the page's stored data over from {} to {}: {}; the next "
                     "start tries again",
                     from.string(), to.data.string(), moved.error().message());
        return std::nullopt;
    }
    std::string how;
    if (moved->how == How::copied)
        how = ", copied across file systems";
    else if (moved->how == How::linked)
        how = fmt::format(", as a link to {}", moved->link_target.string());
    HVN_LOG_INFO(log_target, "Carried the page's stored data over from {} (last used {}) to {}{}{}",
                 from.string(), utc_text(best.last_used), to.data.string(), how,
                 left_where_they_are(data_home, best.others));
    if (moved->left_from)
        HVN_LOG_WARN(log_target, "Could not remove {} after carrying it over: {}", from.string(),
                     moved->left_from.message());

    // The caches go with it, in place of what the web view cached meanwhile; losing them costs
    // nothing but a new download.
    const fs::path cache_from = cache_home / best.name;
    if (holds_data(cache_from)) {
        if (auto cache = move_folder(cache_from, to.cache, rename); !cache)
            HVN_LOG_WARN(log_target, "Could not carry the page's caches over from {} to {}: {}",
                         cache_from.string(), to.cache.string(), cache.error().message());
    }
    return best;
}

} // namespace hvn
