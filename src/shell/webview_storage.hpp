#pragma once
// Where the web view keeps the page's storage (local storage, its databases, its caches): a folder
// of its own in the application's data and cache folders, the same for every build and whatever
// the program's file is called. Left to itself the web view names its folders after the running
// program, so a link, a renamed copy or another package kind each found other stored data.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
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

// At the first start that keeps the storage in `to`: when `to.data` holds nothing yet, moves the
// data folder named after an earlier program (`data_home`/<name>) into its place whole, the most
// recently used one when there are several, with the cache folder of the same name
// (`cache_home`/<name>). Moving the folder leaves nothing behind to carry again, and the folders
// of the other names stay where they are. Logs what it did; answers what it carried over.
std::optional<CarriedOver> carry_over_webview_storage(const WebViewFolders& to,
                                                      const std::filesystem::path& data_home,
                                                      const std::filesystem::path& cache_home,
                                                      std::span<const char* const> names);

} // namespace hvn
