/*
 * Works out the application's folders from the environment, each call reading it afresh. The data
 * and cache folders are the XDG base plus the identifier, and logs lie inside the data folder.
 * Nothing is created here, and an error from a lower step is passed up unchanged.
 */
#include "paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace hvn {

namespace {

// An empty HOME counts as unset; the user database is asked next.
Result<std::filesystem::path> home() {
    if (const char* h = std::getenv("HOME"); h && *h)
        return std::filesystem::path(h);
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return std::filesystem::path(pw->pw_dir);
    return err("no home folder");
}

// A relative value is ignored like an unset one: XDG_CACHE_HOME=tmp still gives .cache in the home
// folder.
Result<std::filesystem::path> xdg(const char* var, const char* fallback) {
    if (const char* v = std::getenv(var); v && *v && std::filesystem::path(v).is_absolute())
        return std::filesystem::path(v);
    auto h = home();
    if (!h)
        return h;
    return *h / fallback;
}

} // namespace

XdgPaths::XdgPaths(std::string identifier) : identifier_(std::move(identifier)) {}

Result<std::filesystem::path> XdgPaths::app_data_dir() const {
    auto base = xdg("XDG_DATA_HOME", ".local/share");
    if (!base)
        return base;
    return *base / identifier_;
}

Result<std::filesystem::path> XdgPaths::app_cache_dir() const {
    auto base = xdg("XDG_CACHE_HOME", ".cache");
    if (!base)
        return base;
    return *base / identifier_;
}

Result<std::filesystem::path> XdgPaths::app_log_dir() const {
    auto data = app_data_dir();
    if (!data)
        return data;
    return *data / "logs";
}

Result<std::filesystem::path> XdgPaths::home_dir() const {
    return home();
}

Result<std::filesystem::path> XdgPaths::resource_dir() const {
    return executable_dir();
}

FixedPaths::FixedPaths(const std::filesystem::path& root) : root_(root) {}

Result<std::filesystem::path> executable_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return err("could not find the running executable: " + ec.message());
    return exe.parent_path();
}

} // namespace hvn
