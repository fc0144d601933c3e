// The statistics file, its strict reader and writer, days and the queue rules.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "services/stats.hpp"
#include "support/stats_helpers.hpp"

namespace hvn {
namespace {

using test::app_event;
using test::read_file;

// The edges are the last second of a day and the first of the next: 86'399 is still day 0 and
// 86'400 is day 1. 2000 is a leap year although it is divisible by 100, and the last pair shows
// the year growing to five digits instead of wrapping or being cut after 9999.
TEST(StatsDays, DayFromSeconds) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "1970-01-01"},
        {86'399, "1970-01-01"},
        {86'400, "1970-01-02"},
        {951'782'400, "2000-02-29"},
        {1'709'164'800, "2024-02-29"},
        {1'741'305'600, "2025-03-07"},
        {253'402'300'799, "9999-12-31"},
        {253'402'300'800, "10000-01-01"},
    };
    for (const auto& [seconds, day] : cases)
        EXPECT_EQ(day_from_unix_seconds(seconds), day) << seconds;
}

TEST(StatsDays, ParseDayReadsDayTextsBack) {
    // The step of 997 days gives about 3,000 samples spread over all months. Day 2'932'896 is
    // 9999-12-31, so the samples above it, up to roughly the year 10183, also prove that
    // five-digit years are read back.
    for (std::int64_t d = 0; d < 3'000'000; d += 997)
        ASSERT_EQ(parse_day(day_from_unix_seconds(static_cast<std::uint64_t>(d) * 86'400)), d);
    // The reader takes three whole numbers parted by dashes and is lenient about the rest. A
    // leading plus is allowed, and whatever follows a dash after the third number is dropped. A
    // missing or empty part, a letter inside a number, a leading space or a year beyond 64 bits
    // gives no day. Month 13 of 2024 simply counts on into January 2025.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"1970-01-01", 0},
        {"1969-12-31", -1},
        {"0000-03-01", -719'468},
        {"2024-02-29", 19'782},
        {"+2024-+02-+29", 19'782},
        {"2024-02-29-and-more", 19'782},
        {"2024-13-01", parse_day("2025-01-01")}, // months are not checked
        {"2024-01", std::nullopt},
        {"2024-01-", std::nullopt},
        {"2024-1a-01", std::nullopt},
        {" 2024-01-01", std::nullopt},
        {"", std::nullopt},
        {"99999999999999999999-01-01", std::nullopt},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(parse_day(text), want) << text;
    // Absurd but readable texts still give some day number.
    EXPECT_TRUE(parse_day("9223372036854775807-9223372036854775807-9223372036854775807"));
}

// Events up to 30 days older than the reference day stay, and so do later ones, because a clock
// that was set back must not cost events. Events without a readable day go. The survivors keep
// their order.
TEST(StatsQueue, PruningKeepsThirtyDaysAndFutureEvents) {
    const auto r = *parse_day("2025-03-31");
    // Seen from 2025-03-31, 2025-02-28 is 31 days back and goes, while 2025-03-01 is exactly 30
    // days back and stays. "2025-03" lacks its day part and "garbage" has no numbers, so both
    // count as undatable.
    std::vector<StatsEvent> q = {app_event("2025-02-28"), app_event("2025-03-01"),
                                 app_event("2025-04-30"), app_event("2025-03"),
                                 app_event("2025-03-31"), app_event("garbage")};
    prune_stats_queue(q, r);
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(event_day(q[0]), "2025-03-01"); // exactly 30 days before
    EXPECT_EQ(event_day(q[1]), "2025-04-30"); // after the reference day
    EXPECT_EQ(event_day(q[2]), "2025-03-31");
}

// Each addition first prunes by age against the day passed in as the third argument, then drops
// events from the front until 100 are left. The result text serves as a serial number here, to
// show which events survived.
TEST(StatsQueue, PushPrunesThenKeepsTheNewestHundred) {
    StatsFile f;
    for (int i = 0; i < 100; ++i)
        push_stats_event(f, app_event("2025-03-07", std::to_string(i)), "2025-03-07");
    ASSERT_EQ(f.queue.size(), 100u);
    // This is the 101st event, so "0" falls off the front and "1" becomes the oldest.
    push_stats_event(f, app_event("2025-03-07", "100"), "2025-03-07");
    ASSERT_EQ(f.queue.size(), 100u);
    EXPECT_EQ(std::get<AppUpdateEvent>(f.queue.front()).result, "1");
    EXPECT_EQ(std::get<AppUpdateEvent>(f.queue.back()).result, "100");

    // An undatable event goes at the next addition; 2024-13-01 is dated by its computed day.
    f.queue = {app_event("2024-01"), app_event("2024-13-01")};
    // "2024-13-01" counts as 2025-01-01, which is 19 days before this reference day, so it stays;
    // "2024-01" has no day and goes. One survivor and the new event make two.
    push_stats_event(f, app_event("2025-01-20"), "2025-01-20");
    ASSERT_EQ(f.queue.size(), 2u);
    EXPECT_EQ(event_day(f.queue[0]), "2024-13-01");
    // The two left are 2025-01-20, 12 days old by now, and the new event.
    push_stats_event(f, app_event("2025-02-01"), "2025-02-01");
    EXPECT_EQ(f.queue.size(), 2u); // 2024-13-01 is 2025-01-01, now 31 days old
    // An unreadable day of the new event prunes against day 0.
    f.queue = {app_event("1970-01-20")};
    // "bad" gives no reference day, so day 0 is used. 1970-01-20 is day 19 and lies after it,
    // which makes it a future event that stays. An unreadable day therefore doesn't empty the
    // queue.
    push_stats_event(f, app_event("1970-01-21"), "bad");
    EXPECT_EQ(f.queue.size(), 2u);
}

// Sets every field, with one event that has the retried flag and one that lacks it. The text,
// round-trip and disk tests all build on it, so a change here also needs a change in the literal
// text of IndentedInTableOrder.
StatsFile full_file() {
    StatsFile f;
    f.consent = true;
    f.install_id = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
    f.last_report = 1'741'305'600;
    f.last_app_version = "1.2.3";
    f.queue = {app_event("2025-03-07", "installed"),
               FirmwareFlashEvent{"2025-03-08", "1.0.0", "1.1.0", "ab12", "ok", "verify", 42, true},
               FirmwareFlashEvent{"2025-03-09", "1.0.0", "1.1.0", "cd34", "failed", "write", 7,
                                  std::nullopt}};
    f.pending_delete = "old-id";
    return f;
}

// Pins the exact bytes of the file: two spaces per level, keys in a fixed order that is not
// alphabetical, and no line break at the end.
TEST(StatsFileText, IndentedInTableOrder) {
    // Unset fields are written as null rather than left out, and an empty queue stays on one line
    // as [].
    EXPECT_EQ(stats_file_text(StatsFile{}), R"({
  "consent": null,
  "installId": null,
  "lastReport": null,
  "lastAppVersion": null,
  "queue": [],
  "pendingDelete": null
})");
    // An unset retried flag is the exception to the null rule: the second flash event has no such
    // key at all, while the first one writes true.
    EXPECT_EQ(stats_file_text(full_file()), R"({
  "consent": true,
  "installId": "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9",
  "lastReport": 1741305600,
  "lastAppVersion": "1.2.3",
  "queue": [
    {
      "kind": "appUpdate",
      "day": "2025-03-07",
      "fromVersion": "1.2.2",
      "toVersion": "1.2.3",
      "result": "installed"
    },
    {
      "kind": "firmwareFlash",
      "day": "2025-03-08",
      "fromVersion": "1.0.0",
      "toVersion": "1.1.0",
      "imageSha256": "ab12",
      "result": "ok",
      "step": "verify",
      "durationSeconds": 42,
      "retried": true
    },
    {
      "kind": "firmwareFlash",
      "day": "2025-03-09",
      "fromVersion": "1.0.0",
      "toVersion": "1.1.0",
      "imageSha256": "cd34",
      "result": "failed",
      "step": "write",
      "durationSeconds": 7
    }
  ],
  "pendingDelete": "old-id"
})");
}

// Comparing the result directly with a StatsFile also fails when the reader refuses the text, so
// no separate check for a value is needed. The second line covers the state in which everything is
// null.
TEST(StatsFileReader, ReadsWhatTheWriterWrites) {
    const StatsFile f = full_file();
    EXPECT_EQ(parse_stats_file(stats_file_text(f)), f);
    EXPECT_EQ(parse_stats_file(stats_file_text(StatsFile{})), StatsFile{});
}

// Shows what the reader tolerates beyond the writer's own output: missing and unknown keys, space
// around the document, and arrays in place of objects, for the whole file as well as for single
// events.
TEST(StatsFileReader, AcceptedForms) {
    StatsFile only_consent;
    only_consent.consent = true;
    // The expected result of the array form below. Its two flash events differ only in the flag,
    // since a missing retried and an explicit false must remain two different values.
    StatsFile arrays;
    arrays.consent = false;
    arrays.install_id = "id";
    arrays.queue = {app_event("2025-03-07"),
                    FirmwareFlashEvent{"2025-03-08", "a", "b", "c", "ok", "write", 0, std::nullopt},
                    FirmwareFlashEvent{"2025-03-08", "a", "b", "c", "ok", "write", 0, false}};
    // In the array form the values stand in the writer's key order, and a short array leaves the
    // remaining fields at their defaults: five values here, so pendingDelete stays unset. An event
    // array starts with its kind and may omit the trailing retried flag. Array and object events
    // can be mixed in one queue.
    const std::pair<const char*, StatsFile> cases[] = {
        {R"({"consent": true})", only_consent},
        {R"({"consent": true, "unknown": [1, 2], "queue": []})", only_consent},
        {"  {\"consent\": true}\n\t ", only_consent},
        {R"({})", StatsFile{}},
        {R"([])", StatsFile{}},
        {R"({"lastReport": -0})",
         [] {
             // -0 has a minus sign but no negative value, so it reads as an unsigned 0; -1 is
             // refused in the next test.
             StatsFile f;
             f.last_report = 0;
             return f;
         }()},
        {R"([false, "id", null, null, [
            ["appUpdate", "2025-03-07", "1.2.2", "1.2.3", "cancelled"],
            ["firmwareFlash", "2025-03-08", "a", "b", "c", "ok", "write", 0],
            {"kind": "firmwareFlash", "day": "2025-03-08", "fromVersion": "a", "toVersion": "b",
             "imageSha256": "c", "result": "ok", "step": "write", "durationSeconds": 0,
             "retried": false, "extra": {}}]])",
         arrays},
    };
    for (const auto& [text, want] : cases) {
        auto got = parse_stats_file(text);
        // Stops before the dereference below if the text was refused.
        ASSERT_TRUE(got) << text;
        EXPECT_EQ(*got, want) << text;
    }
}

// Refusal covers the whole file: one bad field or one bad event yields no result, and nothing is
// salvaged from the rest. The caller then starts from defaults.
TEST(StatsFileReader, RefusedFilesCountAsDefaults) {
    // Types are strict. A repeated key is refused in the file and in an event alike, 5.0 is
    // refused although it is a whole number, and 18446744073709551616 is 2^64, one more than 64
    // unsigned bits hold. The queue may be missing but not null. Surplus array elements are
    // refused, unlike unknown object keys. The last text holds a byte that is not valid UTF-8.
    const char* cases[] = {
        "",
        "not json",
        R"({"consent": true} x)",
        R"({"consent": true, "consent": false})",
        R"({"queue": [{"kind": "appUpdate", "day": "d", "day": "e", "fromVersion": "a",
            "toVersion": "b", "result": "r"}]})",
        R"({"consent": "yes"})",
        R"({"consent": 1})",
        R"({"lastReport": 5.0})",
        R"({"lastReport": 5e2})",
        R"({"lastReport": -1})",
        R"({"lastReport": 18446744073709551616})",
        R"({"installId": 5})",
        R"({"queue": null})",
        R"({"queue": {}})",
        R"({"queue": [{"kind": "somethingElse", "day": "2025-03-07"}]})",
        R"({"queue": [{"day": "2025-03-07"}]})",
        R"({"queue": [{"kind": "appUpdate", "day": "2025-03-07", "fromVersion": "a",
            "toVersion": "b"}]})",
        R"({"queue": [{"kind": "firmwareFlash", "day": "d", "fromVersion": "a",
            "toVersion": "b", "imageSha256": "c", "result": "ok", "step": "write",
            "durationSeconds": 1.5}]})",
        R"({"queue": [{"kind": "firmwareFlash", "day": "d", "fromVersion": "a",
            "toVersion": "b", "imageSha256": "c", "result": "ok", "step": "write",
            "durationSeconds": 1, "retried": "no"}]})",
        R"({"queue": [["appUpdate", "d", "a", "b", "r", "extra"]]})",
        R"([null, null, null, null, [], null, "seventh"])",
        "\"text\"",
        "{\"installId\": \"\xff\"}",
    };
    for (const char* text : cases)
        EXPECT_FALSE(parse_stats_file(text)) << text;
}

// ---- The file on disk ----

TEST(StatsFileSave, WritesThroughTheTemporaryFile) {
    test::TempDir dir;
    // Neither "a" nor "a/b" exists yet, so the save has to create the folders as well.
    const auto path = dir.path() / "a" / "b" / stats_file_name;
    StatsState s;
    s.path = path;
    s.file = full_file();
    EXPECT_TRUE(save_stats_file(s));
    EXPECT_EQ(read_file(path), stats_file_text(full_file()));
    // The temporary name must be gone after a good save, because the rename moves that file to the
    // real name.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a" / "b" / "usage-statistics.json.tmp"));

    // Without a path nothing is written anywhere.
    StatsState no_path;
    // An unset path is the memory-only mode, and a save then reports success, so callers need no
    // special case for it.
    no_path.file = full_file();
    EXPECT_TRUE(save_stats_file(no_path));
}

// A failure must show up twice, as the returned error and as one warning with the same text, and
// the file from the save before must stay untouched.
TEST(StatsFileSave, AFailedWriteIsLoggedAndLeavesTheOldFile) {
    test::TempDir dir;
    const auto path = dir.path() / stats_file_name;
    StatsState s;
    s.path = path;
    // Puts a file with the defaults on disk, the "old file" that the last check compares with.
    EXPECT_TRUE(save_stats_file(s));
    // A folder in the temporary file's place makes the write fail.
    const auto blocker = dir.path() / "usage-statistics.json.tmp";
    std::filesystem::create_directory(blocker);
    // Makes memory differ from disk, so that an overwritten file would be noticed at the end.
    s.file.consent = true;
    test::LogCapture logs;
    auto failed = save_stats_file(s);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), blocker.string() + " is not a regular file");
    ASSERT_EQ(logs.lines(stats_log_target).size(), 1u);
    EXPECT_EQ(logs.lines(stats_log_target)[0], "WARN Couldn't store the usage statistics state: " +
                                                   blocker.string() + " is not a regular file");
    EXPECT_EQ(read_file(path), stats_file_text(StatsFile{}));
}

// Four threads change and save one shared state. Saves may overlap at any point, yet each must
// succeed and the file must finally match the memory.
TEST(StatsFileSave, ConcurrentSavesEndWithTheNewestState) {
    test::TempDir dir;
    const auto path = dir.path() / stats_file_name;
    StatsState s;
    s.path = path;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&s, t] {
            for (int i = 0; i < 50; ++i) {
                {
                    // The inner block lets go of the lock before the save, so the lock guards only
                    // the edit and the saves of different threads can run into each other.
                    std::lock_guard lock(s.file_mutex);
                    // The value names its thread and step, for example 3049 for the last step of
                    // thread 3, so no two edits store the same number.
                    s.file.last_report = static_cast<std::uint64_t>(t * 1000 + i);
                    // Goes straight into the queue without push_stats_event, so the limit of 100
                    // doesn't apply: the queue ends with 4 times 50, that is 200 events, and the
                    // text grows with each save.
                    s.file.queue.push_back(app_event("2025-03-07"));
                }
                EXPECT_TRUE(save_stats_file(s));
            }
        });
    for (auto& th : threads)
        th.join();
    // No other thread is left after the joins, so s.file can be read here without the lock.
    EXPECT_TRUE(save_stats_file(s));
    EXPECT_EQ(read_file(path), stats_file_text(s.file));
}

// A writer killed at a random moment never leaves a broken file under the real name.
TEST(StatsFileSave, SurvivesAKillMidWrite) {
    // One folder serves all the rounds, so a temporary file left half written by one killed child
    // is in the way of the next child's first save.
    test::TempDir dir;
    const auto path = dir.path() / stats_file_name;
    StatsFile big = full_file();
    // A hundred results of 200 characters add over 20,000 bytes to the text, which gives the kill
    // more of a write to land in.
    for (int i = 0; i < 100; ++i)
        big.queue.push_back(app_event("2025-03-07", std::string(200, 'x')));
    for (int round = 0; round < 25; ++round) {
        // The child tells of every finished save; the parent kills it right after the
        // 1st to 5th, while the next one is being written, with no guessing of times.
        int saved[2];
        // The child writes to saved[1] and the parent reads from saved[0]. Each side closes the
        // end it doesn't use.
        ASSERT_EQ(::pipe(saved), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(saved[0]);
            // The child builds its own state after the fork. Its loop has no way out but _Exit or
            // the kill, so it can't fall through into the parent's part of the test.
            StatsState s;
            s.path = path;
            s.file = big;
            for (std::uint64_t i = 0;; ++i) {
                s.file.last_report = i;
                (void)save_stats_file(s);
                const char one = 1;
                // The write fails once the reading end is gone. _Exit ends the child without the
                // exit handlers it inherited from the test program.
                if (::write(saved[1], &one, 1) != 1)
                    std::_Exit(1);
            }
        }
        ::close(saved[1]);
        // Waits for 1 + round % 5 bytes, for example 3 in round 7, so each count from 1 to 5 comes
        // up five times in 25 rounds. The parent closed its own writing end above; otherwise a
        // dead child would never show as end of file and the read would hang.
        for (int seen = 0; seen < 1 + round % 5;) {
            char byte = 0;
            const ssize_t n = ::read(saved[0], &byte, 1);
            // One byte is one save. End of file (0) and real errors leave the loop, and only a
            // read interrupted by a signal is tried again. errno is looked at only when n is not
            // 0, as end of file doesn't set it.
            if (n == 1)
                ++seen;
            else if (n == 0 || errno != EINTR)
                break;
        }
        ::kill(pid, SIGKILL);
        // waitpid returns once the child is really gone, so nothing can still be writing when the
        // file is read below.
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(saved[0]);
        auto text = read_file(path);
        ASSERT_TRUE(text) << "round " << round;
        auto parsed = parse_stats_file(*text);
        ASSERT_TRUE(parsed) << "round " << round;
        // Only the queue is compared, because last_report depends on how many saves the child got
        // through before the kill.
        EXPECT_EQ(parsed->queue, big.queue);
    }
    EXPECT_TRUE(std::filesystem::exists(path));
}

} // namespace
} // namespace hvn
