/*
 * Checks how the app keeps its beta switch, its rollout number and the last valid rollout in one
 * small file, and how a fetched rollout body is validated. The fixture starts a test app and lets
 * a test write that file itself before calling the code that reads it. Because the three values
 * share the file, updating one has to carry the others along. A rollout that can't be fetched or
 * read falls back to the stored one, or to no staged releases when there is none.
 */
#include <gtest/gtest.h>

#include "releases/release_channels.hpp"
#include "support/firmware_helpers.hpp"

namespace hvn::test {
namespace {

const std::string fw_sha(64, 'a');

// Starts from json::array() so that an empty vector gives [] and not null.
std::string rollout(const std::vector<json>& releases) {
    json list = json::array();
    for (const auto& r : releases)
        list.push_back(r);
    return json{{"releases", list}}.dump();
}

// The digest is a json value so a case can pass null as well as text, and the share is an int so
// that values too large for the real field, such as 256, can be written.
json release(const std::string& kind, const std::string& version, json sha, int share,
             bool paused = false) {
    return json{{"kind", kind},
                {"version", version},
                {"sha256", sha},
                {"share", share},
                {"paused", paused}};
}

// Each test gets its own app through this fixture, so the file starts out absent unless the test
// writes it.
class Channels : public ::testing::Test {
protected:
    Channels() {
        TestAppOptions options;
        options.run_setup = false;
        t = std::make_unique<TestApp>(options);
    }
    App& app() { return t->app(); }
    ChannelsState& state() { return *app().state<ChannelsState>(); }
    std::filesystem::path file() { return t->root() / "data" / channels_file_name; }
    // The folder is created first because ofstream doesn't create one. The temporary stream closes
    // at the end of its statement, so the text is on disk before the next call reads it.
    void write(const std::string& text) {
        std::filesystem::create_directories(file().parent_path());
        std::ofstream(file()) << text;
    }
    std::unique_ptr<TestApp> t;
};

TEST_F(Channels, StatusAndBetaSwitch) {
    auto status = t->invoke("release_channels_status");
    ASSERT_TRUE(status.ok);
    // No file exists yet, so this also pins the default: beta is off.
    EXPECT_EQ(status.value.dump(), R"({"available":true,"beta":false})");
    auto set = t->invoke("set_beta_releases", {{"on", true}});
    ASSERT_TRUE(set.ok) << set.value;
    EXPECT_EQ(set.value, nullptr);
    // The whole object is written, with null for the values that haven't been set.
    EXPECT_EQ(read_file(file()), R"({"beta":true,"rolloutNumber":null,"lastRollout":null})");
    EXPECT_EQ(t->invoke("release_channels_status").value["beta"], true);
    EXPECT_EQ(t->invoke("set_beta_releases", json::object()).value,
              "invalid args `on` for command `set_beta_releases`: command set_beta_releases "
              "missing required key on");
    EXPECT_FALSE(std::filesystem::exists(t->root() / "data" / "release-channels.json.tmp"));
}

// Unlike the catalogue's seen time, where a failed store is just a warning, the switch is what the
// user asked for, so the command itself must fail.
TEST_F(Channels, SaveFailureIsTheCommandsError) {
    std::filesystem::create_directories(t->root());
    std::filesystem::remove_all(t->root() / "data");
    // A plain file under the folder's name makes it impossible to create or write anything inside.
    std::ofstream(t->root() / "data") << "a file, not a folder";
    auto set = t->invoke("set_beta_releases", {{"on", true}});
    ASSERT_FALSE(set.ok);
    EXPECT_TRUE(set.value.is_string());
    // Looks for a fragment because the rest of the message depends on the platform.
    EXPECT_NE(set.value.get<std::string>().find("os error"), std::string::npos) << set.value;
}

// The number lies from 0 to 99 and has to stay the same between calls, so the first draw is stored
// and later calls read it back.
TEST_F(Channels, RolloutNumberIsDrawnOnceAndRedrawnOutOfRange) {
    const auto first = rollout_number(app(), state());
    EXPECT_LT(first, 100);
    EXPECT_EQ(rollout_number(app(), state()), first);
    EXPECT_EQ(parse_channels_file(*read_file(file())).rollout_number, first);

    // 150 can still be read as a number, so the file loads and just the number is replaced. A
    // value of 300 makes the whole file count as unreadable, as the next test shows.
    write(R"({"beta":true,"rolloutNumber":150,"lastRollout":null})");
    const auto redrawn = rollout_number(app(), state());
    EXPECT_LT(redrawn, 100);
    const ChannelsFile after = load_channels_file(app());
    EXPECT_EQ(after.rollout_number, redrawn);
    EXPECT_TRUE(after.beta); // the rest of the file is kept

    // 37 is in range and is kept, though the file lacks the other two members.
    write(R"({"rolloutNumber":37})");
    EXPECT_EQ(rollout_number(app(), state()), 37);
}

// Reading is all or nothing: a true beta next to a number of 300, a repeated key or an incomplete
// stored release isn't kept.
TEST_F(Channels, UnreadableFilesAreTheDefaults) {
    for (const char* text : {R"({"beta":true,"rolloutNumber":300})", R"({"beta":"yes"})", "[]", "{",
                             R"({"beta":true,"beta":true})",
                             R"({"beta":true,"lastRollout":{"releases":[{"kind":"app"}]}})"}) {
        write(text);
        const ChannelsFile f = load_channels_file(app());
        EXPECT_FALSE(f.beta) << text;
        EXPECT_FALSE(f.rollout_number) << text;
        EXPECT_FALSE(f.last_rollout) << text;
    }
    // An unknown member is no error, so its presence doesn't reset the switch.
    write(R"({"beta":true,"future":{"x":1}})");
    EXPECT_TRUE(beta_releases_enabled(app()));
}

TEST(RolloutFile, ValidationReasons) {
    // Fifty releases are the most allowed, so one list sits on the limit and the other just past
    // it.
    std::vector<json> fifty(50, release("app", "1.2.4", nullptr, 10));
    std::vector<json> fifty_one(51, release("app", "1.2.4", nullptr, 10));
    // Two stages give two kinds of text. A share of 101 is readable and refused by the range rule,
    // while 256 doesn't fit a u8 and is reported as an invalid file. Firmware needs a full digest,
    // and null and 63 digits give the same reason. An app release passes with null.
    const std::pair<std::string, std::string> cases[] = {
        {rollout(fifty), ""},
        {rollout({}), ""},
        {"  " + rollout({}) + "\n", ""},
        {rollout(fifty_one), "the rollout file lists more than 50 releases"},
        {rollout({release("app", "1.3.0-beta.1", nullptr, 10)}),
         "the rollout file has version \"1.3.0-beta.1\""},
        {rollout({release("app", "1.3.0", nullptr, 101)}), "the rollout file has share 101"},
        {rollout({release("firmware", "1.4.2", std::string(63, 'a'), 10)}),
         "the rollout file has no valid SHA-256 for firmware 1.4.2"},
        {rollout({release("firmware", "1.4.2", nullptr, 10)}),
         "the rollout file has no valid SHA-256 for firmware 1.4.2"},
        {rollout({release("tool", "1.4.2", nullptr, 10)}), "the rollout file has kind \"tool\""},
        {rollout({release("app", "1.3.0", nullptr, 256)}),
         "the rollout file isn't valid: invalid value: integer `256`, expected u8 at `share`"},
        {R"({"releases":[],"releases":[]})",
         "the rollout file isn't valid: duplicate field `releases`"},
        {"{}", "the rollout file isn't valid: missing field `releases`"},
    };
    for (const auto& [body, reason] : cases) {
        auto r = validate_rollout_file(body);
        if (reason.empty())
            EXPECT_TRUE(r.ok()) << body.substr(0, 80) << ": " << (r.ok() ? "" : r.error());
        else {
            ASSERT_FALSE(r.ok()) << body.substr(0, 80);
            EXPECT_EQ(r.error(), reason);
        }
    }
    // The firmware digest goes in as capitals and must come out in lower case, as in catalogue
    // entries.
    auto normalised =
        validate_rollout_file(rollout({release("firmware", "1.4.2", std::string(64, 'A'), 10),
                                       release("app", "1.3.0", fw_sha, 5)}));
    ASSERT_TRUE(normalised.ok());
    EXPECT_EQ((*normalised)[0].sha256, std::string(64, 'a'));
    EXPECT_EQ((*normalised)[1].sha256, std::nullopt); // an app entry's digest is dropped
}

// Goes through the three outcomes in order: nothing to fall back to, a valid file that is stored,
// and a broken one that uses the stored copy. The order matters, since the last step depends on
// what the second wrote.
TEST_F(Channels, ApplyRolloutFallsBackToTheLastValidOne) {
    LogCapture logs;
    // Nothing stored and the fetch failed.
    EXPECT_FALSE(apply_rollout_file(app(), state(), Result<std::string>(err(std::string("boom")))));
    const std::string good = rollout({release("firmware", "1.4.2", fw_sha, 40)});
    auto used = apply_rollout_file(app(), state(), Result<std::string>(good));
    ASSERT_TRUE(used);
    ASSERT_EQ(used->size(), 1u);
    const auto stored = read_file(file());
    ASSERT_TRUE(stored);
    // The same file again is not written again.
    const auto stamp = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    // Set back by an hour so that an unneeded rewrite would show in the modification time.
    std::filesystem::last_write_time(file(), stamp);
    EXPECT_TRUE(apply_rollout_file(app(), state(), Result<std::string>(good)));
    EXPECT_EQ(std::filesystem::last_write_time(file()), stamp);
    // An invalid one falls back to it.
    auto fallback = apply_rollout_file(app(), state(), Result<std::string>(std::string("{")));
    ASSERT_TRUE(fallback);
    // The fallback has to give the same releases as the valid file did, not merely some list.
    EXPECT_EQ(*fallback, *used);
    const auto lines = logs.lines(release_channels_log_target);
    // One line for the failed fetch and one for the broken body. Applying the good file twice adds
    // none.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "WARN Rollout: boom; no staged releases");
    EXPECT_EQ(lines[1].rfind("WARN Rollout: the rollout file isn't valid: ", 0), 0u);
    // The middle of the second line is the parser's own message, so just its start and end are
    // compared.
    const std::string tail = "; using the last valid one";
    EXPECT_EQ(lines[1].substr(lines[1].size() - tail.size()), tail);
}

} // namespace
} // namespace hvn::test
