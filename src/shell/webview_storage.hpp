#pragma once
// Where the web view keeps the page's storage (local storage, its databases, its caches): a folder
// of its own in the application's data and cache folders, the same for every build and whatever
// the program's file is called. Left to itself the web view names its folders after the running
// program, so a link, a renamed copy or another package kind each found other stored data.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "app_context.hpp"

namespace hvn {

struct WebViewFolders {
    std::filesystem::path data;  // <application data folder>/webview
    std::filesystem::path cache; // <application cache folder>/webview
};
Result<WebViewFolders> webview_folders(const Paths& paths);

// The program names under which earlier versions let the web view keep its storage, in a folder
// of that name in the per-user data folder ($XDG_DATA_HOME) and one in the cache folder: the
// package's and a build's.
inline constexpr const char* earlier_program_names[] = {"hvn-duziro-configurator",
                                                        "hvn-configurator"};

struct CarriedOver {
    std::string name;                // the program name whose folders were carried over
    std::int64_t last_used = 0;      // its newest modification, seconds since 1970
    std::vector<std::string> others; // names whose folders held data too, left where they are
};

// Renames `from` to `to` as rename(2) does.
using RenamePath =
    std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>;
std::error_code rename_path(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes one file, link or empty folder, as remove(3) does; a name already gone is no error.
using RemovePath = std::function<std::error_code(const std::filesystem::path&)>;
std::error_code remove_path(const std::filesystem::path& path);

// What an earlier folder is renamed to, beside itself, once its content has been carried over and
// before its removal begins: "<name>.carried-over-<12 hex digits>".
inline constexpr const char* carried_over_mark = ".carried-over-";

// At every start, before the web view opens its storage in `to`: while `to.data` holds nothing
// the page stored (nothing, or only what the web view makes by itself at a start), puts the data
// folder named after an earlier program (`data_home`/<name>) in its place whole, the most recently
// used one when there are several, with the cache folder of the same name (`cache_home`/<name>).
// The folder is moved by `rename`; across file systems it is copied beside `to` and the copy
// renamed into place once complete, and only then is the earlier folder marked as carried over
// (renamed to its name with `carried_over_mark`) and removed by `remove`, so a kill at any moment
// leaves the earlier folder whole, or a complete new one. A start finishes removing what a killed
// one left marked; an earlier folder without the mark is never removed. An earlier folder that is
// a symbolic link is carried as a link to the same place; one that is a link to nothing or a loop
// of links is skipped. A carry-over that fails is tried again at the next start; once the page has
// stored data in `to.data`, that is kept, and the earlier folders stay where they are. The folders
// of the other names stay where they are. Logs every outcome; answers what it carried over.
std::optional<CarriedOver> carry_over_webview_storage(const WebViewFolders& to,
                                                      const std::filesystem::path& data_home,
                                                      const std::filesystem::path& cache_home,
                                                      std::span<const char* const> names,
                                                      const RenamePath& rename = rename_path,
                                                      const RemovePath& remove = remove_path);

} // namespace hvn
