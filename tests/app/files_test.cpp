/*
 * Tests the save_file command at three levels. The pure rules for the suggested name and the
 * filter extensions are called directly; the command itself runs in a test app whose dialog stub
 * picks the path; and the cases that need a full disk, another user or a killed process run the
 * hvn-invoke driver through a shell. The driver tests pass requests and results through files in a
 * temporary folder. Together they hold the command to one promise: a failed save leaves the old
 * file as it was, and a finished one leaves no temporary behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/files.hpp"
#include "support/test_support.hpp"

namespace hvn {
namespace {

// The name is what follows the last slash or backslash, without control characters, characters
// such as : ? " * < > |, outer spaces and leading dots. "profiles/My: Profile?.hvn" becomes "My:
// Profile?.hvn" and then "My Profile.hvn". If nothing is left, as with "folder/", the name is
// "export".
TEST(SaveFile, DefaultNameRules) {
    // The bytes c2 85 are one control character in UTF-8 and go together, while the two-byte
    // letters of "Grüße" stay. That literal is split because the c of "ctl" would otherwise be
    // read as another hex digit of the escape.
    const std::pair<const char*, const char*> cases[] = {
        {"profiles/My: Profile?.hvn", "My Profile.hvn"},
        {"C:\\temp\\..\\x.txt", "x.txt"},
        {"folder/", "export"},
        {"...", "export"},
        {"  .env  ", "env"},
        {"", "export"},
        {"a\"b*c<d>e|f.json", "abcdef.json"},
        {"tab\there\x01.txt", "tabhere.txt"},
        {"c1\xc2\x85"
         "ctl.txt",
         "c1ctl.txt"},
        {"Grüße.hvn", "Grüße.hvn"},
        {"..hidden.tar.gz", "hidden.tar.gz"},
        {"name.", "name."},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(default_save_name(in), want) << in;
}

// Leading dots are dropped, then only 1 to 10 ASCII letters or digits pass, in their own case.
// "tar.gz" fails for its inner dot, "jsön" for its letter and "abcdefghijkl" for its 12
// characters, while the 10 of "abcdefghij" just fit.
TEST(SaveFile, FilterExtensionRules) {
    EXPECT_EQ(filter_extensions({".hvn", "json", "tar.gz", "", "abcdefghijkl", "jsön"}),
              (std::vector<std::string>{"hvn", "json"}));
    EXPECT_EQ(filter_extensions({"..TXT", "a1", "abcdefghij"}),
              (std::vector<std::string>{"TXT", "a1", "abcdefghij"}));
    EXPECT_TRUE(filter_extensions({}).empty());
}

json save_args(const std::string& contents, json extensions = json::array({"hvn"})) {
    return json{{"suggestedName", "profiles/My: Profile?.hvn"},
                {"filterName", "HVN profile"},
                {"extensions", extensions},
                {"contents", contents}};
}

// Binary mode keeps the bytes as they are. A missing file reads as an empty string, so an empty
// result doesn't prove that the file exists.
std::string read_all(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(SaveFile, WritesChosenPathAndLogsBytes) {
    test::TestApp t;
    test::LogCapture logs;
    const std::string path = (t.root() / "out.hvn").string();
    // Stands in for the user's choice in the dialog.
    t.dialogs->on_save = [&](const SaveDialogRequest&) { return std::optional<std::string>(path); };
    auto o = t.invoke("save_file", save_args("Grüße"));
    ASSERT_TRUE(o.ok) << o.value;
    EXPECT_EQ(o.value, path);
    EXPECT_EQ(read_all(path), "Grüße");
    ASSERT_EQ(t.dialogs->save_requests.size(), 1u);
    EXPECT_EQ(t.dialogs->save_requests[0].default_name, "My Profile.hvn");
    EXPECT_EQ(t.dialogs->save_requests[0].filter_name, "HVN profile");
    // The log counts bytes, not letters: "Grüße" has five letters, but ü and ß take two bytes
    // each, so 3 + 4 = 7.
    EXPECT_EQ(logs.lines("hvn_configurator_lib::files"),
              (std::vector<std::string>{"INFO Saved " + path + " (7 bytes)"}));

    // An existing file is replaced by the new content.
    auto again = t.invoke("save_file", save_args("x"));
    ASSERT_TRUE(again.ok);
    // One byte after seven: anything left of the longer text would show here.
    EXPECT_EQ(read_all(path), "x");
}

TEST(SaveFile, CancelAnswersNullAndLogsNothing) {
    test::TestApp t;
    test::LogCapture logs;
    // No on_save is set, so the stub answers as if the user had cancelled. Both extensions break
    // the filter rules, which leaves the dialog an empty list.
    auto o = t.invoke("save_file", save_args("x", json::array({"", "tar.gz"})));
    ASSERT_TRUE(o.ok);
    EXPECT_TRUE(o.value.is_null());
    ASSERT_EQ(t.dialogs->save_requests.size(), 1u);
    EXPECT_TRUE(t.dialogs->save_requests[0].extensions.empty()); // no filter at all
    EXPECT_TRUE(logs.lines("hvn_configurator_lib::files").empty());
}

TEST(SaveFile, SizeLimitIsCheckedBeforeTheDialog) {
    test::TestApp t;
    const std::string path = (t.root() / "big.txt").string();
    t.dialogs->on_save = [&](const SaveDialogRequest&) { return std::optional<std::string>(path); };
    // The limit itself is still allowed; one byte more is refused.
    auto exact = t.invoke("save_file", save_args(std::string(max_save_bytes, 'a')));
    ASSERT_TRUE(exact.ok);
    EXPECT_EQ(std::filesystem::file_size(path), max_save_bytes);
    auto over = t.invoke("save_file", save_args(std::string(max_save_bytes + 1, 'a')));
    EXPECT_FALSE(over.ok);
    EXPECT_EQ(over.value, "Could not save the file: it is larger than 10 MB");
    // Still the one request of the first save: the refused one never got as far as the dialog.
    EXPECT_EQ(t.dialogs->save_requests.size(), 1u);
}

TEST(SaveFile, FailuresAnswerTheirTexts) {
    test::TestApp t;
    test::LogCapture logs;
    // The parent folder doesn't exist, and the save doesn't create it.
    const std::string missing = (t.root() / "no-such-folder" / "x.hvn").string();
    t.dialogs->on_save = [&](const SaveDialogRequest&) {
        return std::optional<std::string>(missing);
    };
    auto o = t.invoke("save_file", save_args("x"));
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.value, "Could not save the file: No such file or directory");
    // The log names the path, while the answer gives only the reason.
    EXPECT_EQ(logs.lines("hvn_configurator_lib::files"),
              (std::vector<std::string>{"ERROR Could not save " + missing +
                                        ": No such file or directory"}));

    t.dialogs->on_save = [](const SaveDialogRequest&) -> Result<std::optional<std::string>> {
        return err(std::string("the chosen location is not a file path: sftp://x/y"));
    };
    auto uri = t.invoke("save_file", save_args("x"));
    EXPECT_EQ(uri.value,
              "Could not save the file: the chosen location is not a file path: sftp://x/y");

    t.dialogs->on_save = [](const SaveDialogRequest&) -> Result<std::optional<std::string>> {
        // An exception from the dialog must come back as an ordinary failed answer with the same
        // opening words as a returned error.
        throw std::runtime_error("dialog crashed");
    };
    auto crashed = t.invoke("save_file", save_args("x"));
    EXPECT_EQ(crashed.value, "Could not save the file: dialog crashed");

    // A wrong element is reported under the name of the whole argument, extensions.
    auto bad = t.invoke("save_file", json{{"suggestedName", "a"},
                                          {"filterName", "b"},
                                          {"extensions", json::array({1})},
                                          {"contents", ""}});
    EXPECT_EQ(bad.value, "invalid args `extensions` for command `save_file`: invalid type: "
                         "integer `1`, expected a string");
}

TEST(SaveFile, KeepsTheModeAndReplacesTheFileALinkPointsTo) {
    test::TempDir dir;
    const auto real = dir.path() / "real.hvn";
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // mode is set.
    std::ofstream(real) << "old";
    ::chmod(real.c_str(), 0600);
    const auto link = dir.path() / "link.hvn";
    // The relative target is resolved from the link's own folder, not from the working directory.
    std::filesystem::create_symlink("real.hvn", link);
    test::TestApp t;
    t.dialogs->on_save = [&](const SaveDialogRequest&) {
        return std::optional<std::string>(link.string());
    };
    auto o = t.invoke("save_file", save_args("new"));
    ASSERT_TRUE(o.ok) << o.value;
    // The answer is the path that was chosen, not the file behind the link.
    EXPECT_EQ(o.value, link.string());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_all(real.string()), "new");
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    // The mask drops the file-type bits and keeps the permissions. 0600 must survive even if the
    // content arrives in a newly created file.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"link.hvn", "real.hvn"})); // no temporary left
}

// The search goes on behind the inserted text, so a replacement that contains the searched text
// doesn't loop: "a" to "aa" turns "aba" into "aabaa". The searched text must not be empty, or the
// loop wouldn't end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The headless driver saving `new_bytes` bytes over a 40,000-byte file in the folder {fs}, in
// the shell command `setup`: {old} writes the old file, {run} runs the driver, {check} notes what
// the folder holds afterwards.
struct SaveRun {
    // The error text as it is, or the successful value as JSON, so a path comes with its quotes.
    std::string answer;
    // Set only when the file afterwards equals the old one byte for byte.
    bool old_file_kept = false;
    // One name per line, hidden files included, so a forgotten temporary would show.
    std::string listing;
    std::string contents;
};

// Builds one shell script from the pieces, runs it and reads the results from files outside {fs}.
// That matters when the setup mounts a file system there: it is gone once its namespace ends, so
// the script itself must note what it held.
SaveRun save_over_old_file(const std::string& setup, std::size_t new_bytes) {
    test::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string d = dir.path().string();
    // The data and cache folders are opened to everyone below because one test runs the driver as
    // another user.
    for (const char* sub : {"fs", "data", "cache"})
        std::filesystem::create_directory(dir.path() / sub);
    ::chmod((dir.path() / "data").c_str(), 0777);
    ::chmod((dir.path() / "cache").c_str(), 0777);
    std::ofstream(dir.path() / "in.txt")
        << json{{"id", 1}, {"cmd", "save_file"}, {"args", save_args(std::string(new_bytes, 'n'))}}
               .dump()
        << "\n";
    // The shell opens the input and output files, so the driver needs no rights of its own to
    // them.
    const std::string run = "env HVN_INVOKE_SAVE_PATH=" + d + "/fs/profile.hvn XDG_DATA_HOME=" + d +
                            "/data XDG_CACHE_HOME=" + d + "/cache " + HVN_BINARY_DIR +
                            "/hvn-invoke < " + d + "/in.txt > " + d + "/out.txt";
    // Random bytes make a partly overwritten file easy to tell from the copy, which is kept
    // outside {fs}.
    const std::string old =
        "head -c 40000 /dev/urandom > {fs}/profile.hvn; cp {fs}/profile.hvn " + d + "/old.hvn; ";
    const std::string check = "if cmp -s {fs}/profile.hvn " + d + "/old.hvn; then touch " + d +
                              "/kept; fi; ls -A {fs} > " + d + "/ls.txt; cat {fs}/profile.hvn > " +
                              d + "/contents.txt";
    // {fs} has to be filled in last, since the texts put in for {old} and {check} contain it
    // themselves.
    std::string script = replace_all(replace_all(setup, "{old}", old), "{run}", run);
    script = replace_all(replace_all(script, "{check}", check), "{fs}", d + "/fs");
    SaveRun out;
    // The script is wrapped in single quotes, so no piece of it may contain one; the setups use
    // double quotes. The status checked is that of the script's last command, not the driver's.
    EXPECT_EQ(std::system(("sh -c '" + script + "'").c_str()), 0) << script;
    std::istringstream lines(read_all(d + "/out.txt"));
    for (std::string line; std::getline(lines, line);) {
        const json j = json::parse(line);
        // Output lines without an id aren't answers and are passed over.
        if (j.contains("id"))
            out.answer = j.contains("err") ? j["err"].get<std::string>() : j["ok"].dump();
    }
    out.old_file_kept = std::filesystem::exists(dir.path() / "kept");
    out.listing = read_all(d + "/ls.txt");
    out.contents = read_all(d + "/contents.txt");
    return out;
}

TEST(SaveFile, AFullOrReadOnlyFileSystemKeepsTheOldFileByteForByte) {
    // A 64 KiB file system of the test's own, in a private mount namespace.
    const std::string small_fs =
        "unshare -Urm sh -c \"mount -t tmpfs -o size=64k tmpfs {fs}; {old}";
    // The file system holds 65,536 bytes and the old file takes 40,000 of them, so 65,536 new
    // bytes can't be finished beside it.
    const auto full = save_over_old_file(small_fs + "{run}; {check}\"", 65'536);
    EXPECT_EQ(full.answer, "Could not save the file: No space left on device");
    EXPECT_TRUE(full.old_file_kept);
    EXPECT_EQ(full.listing, "profile.hvn\n"); // the temporary is gone

    // Ten bytes would fit, so only the read-only mount can stop this save. The old file is written
    // before the remount.
    const auto read_only =
        save_over_old_file(small_fs + "mount -o remount,ro {fs}; {run}; {check}\"", 10);
    EXPECT_EQ(read_only.answer, "Could not save the file: Read-only file system");
    EXPECT_TRUE(read_only.old_file_kept);
    EXPECT_EQ(read_only.listing, "profile.hvn\n");
}

TEST(SaveFile, AFolderThatTakesNoNewFileIsWrittenInPlace) {
    // The folder refuses new names but the file is writable: by its mode for an ordinary user;
    // the super-user ignores modes, so the driver then runs as nobody.
    const bool root = ::geteuid() == 0;
    const std::string as_user = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    // The folder and the file both go to the user the driver runs as, so the modes set next are
    // judged for their owner.
    const std::string own = root ? "chown 65534:65534 {fs} {fs}/profile.hvn; " : "";
    // The old file must be made before the folder is closed to new names. The last chmod opens it
    // again so that it can be cleaned up.
    const auto saved =
        save_over_old_file("{old}chmod 0666 {fs}/profile.hvn; " + own + "chmod 0555 {fs}; " +
                               as_user + "{run}; {check}; chmod 0755 {fs}",
                           10);
    EXPECT_TRUE(saved.answer.ends_with("/fs/profile.hvn\"")) << saved.answer;
    // Ten bytes replace 40,000 in the same file, so the rest must be cut off as well.
    EXPECT_EQ(saved.contents, "nnnnnnnnnn");
    EXPECT_EQ(saved.listing, "profile.hvn\n");
}

TEST(SaveFile, ASaveKilledMidWriteLeavesARecognisableTemporaryThatTheNextSaveRemoves) {
    test::TempDir dir;
    const std::string d = dir.path().string();
    for (const char* sub : {"fs", "data", "cache"})
        std::filesystem::create_directory(dir.path() / sub);
    const auto target = dir.path() / "fs" / "profile.hvn";
    std::ofstream(target) << "old";
    // 4 << 20 is 4,194,304 bytes: below the command's own size limit but well above the 1 MiB the
    // first run may write.
    std::ofstream(dir.path() / "in.txt")
        << json{{"id", 1}, {"cmd", "save_file"}, {"args", save_args(std::string(4 << 20, 'n'))}}
               .dump()
        << "\n";
    // The same command runs twice, first under the limit and then without it, so only the limit
    // can explain the difference.
    const std::string run = "env HVN_INVOKE_SAVE_PATH=" + target.string() + " XDG_DATA_HOME=" + d +
                            "/data XDG_CACHE_HOME=" + d + "/cache " + HVN_BINARY_DIR +
                            "/hvn-invoke < " + d + "/in.txt > " + d + "/out.txt";
    // A file-size limit of 1 MiB kills the driver (SIGXFSZ) in the middle of writing 4 MiB.
    (void)std::system(("prlimit --fsize=1048576 --core=0 sh -c '" + run + "'").c_str());
    EXPECT_EQ(read_all(d + "/out.txt").find("\"id\":1"), std::string::npos); // never answered
    // The new content goes to a temporary first, so the kill doesn't touch the target.
    EXPECT_EQ(read_all(target.string()), "old");
    // Collects everything in the folder but the target: what the killed run left behind.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "fs"))
        if (e.path() != target)
            left.push_back(e.path().filename().string());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with("profile.hvn.incomplete-")) << left[0];

    // The second run starts with the leftover still in place.
    ASSERT_EQ(std::system(run.c_str()), 0);
    EXPECT_NE(read_all(d + "/out.txt").find(target.string()), std::string::npos);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "fs"))
        names.push_back(e.path().filename().string());
    // Only the target remains, so this save removed the earlier leftover as well as its own
    // temporary.
    EXPECT_EQ(names, std::vector<std::string>{"profile.hvn"});
    EXPECT_EQ(std::filesystem::file_size(target), std::size_t{4} << 20);
}

} // namespace
} // namespace hvn
