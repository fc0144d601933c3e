/*
 * Drives the `save_file` command from its arguments to the bytes on disk, and checks the two
 * helpers that clean the suggested name and the filter extensions. The command tests start a
 * TestApp whose dialog double records each request and answers through `on_save`, so a test picks
 * the path, an error or an exception. The answer, the recorded request, the file and the log lines
 * are then compared with exact texts.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/files.hpp"
#include "support/test_support.hpp"

namespace hvn {
namespace {

// Both slash kinds end a folder part, so `C:\temp\..\x.txt` gives `x.txt`. Reserved and control
// characters are dropped, leading dots and outer blanks trimmed, and a name with nothing left
// becomes `export`. A trailing dot stays when there is text before it.
TEST(SaveFile, DefaultNameRules) {
    // The C1 control case is split into two literals because a hex escape takes all hex digits
    // that follow: the `c` of `ctl` would otherwise join `\x85`.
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

// Leading dots go first, then an entry must be short ASCII letters or digits: ten characters pass,
// twelve don't. Unfit entries are dropped without an error, and case is kept.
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

// Binary mode keeps the bytes as written. A file that can't be opened reads as an empty string, so
// compare with non-empty contents.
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
    t.dialogs->on_save = [&](const SaveDialogRequest&) { return std::optional<std::string>(path); };
    auto o = t.invoke("save_file", save_args("Grüße"));
    ASSERT_TRUE(o.ok) << o.value;
    EXPECT_EQ(o.value, path);
    EXPECT_EQ(read_all(path), "Grüße");
    ASSERT_EQ(t.dialogs->save_requests.size(), 1u);
    EXPECT_EQ(t.dialogs->save_requests[0].default_name, "My Profile.hvn");
    EXPECT_EQ(t.dialogs->save_requests[0].filter_name, "HVN profile");
    // The log counts bytes, not characters: in UTF-8 `ü` and `ß` take two each, so `Grüße` is
    // 1+1+2+2+1 = 7.
    EXPECT_EQ(logs.lines("hvn_configurator_lib::files"),
              (std::vector<std::string>{"INFO Saved " + path + " (7 bytes)"}));

    // An existing file is emptied and overwritten in place.
    auto again = t.invoke("save_file", save_args("x"));
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(read_all(path), "x");
}

// No `on_save` is set, and the double then answers as if the user had cancelled. That is a success
// with a null value, not an error.
TEST(SaveFile, CancelAnswersNullAndLogsNothing) {
    test::TestApp t;
    test::LogCapture logs;
    auto o = t.invoke("save_file", save_args("x", json::array({"", "tar.gz"})));
    ASSERT_TRUE(o.ok);
    EXPECT_TRUE(o.value.is_null());
    ASSERT_EQ(t.dialogs->save_requests.size(), 1u);
    EXPECT_TRUE(t.dialogs->save_requests[0].extensions.empty()); // no filter at all
    EXPECT_TRUE(logs.lines("hvn_configurator_lib::files").empty());
}

// The limit itself is still accepted; one byte more is refused. The request count stays at 1 after
// both calls, which proves that the refused one never opened a dialog.
TEST(SaveFile, SizeLimitIsCheckedBeforeTheDialog) {
    test::TestApp t;
    const std::string path = (t.root() / "big.txt").string();
    t.dialogs->on_save = [&](const SaveDialogRequest&) { return std::optional<std::string>(path); };
    auto exact = t.invoke("save_file", save_args(std::string(max_save_bytes, 'a')));
    ASSERT_TRUE(exact.ok);
    EXPECT_EQ(std::filesystem::file_size(path), max_save_bytes);
    auto over = t.invoke("save_file", save_args(std::string(max_save_bytes + 1, 'a')));
    EXPECT_FALSE(over.ok);
    EXPECT_EQ(over.value, "Could not save the file: it is larger than 10 MB");
    EXPECT_EQ(t.dialogs->save_requests.size(), 1u);
}

TEST(SaveFile, FailuresAnswerTheirTexts) {
    test::TestApp t;
    test::LogCapture logs;
    const std::string missing = (t.root() / "no-such-folder" / "x.hvn").string();
    t.dialogs->on_save = [&](const SaveDialogRequest&) {
        return std::optional<std::string>(missing);
    };
    auto o = t.invoke("save_file", save_args("x"));
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.value, "Could not save the file: No such file or directory");
    // The answer leaves the path out, while the log line names it.
    EXPECT_EQ(logs.lines("hvn_configurator_lib::files"),
              (std::vector<std::string>{"ERROR Could not save " + missing +
                                        ": No such file or directory"}));

    t.dialogs->on_save = [](const SaveDialogRequest&) -> Result<std::optional<std::string>> {
        return err(std::string("the chosen location is not a file path: sftp://x/y"));
    };
    auto uri = t.invoke("save_file", save_args("x"));
    EXPECT_EQ(uri.value,
              "Could not save the file: the chosen location is not a file path: sftp://x/y");

    // An exception from the dialog must come back as an ordinary failed answer with the same
    // prefix.
    t.dialogs->on_save = [](const SaveDialogRequest&) -> Result<std::optional<std::string>> {
        throw std::runtime_error("dialog crashed");
    };
    auto crashed = t.invoke("save_file", save_args("x"));
    EXPECT_EQ(crashed.value, "Could not save the file: dialog crashed");

    // The throwing dialog is still installed, so this text also shows that arguments are decoded
    // before the dialog is reached.
    auto bad = t.invoke("save_file", json{{"suggestedName", "a"},
                                          {"filterName", "b"},
                                          {"extensions", json::array({1})},
                                          {"contents", ""}});
    EXPECT_EQ(bad.value, "invalid args `extensions` for command `save_file`: invalid type: "
                         "integer `1`, expected a string");
}

} // namespace
} // namespace hvn
