// USB access on Linux over fixture trees: the rule text and its state, the probe of the pedal's
// nodes, and the installer through a stand-in pkexec found on PATH.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/test_support.hpp"
#include "usb/usb_access.hpp"

namespace hvn {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::TempDir;
using test::TestApp;

// Creates the parent folders, so a fixture can name a deep path directly. Binary mode keeps CRLF
// and invalid UTF-8 exactly as given, and truncation makes a second call replace the first text.
void put_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A missing file reads as an empty string, so a test that must tell missing from empty asks
// fs::exists first.
std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The owner's execute bit is what lets the script be started by name from PATH. An existing link
// at this path would be written through to its target, so remove a link before replacing it.
void write_script(const fs::path& path, const std::string& body) {
    put_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

const std::string rule(udev_rule_text);

// The search goes on behind the inserted text, because `to` may contain `from`: turning a line
// feed into blanks plus CRLF would otherwise find its own line feed again and never end. `from`
// must not be empty.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

TEST(UdevRule, TextMatchesTheShippedRuleFileByteForByte) {
    EXPECT_EQ(rule, file_text(fs::path(HVN_SOURCE_DIR) / "tests/data/usb/70-hvn-duziro.rules"));
    EXPECT_EQ(std::count(rule.begin(), rule.end(), '\n'), 10);
    // The here-documents that carry the rule need this last line feed, or their end marker would
    // not stand on a line of its own.
    EXPECT_EQ(rule.back(), '\n');
    EXPECT_EQ(udev_rule_file_name, "70-hvn-duziro.rules");
}

// In both path fields nullopt means that no file is written, while an empty string writes an empty
// file. The two differ: no file gives none, an empty one gives outdated.
struct RuleCase {
    const char* name;
    std::optional<std::string> etc;
    std::optional<std::string> usr_lib;
    RuleState expected;
};

TEST(UdevRule, StateTable) {
    // Gives each line two blanks, a tab and a carriage return, then adds three blank lines at the
    // end. None of this may count as a difference from the rule.
    const std::string crlf_blanks = replaced(rule, "\n", "  \t\r\n") + "\r\n\n  \n";
    const std::string extra = rule + "# one more comment\n";
    const std::string leading = " " + rule;
    // Starting at size - 2 steps over the final line feed, so the search finds the one before it.
    // For "a\nb\n" it starts at 2, finds 1 and keeps "a\n".
    const std::string missing_last = rule.substr(0, rule.rfind('\n', rule.size() - 2) + 1);
    const std::string changed = replaced(rule, "ffff", "fffe");
    // The two bytes are U+00A0 in UTF-8, which shows that trimming at line ends goes beyond ASCII
    // blanks. It relies on a rule line that ends in "undo.".
    const std::string nbsp_end = replaced(rule, "undo.\n", "undo.\xc2\xa0\n");
    const RuleCase cases[] = {
        {"no file", std::nullopt, std::nullopt, RuleState::none},
        {"exact", rule, std::nullopt, RuleState::current},
        {"no final line feed", rule.substr(0, rule.size() - 1), std::nullopt, RuleState::current},
        {"CRLF, trailing blanks, blank lines at the end", crlf_blanks, std::nullopt,
         RuleState::current},
        {"no-break space at a line end", nbsp_end, std::nullopt, RuleState::current},
        {"extra comment line", extra, std::nullopt, RuleState::outdated},
        {"leading blank", leading, std::nullopt, RuleState::outdated},
        {"last line missing", missing_last, std::nullopt, RuleState::outdated},
        {"changed character", changed, std::nullopt, RuleState::outdated},
        {"empty file", std::string(), std::nullopt, RuleState::outdated},
        {"outdated in /etc wins over current in /usr/lib", extra, rule, RuleState::outdated},
        {"current in /etc wins over outdated in /usr/lib", rule, extra, RuleState::current},
        {"current only in /usr/lib", std::nullopt, rule, RuleState::current},
        {"outdated only in /usr/lib", std::nullopt, changed, RuleState::outdated},
    };
    // A fresh root for each case keeps the file of one case from deciding the next.
    for (const auto& c : cases) {
        TempDir root;
        if (c.etc)
            put_file(root.path() / "etc/udev/rules.d/70-hvn-duziro.rules", *c.etc);
        if (c.usr_lib)
            put_file(root.path() / "usr/lib/udev/rules.d/70-hvn-duziro.rules", *c.usr_lib);
        EXPECT_EQ(udev_rule_state(root.path()), c.expected) << c.name;
    }
}

TEST(UdevRule, UnreadableFileIsOutdatedWithOneWarning) {
    struct Unreadable {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* error;
    };
    const Unreadable cases[] = {
        {"not UTF-8", [](const fs::path& p) { put_file(p, rule + "\xff\xfe\n"); },
         "stream did not contain valid UTF-8"},
        {"a folder", [](const fs::path& p) { fs::create_directories(p); }, "Is a directory"},
        {"no read permission",
         [](const fs::path& p) {
             put_file(p, rule);
             fs::permissions(p, fs::perms::none);
         },
         "Permission denied"},
    };
    for (const auto& c : cases) {
        if (std::string(c.error) == "Permission denied" && ::geteuid() == 0)
            continue; // permissions do not hold for root
        TempDir root;
        const auto path = root.path() / "etc/udev/rules.d/70-hvn-duziro.rules";
        c.make(path);
        // A current rule in /usr/lib stands behind each unreadable one in /etc. The answer
        // outdated therefore proves that a file which exists but can't be read still wins, instead
        // of being passed over like a missing one.
        put_file(root.path() / "usr/lib/udev/rules.d/70-hvn-duziro.rules", rule);
        LogCapture logs;
        EXPECT_EQ(udev_rule_state(root.path()), RuleState::outdated) << c.name;
        EXPECT_EQ(logs.lines(usb_access_log_target),
                  (std::vector<std::string>{"WARN Can't read " + path.string() + ": " + c.error}))
            << c.name;
    }
}

TEST(UdevRule, ManualCommandsAndInstallScriptAreExact) {
    // The quoted end marker stops the shell from expanding anything inside the rule text. The
    // write goes through tee because a plain redirection would be opened by the calling user's
    // shell, without the rights of sudo.
    EXPECT_EQ(usb_access_manual_commands(),
              "sudo tee /etc/udev/rules.d/70-hvn-duziro.rules > /dev/null <<'HVN_RULE_END'\n" +
                  rule +
                  "HVN_RULE_END\n"
                  "sudo udevadm control --reload-rules\n"
                  "sudo udevadm trigger --subsystem-match=hidraw --subsystem-match=input "
                  "--subsystem-match=usb\n");
    // The order matters: set -e ends the script when the write fails, so mv runs only on a
    // complete temporary file. The umask leaves the rule readable for everybody, and "|| true"
    // keeps a failed reload or trigger from turning a placed rule into a failed install.
    EXPECT_EQ(usb_access_install_script(),
              "set -e\n"
              "umask 022\n"
              "mkdir -p /etc/udev/rules.d\n"
              "cat > /etc/udev/rules.d/70-hvn-duziro.rules.tmp <<'HVN_RULE_END'\n" +
                  rule +
                  "HVN_RULE_END\n"
                  "mv -f /etc/udev/rules.d/70-hvn-duziro.rules.tmp "
                  "/etc/udev/rules.d/70-hvn-duziro.rules\n"
                  "udevadm control --reload-rules || true\n"
                  "udevadm trigger --subsystem-match=hidraw --subsystem-match=input "
                  "--subsystem-match=usb || true\n");
}

TEST(UsbAccessHelpers, SysfsAttributesAndNumbers) {
    TempDir dir;
    // Attributes come back trimmed and in lower case, so "  A575 " reads as "a575". An empty file
    // is an empty string, whereas bytes that are not UTF-8 give no value, just like a missing
    // file.
    const std::pair<std::string, std::optional<std::string>> attrs[] = {
        {"0483\n", "0483"}, {"  A575 \n", "a575"}, {"", ""}, {"\xff\n", std::nullopt}};
    for (const auto& [bytes, expected] : attrs) {
        put_file(dir.path() / "attr", bytes);
        EXPECT_EQ(read_sysfs_attr(dir.path() / "attr"), expected) << bytes;
    }
    EXPECT_EQ(read_sysfs_attr(dir.path() / "missing"), std::nullopt);
    // Accepted are decimal digits with at most one plus sign in front, and leading zeros do no
    // harm. 4294967295 is the largest 32-bit value; one more has to be refused and not wrap round
    // to 0.
    const std::pair<std::string, std::optional<std::uint32_t>> numbers[] = {
        {"5\n", 5},         {"+7", 7},    {"007", 7}, {"4294967295", 4294967295u},
        {"4294967296", {}}, {"-1", {}},   {"+", {}},  {"", {}},
        {"1 2", {}},        {"0x10", {}}, {"++1", {}}};
    for (const auto& [bytes, expected] : numbers) {
        put_file(dir.path() / "busnum", bytes);
        EXPECT_EQ(read_sysfs_number(dir.path(), "busnum"), expected) << bytes;
    }
    EXPECT_EQ(read_sysfs_number(dir.path(), "devnum"), std::nullopt);
}

TEST(UsbAccessHelpers, OpenReadWriteCreatesNothing) {
    TempDir dir;
    put_file(dir.path() / "node", "");
    fs::create_directories(dir.path() / "folder");
    // A folder can't be opened for writing, so it counts as no access. The missing path must still
    // be missing afterwards, which an open with a create flag would break.
    EXPECT_TRUE(can_open_rw(dir.path() / "node"));
    EXPECT_FALSE(can_open_rw(dir.path() / "folder"));
    EXPECT_FALSE(can_open_rw(dir.path() / "missing"));
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

// A USB device folder as sysfs shows it.
void add_usb_device(const fs::path& root, const std::string& entry, const std::string& vendor,
                    const std::string& product, const std::string& bus, const std::string& dev) {
    // The IDs are hexadecimal text, bus and device number decimal. Callers pass the line feed and
    // any odd padding themselves, so that the probe's own trimming and parsing are put to work.
    const auto dir = root / "sys/bus/usb/devices" / entry;
    put_file(dir / "idVendor", vendor);
    put_file(dir / "idProduct", product);
    put_file(dir / "busnum", bus);
    put_file(dir / "devnum", dev);
}

// An ordinary empty file does for a device node, since the probe is only asked whether the path
// opens for reading and writing.
void add_node(const fs::path& root, const std::string& rel) {
    put_file(root / rel, "");
}

// The list is copied into the closure, so the lister stays valid after the argument is gone and
// gives the same answer on each call.
HidLister hid_list(std::vector<HidInterface> list) {
    return [list] { return list; };
}

TEST(UsbAccessProbe, Table) {
    // Both functions take the root because the temporary folder exists only once the case runs,
    // and the HID paths have to lie inside it. A null `pedal` is the expected answer when no pedal
    // is found.
    struct ProbeCase {
        const char* name;
        std::function<void(const fs::path&)> tree;
        std::function<std::vector<HidInterface>(const fs::path&)> hid;
        json pedal;
    };
    const auto no_hid = [](const fs::path&) { return std::vector<HidInterface>{}; };
    const auto one_hid = [](const fs::path& root) {
        return std::vector<HidInterface>{{0x0483, 0xA575, (root / "dev/hidraw3").string()}};
    };
    const json normal_ok = {{"mode", "normal"}, {"hidraw", true}, {"usb", true}};
    const ProbeCase cases[] = {
        {"no devices folder", [](const fs::path&) {}, no_hid, nullptr},
        {"other devices only",
         [](const fs::path& r) {
             add_usb_device(r, "1-1", "1d6b\n", "0002\n", "1\n", "1\n");
             // The vendor matches but the product does not, and the node is there to open. Only
             // the pair of both IDs may select a device.
             add_usb_device(r, "1-2", "0483\n", "df11\n", "1\n", "2\n");
             add_node(r, "dev/bus/usb/001/002");
         },
         no_hid, nullptr},
        {"normal mode, bus 1 device 5",
         [](const fs::path& r) {
             add_usb_device(r, "1-4", "0483\n", "a575\n", "1\n", "5\n");
             add_node(r, "dev/bus/usb/001/005");
             add_node(r, "dev/hidraw3");
         },
         one_hid, normal_ok},
        {"device 123 on bus 2, capitals and padding in the attributes",
         [](const fs::path& r) {
             // Needs each step of the clean-up: " 0483 " is trimmed, A575 is lowered, and +2
             // becomes bus 2, whose folder is 002. Device 123 already fills its three digits.
             add_usb_device(r, "2-1", " 0483 \n", "A575\n", "+2\n", "123\n");
             add_node(r, "dev/bus/usb/002/123");
             add_node(r, "dev/hidraw3");
         },
         one_hid, normal_ok},
        {"node path needs padding: device 5 is not 5",
         [](const fs::path& r) {
             add_usb_device(r, "1-4", "0483\n", "a575\n", "1\n", "5\n");
             // Bus and device number are padded to three digits, so the probe looks for 001/005. A
             // node at 1/5 must not be found.
             add_node(r, "dev/bus/usb/1/5");
             add_node(r, "dev/hidraw3");
         },
         one_hid,
         {{"mode", "normal"}, {"hidraw", true}, {"usb", false}}},
        {"USB node is a folder: not openable",
         [](const fs::path& r) {
             add_usb_device(r, "1-4", "0483\n", "a575\n", "1\n", "5\n");
             fs::create_directories(r / "dev/bus/usb/001/005");
             add_node(r, "dev/hidraw3");
         },
         one_hid,
         {{"mode", "normal"}, {"hidraw", true}, {"usb", false}}},
        {"normal mode, hidapi lists no interface",
         [](const fs::path& r) {
             // An empty list has to mean no HID access. A test that merely asked whether all
             // listed nodes open would be true for an empty list.
             add_usb_device(r, "1-4", "0483\n", "a575\n", "1\n", "5\n");
             add_node(r, "dev/bus/usb/001/005");
         },
         no_hid,
         {{"mode", "normal"}, {"hidraw", false}, {"usb", true}}},
        {"normal mode, one of two HID nodes missing, others' interfaces ignored",
         [](const fs::path& r) {
             add_usb_device(r, "1-4", "0483\n", "a575\n", "1\n", "5\n");
             add_node(r, "dev/bus/usb/001/005");
             add_node(r, "dev/hidraw3");
         },
         [](const fs::path& r) {
             // The first entry belongs to another vendor and its node does not exist, which must
             // not matter. Of the pedal's two nodes hidraw3 opens and hidraw4 is missing, and one
             // failure is enough to make `hidraw` false.
             return std::vector<HidInterface>{{0x046d, 0xc52b, (r / "dev/hidraw0").string()},
                                              {0x0483, 0xA575, (r / "dev/hidraw3").string()},
                                              {0x0483, 0xA575, (r / "dev/hidraw4").string()}};
         },
         {{"mode", "normal"}, {"hidraw", false}, {"usb", true}}},
        {"a HID path that is not UTF-8 is not listed",
         [](const fs::path& r) {
             add_usb_device(r, "1-4", "0483\n", "a575\n", "1\n", "5\n");
             add_node(r, "dev/bus/usb/001/005");
             add_node(r, "dev/hidraw3");
         },
         [](const fs::path& r) {
             // The second path is not valid UTF-8 and has no node here. Were it kept in the list,
             // its failed open would turn `hidraw` false, so the expected true shows that it was
             // dropped.
             return std::vector<HidInterface>{{0x0483, 0xA575, (r / "dev/hidraw3").string()},
                                              {0x0483, 0xA575, "/dev/\xff"}};
         },
         normal_ok},
        {"update mode: no HID test",
         [](const fs::path& r) {
             // The lister still offers an interface here, yet `hidraw` must be null, which means
             // not tested, and not false, which means tested without success.
             add_usb_device(r, "1-4", "0483\n", "ffff\n", "1\n", "6\n");
             add_node(r, "dev/bus/usb/001/006");
         },
         one_hid,
         {{"mode", "update"}, {"hidraw", nullptr}, {"usb", true}}},
        {"update mode, node missing",
         [](const fs::path& r) { add_usb_device(r, "1-4", "0483\n", "ffff\n", "1\n", "6\n"); },
         no_hid,
         {{"mode", "update"}, {"hidraw", nullptr}, {"usb", false}}},
        {"normal and update: normal wins (update first by name)",
         [](const fs::path& r) {
             // Only the update device has its node, at 001/002. The expected `usb` of false
             // therefore shows that both the mode and the node test come from the normal device at
             // 001/009.
             add_usb_device(r, "1-1", "0483\n", "ffff\n", "1\n", "2\n");
             add_usb_device(r, "1-9", "0483\n", "a575\n", "1\n", "9\n");
             add_node(r, "dev/bus/usb/001/002");
         },
         no_hid,
         {{"mode", "normal"}, {"hidraw", false}, {"usb", false}}},
        {"normal and update: normal wins (normal first by name)",
         [](const fs::path& r) {
             add_usb_device(r, "1-1", "0483\n", "a575\n", "1\n", "2\n");
             add_usb_device(r, "1-9", "0483\n", "ffff\n", "1\n", "9\n");
             add_node(r, "dev/bus/usb/001/009");
         },
         no_hid,
         {{"mode", "normal"}, {"hidraw", false}, {"usb", false}}},
        {"an entry without a device number is skipped",
         [](const fs::path& r) {
             // "x" is no number, so no node path can be formed for this entry. The normal device
             // drops out and the update device behind it is reported in its place.
             add_usb_device(r, "1-4", "0483\n", "a575\n", "1\n", "x\n");
             add_usb_device(r, "1-5", "0483\n", "ffff\n", "1\n", "7\n");
             add_node(r, "dev/bus/usb/001/007");
         },
         no_hid,
         {{"mode", "update"}, {"hidraw", nullptr}, {"usb", true}}},
    };
    for (const auto& c : cases) {
        TempDir root;
        c.tree(root.path());
        LogCapture logs;
        const auto status = usb_access_probe(root.path(), hid_list(c.hid(root.path()))).to_json();
        EXPECT_EQ(status["pedal"], c.pedal) << c.name;
        EXPECT_EQ(status["ruleState"], "none") << c.name;
        // A missing node or an odd entry is an ordinary state for the probe and must not leave a
        // line in the log.
        EXPECT_TRUE(logs.lines().empty()) << c.name;
        // Tied to the wording of the case name, so change the two together. The padded path must
        // stay absent, as the probe only tests for it.
        if (std::string(c.name).starts_with("node path needs padding")) {
            EXPECT_FALSE(fs::exists(root.path() / "dev/bus/usb/001/005")) << "nothing is created";
        }
    }
}

TEST(UsbAccessProbe, AnswerHasItsKeysInOrder) {
    TempDir root;
    put_file(root.path() / "etc/udev/rules.d/70-hvn-duziro.rules", rule);
    const json j = usb_access_probe(root.path(), hid_list({})).to_json();
    std::vector<std::string> keys;
    // Iteration gives the keys in stored order. Sorted keys would put manualCommands first and
    // ruleState last, and the comparison below would fail.
    for (const auto& [k, v] : j.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"ruleState", "rule", "manualCommands", "pedal"}));
    EXPECT_EQ(j["ruleState"], "current");
    EXPECT_EQ(j["rule"], rule);
    EXPECT_EQ(j["manualCommands"], usb_access_manual_commands());
    EXPECT_TRUE(j["pedal"].is_null());
}

TEST(UsbAccessPreflight, NoAccessOnlyWhenThePedalsNodeDoesNotOpen) {
    TempDir root;
    EXPECT_FALSE(usb_access_preflight_check(root.path())) << "no pedal: the flash says so itself";
    // Bus 3 and device 14 lead to the node 003/014, which is left out at first so that the check
    // has something to report.
    add_usb_device(root.path(), "1-4", "0483\n", "a575\n", "3\n", "14\n");
    const auto failure = usb_access_preflight_check(root.path());
    ASSERT_TRUE(failure.has_value());
    // Comparing the dumped text and not the values makes the order of the keys count as well.
    EXPECT_EQ(failure->to_json().dump(), json({{"code", "noAccess"},
                                               {"message", usb_access_no_access_message},
                                               {"inUpdateMode", false},
                                               {"log", ""}})
                                             .dump());
    EXPECT_FALSE(fs::exists(root.path() / "dev/bus/usb/003/014"));
    add_node(root.path(), "dev/bus/usb/003/014");
    // Same pedal, and only the node is new: the failure has to go away without any other change.
    EXPECT_FALSE(usb_access_preflight_check(root.path()));
}

TEST(UsbAccessInstall, OutcomeTable) {
    struct OutcomeCase {
        PkexecRun run;
        RuleState after;
        const char* outcome;
        const char* detail;
    };
    // Leaves the other fields at their defaults, so a case differs only in its exit code and its
    // error text.
    const auto exited = [](int code, std::string err) {
        PkexecRun r;
        r.exit_code = code;
        r.stderr_text = std::move(err);
        return r;
    };
    // In these two runs pkexec never started. There is no exit code or signal to add, so the
    // detail is the bare error text.
    PkexecRun missing{PkexecRun::Start::not_found, "No such file or directory", {}, {}, "", ""};
    PkexecRun refused{PkexecRun::Start::failed, "Permission denied", {}, {}, "", ""};
    PkexecRun killed;
    killed.signal = 9;
    // Exit codes 126 and 127 decide the outcome even when the rule is current afterwards, and so
    // does a signal. Code 0 is not believed alone: it gives installed only if the rule is then
    // current. The detail is the trimmed error output with the exit code in brackets, or just the
    // code when that output is blank. A byte that is not UTF-8 becomes U+FFFD, written here as ef
    // bf bd.
    const OutcomeCase cases[] = {
        {missing, RuleState::none, "noPkexec", "No such file or directory"},
        {refused, RuleState::none, "failed", "Permission denied"},
        {exited(127, "Error executing command as another user: Not authorized\n"),
         RuleState::current, "notAllowed",
         "Error executing command as another user: Not authorized (exit code 127)"},
        {exited(126, ""), RuleState::current, "cancelled", "exit code 126"},
        {exited(126, " \n"), RuleState::none, "cancelled", "exit code 126"},
        {exited(1, "mkdir: cannot create directory\n"), RuleState::none, "failed",
         "mkdir: cannot create directory (exit code 1)"},
        {exited(0, ""), RuleState::current, "installed", "exit code 0"},
        {exited(0, ""), RuleState::outdated, "failed", "exit code 0"},
        {exited(0, "\xff"), RuleState::none, "failed", "\xef\xbf\xbd (exit code 0)"},
        {killed, RuleState::current, "failed", "ended by signal 9"},
    };
    for (const auto& c : cases) {
        const auto o = decide_install_outcome(c.run, c.after);
        EXPECT_EQ(o.outcome, c.outcome) << c.detail;
        EXPECT_EQ(o.detail, c.detail);
        EXPECT_EQ(o.to_json().dump(), json({{"outcome", c.outcome}, {"detail", c.detail}}).dump());
    }
}

// Puts `dir` alone on PATH while alive.
class PathGuard {
public:
    explicit PathGuard(const fs::path& dir) {
        // The value is copied at once, because the setenv below may invalidate the pointer that
        // getenv returns.
        if (const char* p = std::getenv("PATH"))
            old_ = p;
        ::setenv("PATH", dir.c_str(), 1);
    }
    ~PathGuard() {
        if (old_)
            ::setenv("PATH", old_->c_str(), 1);
        else
            ::unsetenv("PATH");
    }

private:
    // Stays empty if PATH was not set at all, so that the destructor can unset it again and not
    // leave an empty PATH behind.
    std::optional<std::string> old_;
};

// A root folder, a bin folder with stand-in pkexec, udevadm and mv, and a folder where they note
// what they were given.
struct InstallFixture {
    // Has to stay the first member: the paths below are built from it, and members are initialised
    // in the order of their declaration.
    TempDir dir;
    fs::path root = dir.path() / "root";
    fs::path bin = dir.path() / "bin";
    fs::path notes = dir.path() / "notes";
    fs::path rule_file = root / "etc/udev/rules.d/70-hvn-duziro.rules";

    // `body` is what pkexec does after noting its arguments; "RUN" runs the script as root
    // would, with /etc/udev moved below the fixture's root.
    explicit InstallFixture(const std::string& body) {
        fs::create_directories(root);
        fs::create_directories(notes);
        const std::string n = notes.string();
        const std::string run = "script=$(printf '%s\\n' \"$3\" | /bin/sed 's#/etc/udev/#" +
                                root.string() + "/etc/udev/#g')\nexec /bin/sh -c \"$script\"\n";
        // printf '%s' adds no line feed, so each note holds its argument byte for byte. The notes
        // are overwritten on each run, unlike those of udevadm.
        write_script(bin / "pkexec", "printf '%s' \"$#\" > " + n + "/argc\nprintf '%s' \"$1\" > " +
                                         n + "/arg1\nprintf '%s' \"$2\" > " + n +
                                         "/arg2\nprintf '%s' \"$3\" > " + n + "/arg3\n" +
                                         (body == "RUN" ? run : body));
        // Appends one line for each call, which keeps the order of reload and trigger visible. It
        // fails on purpose, so that the "|| true" in the script is needed.
        write_script(bin / "udevadm", "echo \"$*\" >> " + n + "/udevadm\nexit 1\n");
        // Notes what stands under the temporary name when it is moved into place.
        write_script(bin / "mv", "/bin/cp \"$2\" " + n +
                                     "/moved\n[ -e \"$3\" ] && /bin/cp \"$3\" " + n +
                                     "/replaced\nexec /bin/mv \"$@\"\n");
        for (const char* tool : {"sh", "mkdir", "cat", "sed", "head", "cp"})
            if (!fs::exists(bin / tool) && fs::exists(fs::path("/bin") / tool))
                fs::create_symlink(fs::path("/bin") / tool, bin / tool);
    }
    UsbAccessOutcome install() {
        PathGuard path(bin);
        return install_usb_access_at(root, system_pkexec_runner());
    }
    std::optional<std::string> note(const std::string& name) {
        if (!fs::exists(notes / name))
            return std::nullopt;
        return file_text(notes / name);
    }
};

TEST(UsbAccessInstall, InstalledThroughTheTemporaryName) {
    InstallFixture f("RUN");
    LogCapture logs;
    const auto o = f.install();
    EXPECT_EQ(o.outcome, "installed");
    EXPECT_EQ(o.detail, "exit code 0");
    // The three arguments are /bin/sh, -c and the script, so the whole script travels as one
    // argument and needs no file that root would have to read.
    EXPECT_EQ(f.note("argc"), "3");
    EXPECT_EQ(f.note("arg1"), "/bin/sh");
    EXPECT_EQ(f.note("arg2"), "-c");
    EXPECT_EQ(f.note("arg3"), usb_access_install_script());
    EXPECT_EQ(file_text(f.rule_file), rule);
    EXPECT_EQ(f.note("moved"), rule) << "the whole text stood under the temporary name";
    EXPECT_EQ(f.note("replaced"), std::nullopt) << "nothing stood under the rule name before";
    EXPECT_FALSE(fs::exists(f.rule_file.string() + ".tmp"));
    // A new file starts from mode 0666, and the script's umask of 022 takes the write bit from
    // group and others, which leaves 0644.
    EXPECT_EQ(fs::status(f.rule_file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    EXPECT_EQ(f.note("udevadm"), "control --reload-rules\ntrigger --subsystem-match=hidraw "
                                 "--subsystem-match=input --subsystem-match=usb\n")
        << "a failing reload or trigger does not fail the install";
    EXPECT_EQ(logs.lines(usb_access_log_target),
              (std::vector<std::string>{"INFO Installing the HVN udev rule with pkexec",
                                        "INFO HVN udev rule installed"}));
}

TEST(UsbAccessInstall, ReplacesAnOutdatedRule) {
    InstallFixture f("RUN");
    put_file(f.rule_file, "# an old rule\n");
    const auto o = f.install();
    EXPECT_EQ(o.outcome, "installed");
    EXPECT_EQ(file_text(f.rule_file), rule);
    EXPECT_EQ(f.note("replaced"), "# an old rule\n");
}

TEST(UsbAccessInstall, AWriteThatBreaksOffNeverReachesTheRuleName) {
    InstallFixture f("RUN");
    fs::remove(f.bin / "cat");
    // Passes on the first 100 bytes of the rule and then fails, as a full disk would. The script's
    // redirection has already sent those bytes to the temporary name.
    write_script(f.bin / "cat", "/bin/head -c 100\necho 'cat: write error: No space left' >&2\n"
                                "exit 1\n");
    put_file(f.rule_file, "# an old rule\n");
    LogCapture logs;
    const auto o = f.install();
    EXPECT_EQ(o.outcome, "failed");
    EXPECT_EQ(o.detail, "cat: write error: No space left (exit code 1)");
    EXPECT_EQ(file_text(f.rule_file), "# an old rule\n") << "the old rule stays whole";
    // The torn text stays behind under the temporary name, as the script stops before it reaches
    // mv.
    EXPECT_EQ(file_text(f.rule_file.string() + ".tmp"), rule.substr(0, 100));
    EXPECT_EQ(f.note("moved"), std::nullopt);
    EXPECT_EQ(f.note("udevadm"), std::nullopt) << "set -e ends the script";
    EXPECT_EQ(logs.lines(usb_access_log_target).back(),
              "WARN HVN udev rule not installed: failed (cat: write error: No space left (exit "
              "code 1))");
}

TEST(UsbAccessInstall, PkexecOutcomes) {
    struct Case {
        const char* pkexec;
        const char* outcome;
        const char* detail;
    };
    // The bodies replace the script's run, so no rule is ever written here. In the "broken pipe"
    // case only stderr may reach the detail, trimmed of its blanks, while "noise" on stdout is
    // dropped. The last body makes the shell end itself with SIGTERM, which is signal 15.
    const Case cases[] = {
        {"exit 126\n", "cancelled", "exit code 126"},
        {"echo 'Error executing command as another user: Not authorized' >&2\nexit 127\n",
         "notAllowed", "Error executing command as another user: Not authorized (exit code 127)"},
        {"echo '  broken pipe  ' >&2\necho noise\nexit 3\n", "failed", "broken pipe (exit code 3)"},
        {"exit 0\n", "failed", "exit code 0"}, // it claims success but no rule is in place
        {"kill -TERM $$\n", "failed", "ended by signal 15"},
    };
    for (const auto& c : cases) {
        InstallFixture f(c.pkexec);
        LogCapture logs;
        const auto o = f.install();
        EXPECT_EQ(o.outcome, c.outcome) << c.pkexec;
        EXPECT_EQ(o.detail, c.detail) << c.pkexec;
        EXPECT_FALSE(fs::exists(f.rule_file));
        EXPECT_EQ(logs.lines(usb_access_log_target).back(),
                  std::string("WARN HVN udev rule not installed: ") + c.outcome + " (" + c.detail +
                      ")");
    }
}

TEST(UsbAccessInstall, MissingPkexec) {
    InstallFixture f("exit 0\n");
    fs::remove(f.bin / "pkexec");
    LogCapture logs;
    const auto o = f.install();
    EXPECT_EQ(o.outcome, "noPkexec");
    // The wording of this error is left open, so the test asks only that there is one and that the
    // log repeats it.
    EXPECT_FALSE(o.detail.empty());
    EXPECT_EQ(logs.lines(usb_access_log_target).back(),
              "WARN HVN udev rule not installed: noPkexec (" + o.detail + ")");
}

TEST(UsbAccessCommands, AnswerOnLinux) {
    TestApp t;
    const auto status = t.invoke("usb_access_status");
    ASSERT_TRUE(status.ok) << status.value.dump();
    EXPECT_EQ(status.value["rule"], rule);
    EXPECT_EQ(status.value["manualCommands"], usb_access_manual_commands());
    EXPECT_TRUE(status.value.contains("pedal"));
    // The command looks at the machine's real root, whose state the test can't know. The expected
    // value is therefore worked out the same way, and for the pedal only the key is checked.
    EXPECT_EQ(status.value["ruleState"], std::string(rule_state_name(udev_rule_state("/"))));

    // This body notes the script and exits without running it, so the machine's own /etc stays as
    // it is. The PATH guard has to live until the command has answered.
    InstallFixture f("exit 126\n");
    PathGuard path(f.bin);
    const auto installed = t.invoke("install_usb_access");
    ASSERT_TRUE(installed.ok);
    EXPECT_EQ(installed.value.dump(),
              json({{"outcome", "cancelled"}, {"detail", "exit code 126"}}).dump());
    EXPECT_EQ(f.note("arg3"), usb_access_install_script());
}

// The permission dialog of pkexec held open until the test lets go: each run notes itself, tells
// the test it is up, and waits for a lock the test holds.
class HeldDialog {
public:
    explicit HeldDialog(const fs::path& dir)
        : up_(dir / "up"), lock_(dir / "dialog.lock"), runs_(dir / "runs") {
        EXPECT_EQ(::mkfifo(up_.c_str(), 0600), 0);
        // Opened before any run: a run's note waits in the pipe, and a run never blocks on it.
        reader_ = ::open(up_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // Close-on-exec matters here: a child that inherited this descriptor would share the lock,
        // and closing it in the test would no longer let the dialog go.
        holder_ = ::open(lock_.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        EXPECT_EQ(::flock(holder_, LOCK_EX), 0);
    }
    // The object owns two descriptors, and a copy would close them a second time.
    HeldDialog(const HeldDialog&) = delete;
    HeldDialog& operator=(const HeldDialog&) = delete;
    ~HeldDialog() {
        // Lets go of the lock first, so that a run still waiting can end even when a test stops
        // early.
        release();
        ::close(reader_);
    }
    // What pkexec does: the run ends as a dismissed dialog does.
    std::string pkexec_body() const {
        // Opening the pipe with <> does not wait for a reader on Linux. The run then blocks in
        // flock until the lock is free and exits with 126. flock is called by its full path
        // because PATH holds only the fixture's bin folder.
        return "echo run >> " + runs_.string() + "\nexec 3<> " + up_.string() +
               "\necho up >&3\nexec 3>&-\n/usr/bin/flock " + lock_.string() +
               " /bin/true\nexit 126\n";
    }
    // Answers whether a run came up before the safety limit.
    bool wait_until_up() const {
        // The wait is capped at 60 seconds. POLLIN is checked because poll also returns 1 for a
        // hang-up or an error. Nothing is read from the pipe, so a later call would answer at
        // once.
        pollfd p{reader_, POLLIN, 0};
        return ::poll(&p, 1, 60'000) == 1 && (p.revents & POLLIN) != 0;
    }
    void release() {
        // Closing the only descriptor drops the lock. Setting it to -1 lets the destructor call
        // this again after the test has done so, without closing an unrelated descriptor.
        if (holder_ >= 0)
            ::close(holder_);
        holder_ = -1;
    }
    std::string runs() const { return fs::exists(runs_) ? file_text(runs_) : std::string(); }

private:
    fs::path up_, lock_, runs_;
    int reader_ = -1;
    int holder_ = -1;
};

TEST(UsbAccessCommands, InstallsWhileTheDialogIsOpenShareItsOutcomeAndShortWorkAnswers) {
    TempDir dir;
    HeldDialog dialog(dir.path());
    InstallFixture f(dialog.pkexec_body());
    PathGuard path(f.bin);
    TestApp t;
    std::vector<std::uint64_t> installs;
    // start only sends the request, so all 70 are under way before any answer is awaited.
    for (int i = 0; i < 70; ++i)
        installs.push_back(t.start("install_usb_access"));
    // Without this wait the checks below could run before pkexec is up, and would then prove
    // nothing about an open dialog.
    ASSERT_TRUE(dialog.wait_until_up());
    for (const auto& [cmd, o] : test::ask_short_work(t))
        EXPECT_TRUE(o.ok) << cmd << ": " << o.value.dump();
    for (auto id : installs)
        EXPECT_FALSE(t.transport->answered(id)) << "answered with the dialog still open";
    dialog.release();
    // Each request gets an answer of its own, and all carry the outcome of the one shared run.
    for (auto id : installs) {
        auto o = t.transport->wait(id, std::chrono::seconds(60));
        ASSERT_TRUE(o);
        EXPECT_EQ(o->value.dump(),
                  json({{"outcome", "cancelled"}, {"detail", "exit code 126"}}).dump());
    }
    // Each start of pkexec appends one line, so a single "run" proves that no second one was
    // started, not even after the release.
    EXPECT_EQ(dialog.runs(), "run\n") << "one password prompt for them all";
}

TEST(UsbAccessCommands, AnswerAtOnceElsewhere) {
    test::TestAppOptions options;
    // The platform is taken from the configuration, so the answers for other systems can be tested
    // on Linux.
    options.config.os = "windows";
    TestApp t(options);
    for (const char* cmd : {"usb_access_status", "install_usb_access"}) {
        const auto o = t.invoke(cmd);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.value, "USB access only needs setting up on Linux.");
    }
    // Unlike the two setup commands, the preflight succeeds here. Null is its answer for nothing
    // in the way.
    const auto pre = t.invoke("usb_access_preflight");
    EXPECT_TRUE(pre.ok);
    EXPECT_TRUE(pre.value.is_null());
}

} // namespace
} // namespace hvn
