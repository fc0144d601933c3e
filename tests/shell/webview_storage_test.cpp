// Where the page's storage lives, and the carrying over of what an earlier version left in a
// folder named after one of our programs.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <sched.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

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
    std::optional<CarriedOver> carry(const RenamePath& rename = rename_path) {
        return carry_over_webview_storage(to, data, cache, earlier_program_names, rename);
    }
    // What a web view makes by itself when it starts on folders that hold nothing.
    void web_view_started() const {
        put(to.data / "storage" / "salt", "new salt");
        put(to.data / "mediakeys" / "v1" / "salt", "new salt");
        put(to.cache / "hsts-storage.sqlite", "new");
        put(to.cache / "CacheStorage" / "salt", "new salt");
    }
    // A rename that fails with `code` whenever it would move an earlier folder, `times` times.
    RenamePath refusing(int code, int times = 1000) {
        return [this, code, times](const fs::path& from, const fs::path& dest) mutable {
            if (from.parent_path() != data && from.parent_path() != cache)
                return rename_path(from, dest);
            if (times-- <= 0)
                return rename_path(from, dest);
            return std::error_code(code, std::generic_category());
        };
    }
    std::string stored() const { return text(to.data / "localstorage" / local_file); }
    static constexpr const char* local_file = "hvn_localhost_0.localstorage";
};

// How many names the folder holds.
std::ptrdiff_t entries(const fs::path& dir) {
    return std::distance(fs::directory_iterator(dir), fs::directory_iterator());
}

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
        {"a link to nothing under an earlier name",
         [](Homes& h) {
             fs::create_directories(h.data);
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

TEST(WebViewStorage, ACarryOverThatFailedIsTriedAgainUntilThePageHasStoredData) {
    Homes h;
    h.earlier("hvn-configurator", 60, "from the build");
    const fs::path earlier = h.data / "hvn-configurator";
    test::LogCapture logs;
    EXPECT_FALSE(h.carry(h.refusing(EPERM)));
    EXPECT_EQ(Homes::text(earlier / "localstorage" / Homes::local_file), "from the build");
    EXPECT_EQ(logs.lines("hvn_shell::webview"),
              std::vector<std::string>{"WARN Could not carry the page's stored data over from " +
                                       earlier.string() + " to " + h.to.data.string() +
                                       ": Operation not permitted; the next start tries again"});

    // The web view started on empty folders; at the next start the rename works.
    h.web_view_started();
    auto carried = h.carry();
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried->name, "hvn-configurator");
    EXPECT_EQ(h.stored(), "from the build");
    EXPECT_EQ(Homes::text(h.to.data / "storage" / "salt"), "salt");
    EXPECT_FALSE(fs::exists(h.to.data / "mediakeys"));
    EXPECT_EQ(Homes::text(h.to.cache / "WebKitCache" / "Version 17" / "entry"), "from the build");
    EXPECT_FALSE(fs::exists(h.to.cache / "hsts-storage.sqlite"));
    EXPECT_FALSE(fs::exists(earlier));
    EXPECT_FALSE(fs::exists(h.cache / "hvn-configurator"));
    EXPECT_EQ(entries(h.to.data.parent_path()), 1); // the storage folder alone
    EXPECT_TRUE(logs.lines("hvn_shell::webview").back().starts_with("INFO Carried"));

    // What the page stored after a failed carry-over is kept; the earlier folder stays.
    Homes g;
    g.earlier("hvn-configurator", 60, "from the build");
    EXPECT_FALSE(g.carry(g.refusing(EPERM)));
    g.web_view_started();
    Homes::put(g.to.data / "localstorage" / Homes::local_file, "stored since");
    test::LogCapture kept;
    EXPECT_FALSE(g.carry());
    EXPECT_FALSE(g.carry());
    EXPECT_EQ(g.stored(), "stored since");
    EXPECT_EQ(Homes::text(g.data / "hvn-configurator" / "localstorage" / Homes::local_file),
              "from the build");
    const std::string line = "INFO Kept the page's stored data in " + g.to.data.string() + "; " +
                             (g.data / "hvn-configurator").string() + " was left where it is";
    EXPECT_EQ(kept.lines("hvn_shell::webview"), (std::vector<std::string>{line, line}));
}

TEST(WebViewStorage, AcrossFileSystemsTheFolderIsCopiedAndThenRemoved) {
    Homes h;
    h.earlier("hvn-configurator", 60, "from the build");
    const fs::path earlier = h.data / "hvn-configurator";
    ::chmod((earlier / "localstorage" / Homes::local_file).c_str(), 0600);
    fs::create_symlink("salt", earlier / "storage" / "link");
    // A start killed while it copied left a part of a copy.
    Homes::put(h.to.data.parent_path() / "webview.incomplete-0123456789ab" / "half", "x");
    h.web_view_started();
    test::LogCapture logs;
    auto carried = h.carry(h.refusing(EXDEV));
    ASSERT_TRUE(carried);
    EXPECT_EQ(h.stored(), "from the build");
    struct stat st {};
    ASSERT_EQ(::stat((h.to.data / "localstorage" / Homes::local_file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fs::read_symlink(h.to.data / "storage" / "link"), "salt");
    EXPECT_FALSE(fs::exists(h.to.data / "mediakeys"));
    EXPECT_EQ(Homes::text(h.to.cache / "WebKitCache" / "Version 17" / "entry"), "from the build");
    EXPECT_FALSE(fs::exists(earlier));
    EXPECT_FALSE(fs::exists(h.cache / "hvn-configurator"));
    EXPECT_EQ(entries(h.to.data.parent_path()), 1); // no part of a copy beside the storage
    EXPECT_EQ(entries(h.to.cache.parent_path()), 1);
    const auto lines = logs.lines("hvn_shell::webview");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("INFO Carried the page's stored data over from " +
                                     earlier.string() + " (last used "))
        << lines[0];
    EXPECT_TRUE(
        lines[0].ends_with(" UTC) to " + h.to.data.string() + ", copied across file systems"))
        << lines[0];

    // A copy that cannot be made leaves the earlier folder as it was and nothing beside the new
    // one; the next start tries again.
    Homes g;
    g.earlier("hvn-configurator", 60, "from the build");
    ASSERT_EQ(::mkfifo((g.data / "hvn-configurator" / "storage" / "fifo").c_str(), 0600), 0);
    test::LogCapture failed;
    EXPECT_FALSE(g.carry(g.refusing(EXDEV)));
    EXPECT_EQ(Homes::text(g.data / "hvn-configurator" / "localstorage" / Homes::local_file),
              "from the build");
    EXPECT_TRUE(fs::is_fifo(g.data / "hvn-configurator" / "storage" / "fifo"));
    EXPECT_EQ(entries(g.to.data.parent_path()), 0);
    const auto warned = failed.lines("hvn_shell::webview");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_TRUE(warned[0].starts_with("WARN Could not carry the page's stored data over from "))
        << warned[0];
    EXPECT_TRUE(warned[0].ends_with("; the next start tries again")) << warned[0];
    ASSERT_TRUE(g.carry());
    EXPECT_EQ(g.stored(), "from the build");
}

TEST(WebViewStorage, AnEarlierFolderBehindALinkIsCarriedAsTheLink) {
    Homes h;
    const fs::path elsewhere = h.dir.path() / "elsewhere";
    Homes::put(elsewhere / "localstorage" / Homes::local_file, "behind a link");
    fs::create_directories(h.data);
    fs::create_directory_symlink("../elsewhere", h.data / "hvn-configurator");
    h.web_view_started();
    test::LogCapture logs;
    auto carried = h.carry();
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried->name, "hvn-configurator");
    ASSERT_TRUE(fs::is_symlink(h.to.data));
    EXPECT_EQ(fs::read_symlink(h.to.data), elsewhere);
    EXPECT_EQ(h.stored(), "behind a link");
    EXPECT_FALSE(fs::exists(fs::symlink_status(h.data / "hvn-configurator")));
    const auto lines = logs.lines("hvn_shell::webview");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(
        lines[0].ends_with(" to " + h.to.data.string() + ", as a link to " + elsewhere.string()))
        << lines[0];

    // The data is in place through the link: nothing is carried again, nothing is removed.
    fs::create_directory_symlink("../elsewhere", h.data / "hvn-configurator");
    EXPECT_FALSE(h.carry());
    EXPECT_EQ(h.stored(), "behind a link");
    EXPECT_TRUE(fs::is_symlink(h.to.data));
}

// On a file system of the test's own (a memory one, in a mount namespace of one thread): the
// real rename fails across it, and a link into it is carried as the link. Where no mount is
// allowed, skipped.
TEST(WebViewStorage, ARealFileSystemBoundaryIsCrossedByACopyAndALink) {
    Homes h;
    Homes g;
    const fs::path other = h.dir.path() / "other";
    fs::create_directories(other);
    std::string skipped;
    std::string through_link;
    std::thread([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", other.c_str(), "tmpfs", 0, "size=4m") != 0) {
            skipped = std::string("no file system of the test's own: ") + std::strerror(errno);
            return;
        }
        Homes::put(other / "hvn-configurator" / "localstorage" / Homes::local_file, "on tmpfs");
        test::LogCapture logs;
        auto carried = carry_over_webview_storage(h.to, other, h.cache, earlier_program_names);
        EXPECT_TRUE(carried);
        EXPECT_FALSE(fs::exists(other / "hvn-configurator"));
        const auto lines = logs.lines("hvn_shell::webview");
        EXPECT_EQ(lines.size(), 1u);
        EXPECT_TRUE(!lines.empty() && lines[0].ends_with(", copied across file systems"));

        Homes::put(other / "elsewhere" / "localstorage" / Homes::local_file, "linked on tmpfs");
        fs::create_directories(g.data);
        fs::create_directory_symlink(other / "elsewhere", g.data / "hvn-configurator");
        EXPECT_TRUE(g.carry());
        through_link = g.stored();
        ::umount2(other.c_str(), MNT_DETACH);
    }).join();
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
    EXPECT_EQ(h.stored(), "on tmpfs");
    EXPECT_EQ(through_link, "linked on tmpfs");
    EXPECT_EQ(fs::read_symlink(g.to.data), other / "elsewhere");
}

} // namespace
} // namespace hvn
