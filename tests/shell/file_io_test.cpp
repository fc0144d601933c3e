// The platform layer's whole-file reading and writing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "shell/file_io.hpp"
#include "shell/random.hpp"
#include "support/test_support.hpp"

namespace hvn {
namespace {

namespace fs = std::filesystem;

std::string contents_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void put(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(FileRead, WholeFileUpToItsLimit) {
    test::TempDir dir;
    put(dir.path() / "ten", "0123456789");
    put(dir.path() / "empty", "");
    struct Case {
        const char* name;
        std::size_t limit;
        std::optional<std::string> want;
        int code;
    } cases[] = {
        {"ten", 10, "0123456789", 0},          {"ten", 100, "0123456789", 0},
        {"ten", 9, std::nullopt, EFBIG},       {"empty", 0, "", 0},
        {"missing", 10, std::nullopt, ENOENT},
    };
    for (const auto& c : cases) {
        auto r = read_file(dir.path() / c.name, c.limit);
        if (c.want) {
            ASSERT_TRUE(r) << c.name;
            EXPECT_EQ(*r, *c.want) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().code, c.code) << c.name;
        }
    }
    auto folder = read_file(dir.path(), 10);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().text(), "Is a directory");
    EXPECT_EQ(folder.error().os_text(), "Is a directory (os error 21)");
}

TEST(FileDurableWrite, CreatesTheFolderAndReplacesTheFileWhole) {
    test::TempDir dir;
    const auto path = dir.path() / "a" / "b" / "settings.json";
    ASSERT_TRUE(write_file_durably(path, "first"));
    ASSERT_TRUE(write_file_durably(path, "second"));
    EXPECT_EQ(contents_of(path), "second");
    EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"settings.json"});
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(
        st.st_mode & 0777, 0644 & ~[] {
            const mode_t m = ::umask(0);
            ::umask(m);
            return m;
        }());
}

TEST(FileDurableWrite, AFailureKeepsTheOldFile) {
    test::TempDir dir;
    const auto path = dir.path() / "state.json";
    put(path, "old");
    // A folder in the temporary's place refuses the write before anything is touched.
    fs::create_directory(dir.path() / "state.json.tmp");
    auto refused = write_file_durably(path, "new");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().step, FileError::Step::open);
    EXPECT_EQ(refused.error().code, EISDIR);
    EXPECT_EQ(contents_of(path), "old");

    // A file in the folder's place: the folder cannot be made.
    put(dir.path() / "plain", "x");
    auto no_folder = write_file_durably(dir.path() / "plain" / "f.json", "new");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().step, FileError::Step::folder);
    EXPECT_EQ(contents_of(dir.path() / "plain"), "x");
}

TEST(FileReplace, AFreshTemporaryKeepsOtherFilesAndTakesTheGivenMode) {
    test::TempDir dir;
    const auto path = dir.path() / "profile.hvn";
    put(path, "old");
    put(dir.path() / "profile.hvn.tmp", "the user's own file");
    ASSERT_TRUE(replace_file(path, "new", 0640));
    EXPECT_EQ(contents_of(path), "new");
    EXPECT_EQ(contents_of(dir.path() / "profile.hvn.tmp"), "the user's own file");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"profile.hvn", "profile.hvn.tmp"}));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    auto missing_folder = replace_file(dir.path() / "nope" / "x", "new");
    ASSERT_FALSE(missing_folder);
    EXPECT_EQ(missing_folder.error().step, FileError::Step::open);
    EXPECT_EQ(missing_folder.error().text(), "No such file or directory");
}

TEST(FileReplace, TheTemporariesAKilledWriterLeftAreRemovedAndNoOtherFile) {
    test::TempDir dir;
    const auto path = dir.path() / "profile.hvn";
    put(path, "old");
    // What killed writers left, and files that only look alike.
    const char* const stale[] = {"profile.hvn.incomplete-0123456789ab",
                                 "profile.hvn.incomplete-ffffffffffff"};
    const char* const kept[] = {
        "profile.hvn.incomplete-0123456789AB",  // not our digits
        "profile.hvn.incomplete-0123456789",    // too short
        "profile.hvn.incomplete-0123456789abc", // too long
        "other.hvn.incomplete-0123456789ab",    // another file's
        "profile.hvn.tmp",
        ".profile.hvn.0123456789ab",
    };
    for (const char* name : stale)
        put(dir.path() / name, "half a write");
    for (const char* name : kept)
        put(dir.path() / name, "the user's own file");
    // A temporary a live writer holds, a folder and a link of the same form.
    const auto held = dir.path() / "profile.hvn.incomplete-aaaaaaaaaaaa";
    put(held, "being written");
    const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    fs::create_directory(dir.path() / "profile.hvn.incomplete-bbbbbbbbbbbb");
    put(dir.path() / "target", "linked");
    fs::create_symlink("target", dir.path() / "profile.hvn.incomplete-cccccccccccc");

    ASSERT_TRUE(replace_file(path, "new"));
    ::close(fd);
    EXPECT_EQ(contents_of(path), "new");
    std::vector<std::string> expected = {"profile.hvn", "profile.hvn.incomplete-aaaaaaaaaaaa",
                                         "profile.hvn.incomplete-bbbbbbbbbbbb",
                                         "profile.hvn.incomplete-cccccccccccc", "target"};
    for (const char* name : kept)
        expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);
    for (const char* name : kept)
        EXPECT_EQ(contents_of(dir.path() / name), "the user's own file") << name;
    EXPECT_EQ(contents_of(held), "being written");

    // Once its writer let go, the next replace removes it too.
    ASSERT_TRUE(replace_file(path, "newer"));
    EXPECT_FALSE(fs::exists(held));
}

TEST(FileReplace, WritersOfOneFileAtOnceNeverShareATemporary) {
    test::TempDir dir;
    const auto path = dir.path() / "image.bin";
    std::vector<std::string> contents;
    for (int i = 0; i < 8; ++i)
        contents.push_back(std::string(300'000, static_cast<char>('a' + i)));
    for (int round = 0; round < 5; ++round) {
        std::vector<std::thread> writers;
        std::atomic<int> failed{0};
        for (const auto& c : contents)
            writers.emplace_back([&, c] {
                if (!replace_file(path, c))
                    ++failed;
            });
        for (auto& t : writers)
            t.join();
        EXPECT_EQ(failed.load(), 0);
        // One writer's whole content, nothing mixed, nothing left beside it.
        const std::string now = contents_of(path);
        EXPECT_NE(std::find(contents.begin(), contents.end(), now), contents.end());
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"image.bin"});
    }
}

TEST(FileWrite, InPlaceAndNewFiles) {
    test::TempDir dir;
    const auto path = dir.path() / "out.txt";
    ASSERT_TRUE(write_file_in_place(path, "a longer text"));
    ASSERT_TRUE(write_file_in_place(path, "short"));
    EXPECT_EQ(contents_of(path), "short");

    const auto fresh = dir.path() / "fresh.bin";
    ASSERT_TRUE(write_new_file(fresh, "x", 0600));
    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    auto again = write_new_file(fresh, "y", 0600);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, EEXIST);
    EXPECT_EQ(contents_of(fresh), "x");
}

TEST(RandomBytes, HexOfTheAskedLengthAndNeverTheSame) {
    const std::string a = random_hex(16);
    const std::string b = random_hex(16);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
    EXPECT_EQ(random_hex(0), "");
}

} // namespace
} // namespace hvn
