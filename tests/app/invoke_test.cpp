// The headless driver as a program: requests on standard input, answers on standard output.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "app/lib.hpp"
#include "shell/json.hpp"
#include "support/test_support.hpp"

namespace hvn {
namespace {

// Each test feeds request lines to a real hvn-invoke process through a shell, collects the JSON
// lines it prints and looks answers up by request id. Output is read to its end before the exit
// status is taken, so the checks run on a finished process. Lookups go by id, not by position,
// except where the save dialog's own line must come first. The last test starts the binary without
// requests and compares its printed command table with the one linked into the test.
struct Run {
    std::vector<json> lines;
    int status = -1;
};

// Runs the driver in a fresh folder that also holds its data and cache, so runs share no state.
// `env` is pasted unquoted into the shell command as NAME=value words, so a value with spaces
// would be split.
Run invoke(const std::string& input, const std::string& env = "") {
    test::TempDir dir;
    const auto in = dir.path() / "in.txt";
    // The temporary stream closes at the end of this statement, so the input is on disk before the
    // shell opens it.
    std::ofstream(in) << input;
    const std::string cmd = "cd " + dir.path().string() +
                            " && env XDG_DATA_HOME=" + dir.path().string() +
                            "/data XDG_CACHE_HOME=" + dir.path().string() + "/cache " + env + " " +
                            HVN_BINARY_DIR + "/hvn-invoke < in.txt";
    Run run;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return run;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // This is the raw wait status: 0 means a normal exit with code 0, while exit code 1 would show
    // as 256 on Linux.
    run.status = pclose(p);
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);)
        run.lines.push_back(json::parse(l));
    return run;
}

// Lines without "ok" or "err", such as the dialog line, are skipped. With no match the result is a
// null json, on which `["err"]` gives null, so a text comparison fails instead of crashing.
json by_id(const Run& r, const json& id) {
    for (const auto& l : r.lines)
        if (l.contains("id") && l["id"] == id && (l.contains("ok") || l.contains("err")))
            return l;
    return nullptr;
}

TEST(Invoke, AnswersEveryRequestByIdAndExits) {
    auto r = invoke(R"({"id":1,"cmd":"platform_info"}
{"id":"two","cmd":"server_info","args":{}}
{"id":3,"cmd":"no_such_command"}

{"id":4,"cmd":"save_file","args":{"suggestedName":"a"}}
not json
{"id":6,"cmd":"platform_info","args":{"x":1}})");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(by_id(r, 1).dump(), R"({"id":1,"ok":{"os":"linux","steamos":false}})");
    EXPECT_EQ(by_id(r, "two")["ok"]["kind"], "none");
    EXPECT_EQ(by_id(r, 3).dump(), R"({"id":3,"err":"Command no_such_command not found"})");
    EXPECT_EQ(by_id(r, 4)["err"], "invalid args `filterName` for command `save_file`: command "
                                  "save_file missing required key filterName");
    EXPECT_TRUE(by_id(r, nullptr).contains("err")); // the line that is not JSON
    EXPECT_TRUE(by_id(r, 6).contains("ok"));
    // Seven input lines, one of them blank, give six answers.
    EXPECT_EQ(r.lines.size(), 6u);
}

TEST(Invoke, SaveDialogStandInPrintsAndAnswers) {
    test::TempDir dir;
    const auto target = dir.path() / "saved.hvn";
    auto r = invoke(
        R"({"id":1,"cmd":"save_file","args":{"suggestedName":"x/My: P?.hvn","filterName":"Profile","extensions":[".hvn","tar.gz"],"contents":"hello"}})",
        "HVN_INVOKE_SAVE_PATH=" + target.string());
    ASSERT_EQ(r.lines.size(), 2u);
    // From "x/My: P?.hvn" the part up to the slash, the colon and the question mark are gone;
    // ".hvn" loses its dot and "tar.gz" is dropped.
    EXPECT_EQ(
        r.lines[0].dump(),
        R"({"dialog":"save","defaultName":"My P.hvn","filterName":"Profile","extensions":["hvn"]})");
    EXPECT_EQ(by_id(r, 1)["ok"], target.string());
    std::ifstream f(target);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "hello");

    auto cancelled = invoke(
        R"({"id":1,"cmd":"save_file","args":{"suggestedName":"a","filterName":"b","extensions":[],"contents":""}})");
    EXPECT_TRUE(by_id(cancelled, 1)["ok"].is_null());
}

TEST(Invoke, DeepNestingAndRepeatedKeysAnsweredAndTheDriverGoesOn) {
    std::string deep = R"({"id":1,"cmd":"share_create","args":{"content":)";
    deep += std::string(50'000, '[') + std::string(50'000, ']') + "}}\n";
    auto r =
        invoke(deep + R"({"id":2,"cmd":"stats_set_pedal","args":{"pedal":{"firmwareVersion":"1",)"
                      R"("firmwareVersion":"2","buildId":null}}})"
                      "\n"
                      R"({"id":3,"cmd":"platform_info"})"
                      "\n");
    EXPECT_EQ(r.status, 0);
    // The line carries id 1, but it is answered under a null id because it could not be parsed.
    EXPECT_EQ(by_id(r, nullptr)["err"], "hvn-invoke: a request is one JSON object with \"cmd\" "
                                        "and \"args\" (recursion limit exceeded)");
    EXPECT_EQ(by_id(r, 2)["err"], "invalid args `pedal` for command `stats_set_pedal`: duplicate "
                                  "field `firmwareVersion`");
    EXPECT_TRUE(by_id(r, 3).contains("ok"));
}

TEST(Invoke, ManyOverlappingCallsAllAnswered) {
    std::string input;
    for (int i = 0; i < 200; ++i)
        input += R"({"id":)" + std::to_string(i) + R"(,"cmd":")" +
                 (i % 2 ? "server_info" : "platform_info") + "\"}\n";
    auto r = invoke(input);
    // A set keeps each id once, so a repeated answer cannot stand in for a missing one.
    std::set<int> ids;
    for (const auto& l : r.lines)
        ids.insert(l["id"].get<int>());
    EXPECT_EQ(ids.size(), 200u);
}

TEST(Invoke, ListsTheCommandTable) {
    const std::string cmd = std::string(HVN_BINARY_DIR) + "/hvn-invoke --commands";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(json::parse(out), describe_commands(command_table()));
}

} // namespace
} // namespace hvn
