// Pure rules of the statistics sync: the gate, the request bodies, the version texts.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "services/stats.hpp"
#include "shell/json_reader.hpp"
#include "support/stats_helpers.hpp"

namespace hvn {
namespace {

// The first enter gets true and becomes the runner. Later ones get false and leave only a note,
// with their events flags joined by "or". The runner calls next after each pass: a value means one
// more pass with that flag, and no value means that the gate is free again.
TEST(StatsGate, OnePassAtATimeAndOneMoreForRequestsMeanwhile) {
    SyncGate gate;
    EXPECT_FALSE(gate.running());
    EXPECT_TRUE(gate.enter(false));
    EXPECT_FALSE(gate.enter(false));
    EXPECT_FALSE(gate.enter(true));
    EXPECT_FALSE(gate.enter(false)); // the events flag stays on once any request had it
    // Three requests came in meanwhile, but there is one further pass. Taking it also clears the
    // note, so the next call finds nothing.
    EXPECT_EQ(gate.next(), std::optional<bool>(true));
    EXPECT_TRUE(gate.running());
    EXPECT_EQ(gate.next(), std::nullopt);
    EXPECT_FALSE(gate.running());

    EXPECT_TRUE(gate.enter(true));
    EXPECT_FALSE(gate.enter(false));
    // The flag covers only the requests that came in meanwhile. The runner's own true is not
    // carried over, hence false here.
    EXPECT_EQ(gate.next(), std::optional<bool>(false));
    EXPECT_EQ(gate.next(), std::nullopt);
}

// No thread calls next, so the gate stays taken for the whole round and exactly one of the eight
// enters can win, whatever the timing. Fifty rounds give a race more chances to show.
TEST(StatsGate, ConcurrentRequestsGiveExactlyOneRunner) {
    for (int round = 0; round < 50; ++round) {
        SyncGate gate;
        std::atomic<int> runners{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
                if (gate.enter(false))
                    ++runners;
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(runners.load(), 1);
        // All threads have been joined, so the seven notes are certainly in before this call.
        EXPECT_EQ(gate.next(), std::optional<bool>(false)); // the seven others folded into one
        EXPECT_EQ(gate.next(), std::nullopt);
    }
}

// The whole body is compared as text, so a new key, a changed order or an added space breaks the
// test.
TEST(StatsBodies, InstallReportIsCompactWithSortedKeys) {
    AppConfig config;
    // Without a pedal "duziro" is an empty list, not a missing key.
    EXPECT_EQ(install_report_body(config, "id-1", std::nullopt, "6.1"),
              R"({"appVersion":"1.2.3","arch":"x86_64","duziro":[],"installId":"id-1",)"
              R"("os":"linux","osVersion":"6.1"})");
    // An unknown build id is sent as null. That differs from the retried flag of an event, which
    // is left out when unset.
    EXPECT_EQ(install_report_body(config, "id-1", StatsPedal{"1.4.0", std::nullopt}, "6.1"),
              R"({"appVersion":"1.2.3","arch":"x86_64","duziro":[{"buildId":null,)"
              R"("firmwareVersion":"1.4.0"}],"installId":"id-1","os":"linux","osVersion":"6.1"})");
    // The quotation mark in the build id must come out escaped, or the body would not be valid
    // JSON.
    EXPECT_EQ(install_report_body(config, "id-1", StatsPedal{"1.4.0", "ab\"12"}, "6.1"),
              R"({"appVersion":"1.2.3","arch":"x86_64","duziro":[{"buildId":"ab\"12",)"
              R"("firmwareVersion":"1.4.0"}],"installId":"id-1","os":"linux","osVersion":"6.1"})");
}

// The same events as in the file, but in another layout: compact, and with the keys sorted, so
// "kind" stands after "fromVersion" instead of first. Code that compares or stores texts must not
// mix the two forms.
TEST(StatsBodies, EventBatchKeysInByteOrder) {
    // The two flash events differ only in retried: false is written out, while an unset flag
    // leaves no key.
    const std::vector<StatsEvent> events = {
        AppUpdateEvent{"2025-03-07", "1.2.2", "1.2.3", "cancelled"},
        FirmwareFlashEvent{"2025-03-08", "1.0.0", "1.1.0", "ab", "ok", "write", 9, false},
        FirmwareFlashEvent{"2025-03-08", "1.0.0", "1.1.0", "ab", "ok", "write", 9, std::nullopt}};
    EXPECT_EQ(event_batch_body(events, "id-1"),
              R"({"events":[{"day":"2025-03-07","fromVersion":"1.2.2","kind":"appUpdate",)"
              R"("result":"cancelled","toVersion":"1.2.3"},{"day":"2025-03-08",)"
              R"("durationSeconds":9,"fromVersion":"1.0.0","imageSha256":"ab",)"
              R"("kind":"firmwareFlash","result":"ok","retried":false,"step":"write",)"
              R"("toVersion":"1.1.0"},{"day":"2025-03-08","durationSeconds":9,)"
              R"("fromVersion":"1.0.0","imageSha256":"ab","kind":"firmwareFlash","result":"ok",)"
              R"("step":"write","toVersion":"1.1.0"}],"installId":"id-1"})");
}

// Byte order is not dictionary order: "Z" (0x5A) comes before "_" (0x5F), then "z" (0x7A), and "é"
// is last because its UTF-8 form starts with 0xC3. The object inside the array is sorted too, and
// "é" is not turned into an escape.
TEST(StatsJson, SortedKeysReachNestedObjectsInByteOrder) {
    const json v = json::parse(R"({"b":1,"a":{"z":[{"y":1,"x":2}],"Z":0,"é":1,"_":2}})");
    EXPECT_EQ(canonical_dump(v), R"({"a":{"Z":0,"_":2,"z":[{"x":2,"y":1}],"é":1},"b":1})");
}

TEST(StatsJson, OutsideJsonRefusesDeepNesting) {
    // 128 levels are the deepest allowed nesting, and the 129th is refused with an error instead
    // of using up the stack.
    EXPECT_TRUE(read_json(std::string(128, '[') + std::string(128, ']')));
    auto deep = read_json(std::string(129, '[') + std::string(129, ']'));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "recursion limit exceeded");
    // Brackets inside texts do not count.
    EXPECT_TRUE(read_json("[\"" + std::string(500, '[') + "\\\"\"]"));
    // rfind with position 0 tests for a beginning, so the details the parser adds after "parse
    // error" may vary.
    auto bad = read_json("{x");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().rfind("parse error", 0), 0u) << bad.error();
}

TEST(StatsOsVersion, WindowsVerOutput) {
    // The number must follow the word "Version" and only major.minor is kept; a lone major gets
    // ".0". Up to five digits per part pass, and a sixth, as in 100000 or 123456, makes the whole
    // answer "0.0" rather than a cut number. The localized "Versión" isn't recognized, and the
    // first match wins over a later one.
    const std::pair<const char*, const char*> cases[] = {
        {"\r\nMicrosoft Windows [Version 10.0.22631.4169]\r\n", "10.0"},
        {"Microsoft Windows [Version 6]", "6.0"},
        {"Microsoft Windows [Version 6.1.7601]  ", "6.1"},
        {"Microsoft Windows [Versión 10.0.22631]", "0.0"},
        {"Microsoft Windows [Version 100000.0]", "0.0"},
        {"Microsoft Windows [Version 10.123456]", "0.0"},
        {"Microsoft Windows [Version 10.0] Version 11.0", "10.0"},
        {"Microsoft Windows [Version ]", "0.0"},
        {"", "0.0"},
    };
    for (const auto& [out, want] : cases)
        EXPECT_EQ(version_from_ver_output(out), want) << out;
}

TEST(StatsOsVersion, KernelRelease) {
    // Here the number has to stand at the very start, so "x6.1" gives "0.0". Whatever follows the
    // minor number is ignored, as in "6.8-rc1", and the limit of five digits holds as well.
    const std::pair<const char*, const char*> cases[] = {
        {"6.1.0-18-amd64", "6.1"},
        {"5.15.153.1-microsoft-standard-WSL2", "5.15"},
        {"6.8-rc1", "6.8"},
        {"6", "6.0"},
        {"", "0.0"},
        {"123456.1", "0.0"},
        {"x6.1", "0.0"},
    };
    for (const auto& [release, want] : cases)
        EXPECT_EQ(version_from_kernel_release(release), want) << release;
    // The real version depends on the machine, so the test only rules out the fallback "0.0" and
    // asks for a dot.
    const std::string v = os_version();
    EXPECT_NE(v, "0.0");
    EXPECT_NE(v.find('.'), std::string::npos);
}

// An id has 32 lowercase hex digits and 4 dashes. Index 14 holds the UUID version, and index 19
// the variant, whose top two bits are 10 and leave only 8, 9, a or b.
TEST(StatsInstallId, Version4Layout) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = new_install_id();
        ASSERT_EQ(id.size(), 36u);
        for (std::size_t p : {8, 13, 18, 23})
            EXPECT_EQ(id[p], '-') << id;
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        for (char c : id)
            EXPECT_NE(std::string("0123456789abcdef-").find(c), std::string::npos) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so a size of 200 means that no id came twice.
    EXPECT_EQ(seen.size(), 200u);
}

} // namespace
} // namespace hvn
