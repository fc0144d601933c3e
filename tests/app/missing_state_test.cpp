// Commands on an application whose managed states were never registered: each answers the one
// text of a missing state instead of failing another way.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/paths.hpp"
#include "support/test_support.hpp"

namespace hvn {
namespace {

TEST(MissingState, EveryCommandAnswersTheSameText) {
    test::TempDir dir;
    Services services;
    services.paths = std::make_shared<FixedPaths>(dir.path());
    services.dialogs = std::make_shared<test::StubDialogs>();
    services.opener = std::make_shared<test::RecordingOpener>();
    App app(AppConfig{}, services); // no register_states, no setup_app
    auto transport = std::make_shared<test::RecordingTransport>();
    const std::pair<const char*, const char*> cases[] = {
        {"server_info", "state"},  {"set_beta_releases", "state"}, {"fetch_notices", "server"},
        {"stats_status", "state"}, {"read_live_values", "state"},
    };
    std::uint64_t id = 1;
    for (const auto& [cmd, field] : cases) {
        json args = std::string(cmd) == "set_beta_releases" ? json{{"on", true}} : json::object();
        Call call{cmd, std::move(args), {}, Reply(transport, id)};
        ASSERT_TRUE(command_dispatcher(app, std::move(call))) << cmd;
        auto o = transport->wait(id, std::chrono::seconds(10));
        ASSERT_TRUE(o) << cmd;
        EXPECT_FALSE(o->ok) << cmd;
        EXPECT_EQ(o->value, fmt::format("state not managed for field `{}` on command `{}`. You "
                                        "must call `.manage()` before using this command",
                                        field, cmd))
            << cmd;
        ++id;
    }
    app.runtime().shutdown(std::chrono::seconds(5));
}

} // namespace
} // namespace hvn
