/*
 * Checks how the window is fitted to the monitor's work area. A table drives the size calculation
 * alone; the other tests start a TestApp with a recording FakeWindow and look at what setup did to
 * it. Setup runs while the TestApp is constructed, so the fake and any log capture must be set up
 * before it.
 */
#include <gtest/gtest.h>

#include "app/window_size.hpp"
#include "support/test_support.hpp"

namespace hvn {
namespace {

// The frame is outer minus inner, here 16 x 39, so a 1600 x 860 work area leaves 1584 x 821.
// Neither side drops below 1, even for a 0 x 0 window.
TEST(WindowSize, FittedInnerSizeTable) {
    struct Case {
        FitInput in;
        WindowSize want;
    } cases[] = {
        // The frame is kept out of the work area.
        {{{1824, 1000}, {1840, 1039}, {1600, 860}}, {1584, 821}},
        // Room enough: unchanged.
        {{{1824, 1000}, {1840, 1039}, {2560, 1400}}, {1824, 1000}},
        // Exactly fitting.
        {{{1824, 1000}, {1840, 1039}, {1840, 1039}}, {1824, 1000}},
        // Work area smaller than the frame: 1 x 1.
        {{{1824, 1000}, {1840, 1039}, {10, 20}}, {1, 1}},
        // Outer smaller than inner counts as no frame.
        {{{800, 600}, {700, 500}, {750, 550}}, {750, 550}},
        {{{0, 0}, {0, 0}, {100, 100}}, {1, 1}},
    };
    for (const auto& c : cases) {
        const WindowSize got = fitted_inner_size(c.in);
        EXPECT_EQ(got.width, c.want.width);
        EXPECT_EQ(got.height, c.want.height);
    }
}

class FakeWindow : public WindowOps {
public:
    // The defaults do not fit: the outer size exceeds this area both ways, so a test wanting no
    // resize must change the area. An empty optional stands for no known monitor.
    std::optional<MonitorArea> area = MonitorArea{1600, 860};
    WindowSize inner{1824, 1000};
    WindowSize outer{1840, 1039};
    std::string fail_resize;
    std::vector<std::string> calls;
    Result<std::optional<MonitorArea>> current_monitor_work_area() override { return area; }
    Result<WindowSize> inner_size() override { return inner; }
    Result<WindowSize> outer_size() override { return outer; }
    // A failing resize returns before it is recorded, and a successful one leaves `inner` as it
    // was.
    Status set_inner_size(WindowSize s) override {
        if (!fail_resize.empty())
            return err(fail_resize);
        calls.push_back("resize " + std::to_string(s.width) + "x" + std::to_string(s.height));
        return {};
    }
    Status center() override {
        calls.push_back("center");
        return {};
    }
};

TEST(WindowSize, ShrinksAndCentresOnlyWhenNeeded) {
    FakeWindow w;
    test::TestApp t({.config = {}, .run_setup = true, .window = [&](const std::string& l) {
                         return l == "main" ? &w : nullptr;
                     }});
    // Comparing the whole list also pins the order: resize first, then centre.
    EXPECT_EQ(w.calls, (std::vector<std::string>{"resize 1584x821", "center"}));

    FakeWindow big;
    big.area = MonitorArea{3840, 2160};
    test::TestApp t2(
        {.config = {}, .run_setup = true, .window = [&](const std::string&) { return &big; }});
    EXPECT_TRUE(big.calls.empty());

    FakeWindow nowhere;
    nowhere.area = std::nullopt;
    test::LogCapture logs;
    test::TestApp t3(
        {.config = {}, .run_setup = true, .window = [&](const std::string&) { return &nowhere; }});
    EXPECT_TRUE(nowhere.calls.empty());
    // A missing monitor is passed over silently, without a warning.
    EXPECT_TRUE(logs.lines("hvn_configurator_lib::window_size").empty());
}

TEST(WindowSize, FailureIsOneWarning) {
    FakeWindow w;
    w.fail_resize = "no surface";
    test::LogCapture logs;
    test::TestApp t(
        {.config = {}, .run_setup = true, .window = [&](const std::string&) { return &w; }});
    EXPECT_EQ(
        logs.lines("hvn_configurator_lib::window_size"),
        (std::vector<std::string>{"WARN Could not fit the window to the screen: no surface"}));
}

} // namespace
} // namespace hvn
