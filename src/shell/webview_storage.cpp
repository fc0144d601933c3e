#include "webview_storage.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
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

// Why the earlier folder `folder` cannot be looked into when it is a symbolic link that leads
// nowhere: to nothing, round in a loop, or through what cannot be followed.
std::optional<std::string> unfollowable_link(const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return std::nullopt;
    if (::stat(folder.c_str(), &st) == 0)
        return std::nullopt;
    const int e = errno;
    if (e == ELOOP)
        return "its links lead round in a loop";
    std::error_code ec;
    const std::string target = fs::read_symlink(folder, ec).string();
    if (e == ENOENT || e == ENOTDIR)
        return fmt::format("it is a link to {}, which does not exist", target);
    return fmt::format("it is a link to {} that cannot be followed: {}", target,
                       std::generic_category().message(e));
}

// Removes `path` and, when it is a folder (not a link to one), everything in it, one name at a
// time by `remove`; the first failure ends it.
std::error_code remove_tree(const fs::path& path, const RemovePath& remove) {
    std::error_code ec;
    const auto st = fs::symlink_status(path, ec);
    if (st.type() == fs::file_type::not_found)
        return {};
    if (ec)
        return ec;
    if (fs::is_directory(st)) {
        std::vector<fs::path> inside;
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            inside.push_back(it->path());
        if (ec)
            return ec;
        for (const auto& entry : inside)
            if (auto failed = remove_tree(entry, remove))
                return failed;
    }
    return remove(path);
}

// The names in `folder` that begin with `prefix`.
std::vector<fs::path> named_with(const fs::path& folder, const std::string& prefix) {
    std::error_code ec;
    std::vector<fs::path> found;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with(prefix))
            found.push_back(it->path());
    return found;
}

// A new name beside `to` for what is being put together there, and the names a killed start
// left.
constexpr std::string_view incomplete_mark = ".incomplete-";

fs::path incomplete_beside(const fs::path& to) {
    return to.parent_path() /
           (to.filename().string() + std::string(incomplete_mark) + random_hex(6));
}

void remove_incomplete_beside(const fs::path& to, const RemovePath& remove) {
    for (const auto& path :
         named_with(to.parent_path(), to.filename().string() + std::string(incomplete_mark)))
        (void)remove_tree(path, remove);
}

// The earlier folders of `names` that a start marked as carried over and did not finish removing,
// in both home folders.
std::vector<fs::path> marked_folders(const fs::path& data_home, const fs::path& cache_home,
                                     std::span<const char* const> names) {
    std::vector<fs::path> marked;
    for (const fs::path* home : {&data_home, &cache_home})
        for (const char* name : names)
            for (auto& path : named_with(*home, std::string(name) + carried_over_mark))
                if (std::find(marked.begin(), marked.end(), path) == marked.end())
                    marked.push_back(std::move(path));
    return marked;
}

void finish_removing(const std::vector<fs::path>& marked, const RemovePath& remove) {
    for (const auto& path : marked) {
        if (auto failed = remove_tree(path, remove))
            HVN_LOG_WARN(log_target,
                         "Could not remove {}, the rest of a folder carried over at an earlier "
                         "start: {}; the next start tries again",
                         path.string(), failed.message());
        else
            HVN_LOG_INFO(log_target,
                         "Removed {}, the rest of a folder carried over at an earlier start",
                         path.string());
    }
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
    fs::path left;             // where it is then: its own name, or its marked one
};

// Makes `moved` beside `to` by `make`, renames it into place once it is complete, and only then
// marks `from` as carried over and removes it (a link itself, not what it points to). The mark
// comes first, so a kill while removing leaves a folder the next start knows it may remove,
// never a part of an earlier folder under its own name.
Result<Moved, std::error_code>
through_beside(const fs::path& from, const fs::path& to, const RenamePath& rename,
               const RemovePath& remove, Moved moved,
               const std::function<std::error_code(const fs::path&)>& make) {
    const fs::path beside = incomplete_beside(to);
    auto failed = make(beside);
    if (!failed)
        failed = rename(beside, to);
    if (failed) {
        (void)remove_tree(beside, remove);
        return err(failed);
    }
    const fs::path marked =
        from.parent_path() / (from.filename().string() + carried_over_mark + random_hex(6));
    if (auto unmarked = rename(from, marked)) {
        moved.left = from;
        moved.left_from = unmarked;
        return moved;
    }
    if (auto left = remove_tree(marked, remove)) {
        moved.left = marked;
        moved.left_from = left;
    }
    return moved;
}

// Logs why the earlier folder `from` is still there after it was carried over.
void log_left(const fs::path& from, const Moved& moved) {
    if (!moved.left_from)
        return;
    if (moved.left == from)
        HVN_LOG_WARN(log_target, "Could not remove {} after carrying it over: {}", from.string(),
                     moved.left_from.message());
    else
        HVN_LOG_WARN(log_target,
                     "Could not remove {} after carrying {} over: {}; the next start tries again",
                     moved.left.string(), from.string(), moved.left_from.message());
}

// Puts the folder `from` in the place of `to`, whose content (what the web view makes by itself
// at a start, or caches) goes: renamed whole; copied when the two are on different file systems,
// and the copy renamed into place only when complete; a link as a link to the same place.
Result<Moved, std::error_code> move_folder(const fs::path& from, const fs::path& to,
                                           const RenamePath& rename, const RemovePath& remove) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (ec)
        return err(ec);
    remove_incomplete_beside(to, remove);
    // The earlier folder stays where it is until the rename: a kill from here on leaves it whole.
    if (auto failed = remove_tree(to, remove))
        return err(failed);
    Moved moved;
    if (fs::is_symlink(fs::symlink_status(from, ec))) {
        moved.how = How::linked;
        moved.link_target = fs::read_symlink(from, ec);
        if (ec)
            return err(ec);
        // A relative link points from the folder it is in; the new one is elsewhere.
        if (moved.link_target.is_relative())
            moved.link_target = (from.parent_path() / moved.link_target).lexically_normal();
        return through_beside(from, to, rename, remove, moved, [&](const fs::path& link) {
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
    return through_beside(from, to, rename, remove, moved,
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

std::error_code remove_path(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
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

std::optional<CarriedOver>
carry_over_webview_storage(const WebViewFolders& to, const fs::path& data_home,
                           const fs::path& cache_home, std::span<const char* const> names,
                           const RenamePath& rename, const RemovePath& remove) {
    std::vector<std::string> found;
    for (const char* name : names) {
        const fs::path folder = data_home / name;
        // The application's own folders are never an earlier program's.
        if (folder == to.data.parent_path())
            continue;
        if (holds_data(folder))
            found.emplace_back(name);
        else if (const auto why = unfollowable_link(folder))
            HVN_LOG_WARN(log_target, "Did not carry the page's stored data over from {}: {}",
                         folder.string(), *why);
    }
    const bool marked = !marked_folders(data_home, cache_home, names).empty();
    if (found.empty() && !marked)
        return std::nullopt;

    std::error_code ec;
    fs::create_directories(to.data.parent_path(), ec);
    FolderLock lock(to.data.parent_path());
    // What an earlier start carried over and was killed while removing goes first.
    if (marked)
        finish_removing(marked_folders(data_home, cache_home, names), remove);
    if (found.empty())
        return std::nullopt;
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
    auto moved = move_folder(from, to.data, rename, remove);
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
    log_left(from, *moved);

    // The caches go with it, in place of what the web view cached meanwhile; losing them costs
    // nothing but a new download.
    const fs::path cache_from = cache_home / best.name;
    if (holds_data(cache_from)) {
        if (auto cache = move_folder(cache_from, to.cache, rename, remove); !cache)
            HVN_LOG_WARN(log_target, "Could not carry the page's caches over from {} to {}: {}",
                         cache_from.string(), to.cache.string(), cache.error().message());
        else
            log_left(cache_from, *cache);
    }
    return best;
}

} // namespace hvn
