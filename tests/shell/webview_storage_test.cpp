// Where the page's storage lives, and the carrying over of what an earlier version left in a
// folder named after one of our programs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/paths.hpp"
#include "shell/webview_storage.hpp"
#include "support/test_support.hpp"

namespace hvn {
namespace {

namespace fs = std::filesystem;

// The per-user folders of a test: data/ and cache/ as $XDG_DATA_HOME and $XDG_CACHE_HOME hold
// them, the application's own named after its identifier.
struct Homes {
    test::TempDir dir;
    fs::path data = dir.path() / "data";
    fs::path cache = dir.path() / "cache";
    WebViewFolders to{data / "com.halvorn.configurator" / "webview",
                      cache / "com.halvorn.configurator" / "webview"};

    // A web view's folders under `name`, last written `age` seconds ago.
    void earlier(const std::string& name, int age, const std::string& marker) {
        put(data / name / "localstorage" / "hvn_localhost_0.localstorage", marker);
        put(data / name / "storage" / "salt", "salt");
        put(cache / name / "WebKitCache" / "Version 17" / "entry", marker);
        const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(age);
        for (const auto& e : fs::recursive_directory_iterator(data / name))
            fs::last_write_time(e.path(), when);
        fs::last_write_time(data / name, when);
    }
    static void put(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string text(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::optional<CarriedOver> carry() {
        return carry_over_webview_storage(to, data, cache, earlier_program_names);
    }
};

TEST(WebViewStorage, TheFoldersAreTheApplicationsOwnWhateverTheProgramIsCalled) {
    test::TempDir dir;
    FixedPaths paths(dir.path());
    auto folders = webview_folders(paths);
    ASSERT_TRUE(folders);
    EXPECT_EQ(folders->data, dir.path() / "data" / "webview");
    EXPECT_EQ(folders->cache, dir.path() / "cache" / "webview");
    // Apart from the settings files and the log, in the identifier's folders.
    XdgPaths xdg("com.halvorn.configurator");
    auto own = webview_folders(xdg);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->data, *xdg.app_data_dir() / "webview");
    EXPECT_EQ(own->cache, *xdg.app_cache_dir() / "webview");
}

TEST(WebViewStorage, TheOneEarlierFolderIsCarriedOverWholeOnce) {
    Homes h;
    h.earlier("hvn-configurator", 60, "from the build");
    test::LogCapture logs;
    auto carried = h.carry();
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried->name, "hvn-configurator");
    EXPECT_TRUE(carried->others.empty());
    EXPECT_EQ(Homes::text(h.to.data / "localstorage" / "hvn_localhost_0.localstorage"),
              "from the build");
    EXPECT_EQ(Homes::text(h.to.data / "storage" / "salt"), "salt");
    EXPECT_EQ(Homes::text(h.to.cache / "WebKitCache" / "Version 17" / "entry"), "from the build");
    EXPECT_FALSE(fs::exists(h.data / "hvn-configurator"));
    EXPECT_FALSE(fs::exists(h.cache / "hvn-configurator"));
    const auto lines = logs.lines("hvn_shell::webview");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("INFO Carried the page's stored data over from " +
                                     (h.data / "hvn-configurator").string() + " (last used "))
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" UTC) to " + h.to.data.string())) << lines[0];

    // The next start finds its data in place: nothing is carried again.
    h.earlier("hvn-configurator", 10, "made again by an old copy");
    EXPECT_FALSE(h.carry());
    EXPECT_EQ(Homes::text(h.to.data / "localstorage" / "hvn_localhost_0.localstorage"),
              "from the build");
    EXPECT_TRUE(fs::exists(h.data / "hvn-configurator"));
}

TEST(WebViewStorage, OfSeveralTheMostRecentlyUsedIsCarriedAndTheOthersStay) {
    Homes h;
    h.earlier("hvn-configurator", 3600, "older");
    h.earlier("hvn-duziro-configurator", 60, "newer");
    test::LogCapture logs;
    auto carried = h.carry();
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried->name, "hvn-duziro-configurator");
    EXPECT_EQ(carried->others, std::vector<std::string>{"hvn-configurator"});
    EXPECT_EQ(Homes::text(h.to.data / "localstorage" / "hvn_localhost_0.localstorage"), "newer");
    // Nothing is lost: the other one is where it was.
    EXPECT_EQ(
        Homes::text(h.data / "hvn-configurator" / "localstorage" / "hvn_localhost_0.localstorage"),
        "older");
    EXPECT_TRUE(fs::exists(h.cache / "hvn-configurator"));
    const auto lines = logs.lines("hvn_shell::webview");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(
        lines[0].ends_with("; " + (h.data / "hvn-configurator").string() + " was left where it is"))
        << lines[0];

    // The other way round, the other one wins.
    Homes g;
    g.earlier("hvn-configurator", 60, "newer");
    g.earlier("hvn-duziro-configurator", 3600, "older");
    EXPECT_EQ(g.carry()->name, "hvn-configurator");
}

TEST(WebViewStorage, NothingIsCarriedOverWhatIsAlreadyThereOrFromWhatIsNoWebViewFolder) {
    struct Case {
        const char* what;
        std::function<void(Homes&)> arrange;
        bool carried;
    };
    const Case cases[] = {
        {"nothing anywhere", [](Homes&) {}, false},
        {"the new folder holds data",
         [](Homes& h) {
             Homes::put(h.to.data / "localstorage" / "x", "kept");
             h.earlier("hvn-configurator", 60, "old");
         },
         false},
        {"the new folder is there but empty",
         [](Homes& h) {
             fs::create_directories(h.to.data);
             h.earlier("hvn-configurator", 60, "old");
         },
         true},
        {"an empty earlier folder",
         [](Homes& h) { fs::create_directories(h.data / "hvn-configurator"); }, false},
        {"a file under an earlier name",
         [](Homes& h) { Homes::put(h.data / "hvn-configurator", "a file"); }, false},
        {"a link under an earlier name",
         [](Homes& h) {
             Homes::put(h.data / "elsewhere" / "f", "x");
             fs::create_directory_symlink("elsewhere", h.data / "hvn-configurator");
         },
         false},
        {"a program name that is not ours",
         [](Homes& h) { h.earlier("hvn-configurator-automation", 60, "tests"); }, false},
    };
    for (const auto& c : cases) {
        Homes h;
        c.arrange(h);
        EXPECT_EQ(h.carry().has_value(), c.carried) << c.what;
    }
    // What was there stays there.
    Homes h;
    cases[1].arrange(h);
    (void)h.carry();
    EXPECT_EQ(Homes::text(h.to.data / "localstorage" / "x"), "kept");
    EXPECT_TRUE(fs::exists(h.data / "hvn-configurator" / "localstorage"));
}

} // namespace
} // namespace hvn
