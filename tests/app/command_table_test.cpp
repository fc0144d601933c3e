// The arguments each command lists in the command table are the ones its body reads, in that
// order: the page's table of commands is checked against this list.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/lib.hpp"
#include "shell/paths.hpp"
#include "support/test_support.hpp"

namespace hvn {
namespace {

// A value every reader of that kind takes; records have no such value.
std::optional<json> sample_of(const std::string& kind) {
    // Covers the unsigned kinds such as u8 and u64; 1 fits each width.
    if (kind.size() >= 2 && kind[0] == 'u')
        return json(1);
    if (kind == "boolean")
        return json(false);
    if (kind == "text")
        return json("x");
    if (kind == "list")
        return json::array();
    if (kind == "any")
        return json(nullptr);
    if (kind == "channel")
        return json(std::string(channel_prefix) + "1");
    // With no sample the caller can't fill this argument in, and so can't reach the ones behind
    // it.
    return std::nullopt;
}

// Each required argument in turn left out, the ones before it given: the call fails naming that
// argument as missing. Only arguments up to the first record are tried (a record has no value
// that every reader takes).
TEST(CommandTable, ListedArgumentsAreReadInTheirOrder) {
    // Proves the order by the error text. For write_curve an empty object must fail on slot,
    // {slot: 1} on accelerator, {slot: 1, accelerator: []} on brake, and with brake added on
    // clutch: four calls for one command.
    test::TempDir dir;
    Services services;
    services.paths = std::make_shared<FixedPaths>(dir.path());
    services.dialogs = std::make_shared<test::StubDialogs>();
    services.opener = std::make_shared<test::RecordingOpener>();
    App app(AppConfig{}, services);
    register_states(app);
    auto transport = std::make_shared<test::RecordingTransport>();
    // Each call gets its own id, which is how its answer is found in the shared transport.
    std::uint64_t id = 1;
    std::size_t tried = 0;
    for (const CommandEntry* entry : command_table().entries()) {
        // Grows by one sample per argument and starts empty again for each command.
        json given = json::object();
        for (const ArgSpec& spec : entry->arguments) {
            // Optional arguments cause no failure when left out, so they aren't tried, but they
            // still get a sample below.
            if (!spec.optional) {
                Call call{entry->name, given, {}, Reply(transport, id)};
                // True only says that the dispatcher took the call; the answer comes through the
                // transport, perhaps later.
                ASSERT_TRUE(command_dispatcher(app, std::move(call))) << entry->name;
                auto o = transport->wait(id, std::chrono::seconds(10));
                ASSERT_TRUE(o) << entry->name << " " << spec.key;
                EXPECT_FALSE(o->ok) << entry->name << " " << spec.key;
                // If the body read a later argument first, that one would be named here and the
                // texts would differ.
                EXPECT_EQ(o->value,
                          fmt::format("invalid args `{}` for command `{}`: command {} missing "
                                      "required key {}",
                                      spec.key, entry->name, entry->name, spec.key));
                ++id;
                ++tried;
            }
            auto sample = sample_of(spec.kind);
            // A required record has been left out and tried by now; only the arguments after it go
            // untested.
            if (!sample)
                break;
            given[spec.key] = *sample;
        }
    }
    // Pins the number of calls made, so a loop that skipped commands can't pass unnoticed. It
    // changes when a required argument is added or removed ahead of a record.
    EXPECT_EQ(tried, 44u);
    app.runtime().shutdown(std::chrono::seconds(5));
}

// Pins the table's totals and the exact listing of a few commands, so adding a command means
// changing the counts here.
TEST(CommandTable, FormsAndArgumentsOfEveryCommand) {
    const json listed = describe_commands(command_table());
    ASSERT_EQ(listed.size(), 61u);
    std::map<std::string, int> forms;
    std::set<std::string> names;
    for (const auto& c : listed) {
        ++forms[c["form"].get<std::string>()];
        names.insert(c["name"].get<std::string>());
    }
    // As many different names as entries: no name is listed twice.
    EXPECT_EQ(names.size(), 61u);
    // 43 and 18 make up all 61, so there is no third form.
    EXPECT_EQ(forms["task"], 43);
    EXPECT_EQ(forms["main"], 18);
    // An unknown name gives null, which dumps as "null" and matches none of the listings below.
    auto arguments_of = [&](const std::string& name) {
        for (const auto& c : listed)
            if (c["name"] == name)
                return c["arguments"];
        return json(nullptr);
    };
    // Comparing the dumped text makes the order of the arguments count as well as their content.
    EXPECT_EQ(arguments_of("write_curve").dump(),
              R"([{"key":"slot","kind":"u8","optional":false},)"
              R"({"key":"accelerator","kind":"list","optional":false},)"
              R"({"key":"brake","kind":"list","optional":false},)"
              R"({"key":"clutch","kind":"list","optional":false}])");
    EXPECT_EQ(arguments_of("read_preset_name").dump(),
              R"([{"key":"slotId","kind":"u8","optional":false}])");
    // An optional argument may stand between required ones and keeps its place in the list.
    EXPECT_EQ(arguments_of("share_create").dump(),
              R"([{"key":"kind","kind":"text","optional":false},)"
              R"({"key":"pedal","kind":"text","optional":true},)"
              R"({"key":"name","kind":"text","optional":false},)"
              R"({"key":"content","kind":"any","optional":false}])");
    EXPECT_EQ(arguments_of("flash_firmware").dump(),
              R"([{"key":"path","kind":"text","optional":false},)"
              R"({"key":"allowOtherKey","kind":"boolean","optional":false},)"
              R"({"key":"onEvent","kind":"channel","optional":false}])");
    // A record is listed as one argument, without its fields.
    EXPECT_EQ(arguments_of("write_input_response").dump(),
              R"([{"key":"response","kind":"record","optional":false}])");
    EXPECT_EQ(arguments_of("wait_for_pedal").dump(),
              R"([{"key":"timeoutMs","kind":"u64","optional":false}])");
    EXPECT_EQ(arguments_of("read_live_values").dump(), "[]");
}

} // namespace
} // namespace hvn
