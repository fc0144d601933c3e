// Where the page's storage lives, and the carrying over of what an earlier version left in a
// folder named after one of our programs.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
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
    std::optional<CarriedOver> carry(const RenamePath& rename = rename_path,
                                     const RemovePath& remove = remove_path) {
        return carry_over_webview_storage(to, data, cache, earlier_program_names, rename, remove);
    }
    // What a web view makes by itself when it starts on folders that hold nothing.
    void web_view_started() const {
        put(to.data / "storage" / "salt", "new salt");
        put(to.data / "mediakeys" / "v1" / "salt", "new salt");
        put(to.cache / "hsts-storage.sqlite", "new");
        put(to.cache / "CacheStorage" / "salt", "new salt");
    }
    // A rename that fails with `code` whenever it would move an earlier folder out of its home
    // folder, `times` times (a rename within one folder never crosses a file system).
    RenamePath refusing(int code, int times = 1000) {
        return [this, code, times](const fs::path& from, const fs::path& dest) mutable {
            if (from.parent_path() != data && from.parent_path() != cache)
                return rename_path(from, dest);
            if (dest.parent_path() == from.parent_path())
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

TEST(WebViewStorage, AnEarlierLinkThatLeadsNowhereIsSkippedAndSaidSo) {
    struct Case {
        const char* what;
        const char* target; // of the link data/hvn-configurator
        std::string why;
    };
    const Case cases[] = {
        {"a link to nothing", "elsewhere", "it is a link to elsewhere, which does not exist"},
        {"a link to itself", "hvn-configurator", "its links lead round in a loop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Homes h;
        fs::create_directories(h.data);
        fs::create_directory_symlink(c.target, h.data / "hvn-configurator");
        const std::string skipped = "WARN Did not carry the page's stored data over from " +
                                    (h.data / "hvn-configurator").string() + ": " + c.why;
        test::LogCapture logs;
        EXPECT_FALSE(h.carry());
        EXPECT_EQ(logs.lines("hvn_shell::webview"), std::vector<std::string>{skipped});
        EXPECT_TRUE(fs::is_symlink(h.data / "hvn-configurator"));

        // Beside a folder that is carried over, said as well.
        h.earlier("hvn-duziro-configurator", 60, "carried");
        test::LogCapture beside;
        ASSERT_TRUE(h.carry());
        EXPECT_EQ(h.stored(), "carried");
        const auto lines = beside.lines("hvn_shell::webview");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], skipped);
        EXPECT_TRUE(lines[1].starts_with("INFO Carried the page's stored data over from "))
            << lines[1];
        EXPECT_TRUE(fs::is_symlink(h.data / "hvn-configurator"));
    }
}

// The names in `folder` holding `mark`.
std::vector<std::string> marked_in(const fs::path& folder, const std::string& mark) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().find(mark) != std::string::npos)
            names.push_back(it->path().filename().string());
    return names;
}

// Everything under `folder` with its contents, as text: "<relative name>=<content>" for files.
std::string tree_of(const fs::path& folder) {
    std::vector<std::string> items;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        items.push_back(fs::relative(e.path(), folder).string() +
                        (e.is_regular_file() ? "=" + Homes::text(e.path()) : "/"));
    std::sort(items.begin(), items.end());
    std::string text;
    for (const auto& item : items)
        text += item + "\n";
    return text;
}

// A start copying across file systems is killed at its N-th removal, for every N of a whole
// carry-over; the next start finishes what the killed one had marked as carried over, and an
// earlier folder it had not marked stays where it is, whole.
TEST(WebViewStorage, AStartKilledWhileRemovingIsFinishedByTheNextOne) {
    int finished_remainders = 0;
    bool ran_through = false;
    for (int n = 1; !ran_through && n <= 200; ++n) {
        SCOPED_TRACE("killed at removal " + std::to_string(n));
        Homes h;
        h.earlier("hvn-configurator", 3600, "older");
        h.earlier("hvn-duziro-configurator", 60, "newer");
        h.web_view_started();
        const std::string older_data = tree_of(h.data / "hvn-configurator");
        const std::string older_cache = tree_of(h.cache / "hvn-configurator");
        const std::string newer_cache = tree_of(h.cache / "hvn-duziro-configurator");

        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int removals = 0;
            (void)h.carry(h.refusing(EXDEV), [&](const fs::path& path) {
                if (++removals == n)
                    ::raise(SIGKILL);
                return remove_path(path);
            });
            std::_Exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0);
            ran_through = true; // fewer than n removals: the whole carry-over ran
        } else {
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        }
        const bool remainder = !marked_in(h.data, carried_over_mark).empty() ||
                               !marked_in(h.cache, carried_over_mark).empty();

        test::LogCapture logs;
        (void)h.carry(h.refusing(EXDEV));
        EXPECT_EQ(h.stored(), "newer");
        EXPECT_EQ(marked_in(h.data, carried_over_mark), std::vector<std::string>{});
        EXPECT_EQ(marked_in(h.cache, carried_over_mark), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(h.data / "hvn-duziro-configurator"));
        // The caches were carried whole, or (the data being in place before they were) are
        // where they were, whole.
        if (fs::exists(h.cache / "hvn-duziro-configurator"))
            EXPECT_EQ(tree_of(h.cache / "hvn-duziro-configurator"), newer_cache);
        else
            EXPECT_EQ(tree_of(h.to.cache), newer_cache);
        EXPECT_EQ(tree_of(h.data / "hvn-configurator"), older_data);
        EXPECT_EQ(tree_of(h.cache / "hvn-configurator"), older_cache);
        EXPECT_EQ(entries(h.to.data.parent_path()), 1); // nothing beside the storage
        if (remainder) {
            ++finished_remainders;
            bool said = false;
            for (const auto& line : logs.lines("hvn_shell::webview"))
                said = said || (line.starts_with("INFO Removed ") &&
                                line.ends_with(", the rest of a folder carried over at an "
                                               "earlier start"));
            EXPECT_TRUE(said);
        }
    }
    EXPECT_TRUE(ran_through);
    EXPECT_GT(finished_remainders, 3); // kills inside the removal of both earlier folders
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
