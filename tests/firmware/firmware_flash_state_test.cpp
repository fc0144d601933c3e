// The simulated pedal across a firmware update: away while the fake dfu-util runs, back with the
// version and build of the image it wrote, through the state file both share.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "pedal_sim_control.hpp"
#include "support/firmware_helpers.hpp"

namespace hvn::test {
namespace {

using namespace std::chrono_literals;

// Each test gets its own temporary folder and so starts without a state file. `dir` is declared
// before `w` and therefore outlives it.
class FlashState : public ::testing::Test {
protected:
    // The variable has to be set before any tool is started, since a child process receives a copy
    // of the environment at that moment.
    void SetUp() override {
        pedal_sim::reset("{}");
        ::setenv("HVN_PEDAL_FLASH_STATE", state_file().c_str(), 1);
        w = std::make_unique<FirmwareWorld>();
        w->bus.set({pedal_normal()});
    }
    // The app goes first, so that nothing of it is still running when the variable and the
    // simulated pedal are reset.
    void TearDown() override {
        w.reset();
        ::unsetenv("HVN_PEDAL_FLASH_STATE");
        pedal_sim::reset("{}");
    }
    std::filesystem::path state_file() const { return dir.path() / "pedal-flash.json"; }

    std::string verified_image() {
        fake::ImageLayout layout; // 1.4.2, build "b1d2c3", test key 1
        const std::string image = fake::build_image(layout);
        w->publish(payload(json::array({w->serve_image(image, "1.4.2")})));
        EXPECT_TRUE(w->fetch_list().ok);
        auto o = w->app->invoke("download_firmware", {{"sha256", crypto::sha256_hex(image)},
                                                      {"onProgress", "$channel"}});
        EXPECT_TRUE(o.ok) << o.value;
        return o.value["path"];
    }
    Outcome flash(const std::string& path) {
        return w->app->invoke("flash_firmware",
                              {{"path", path}, {"allowOtherKey", false}, {"onEvent", "$channel"}},
                              60s);
    }
    // Connects anew because flashing closes the open device. The answer is what the pedal reports
    // now, not a value kept from before the update.
    json firmware_after_reconnect() {
        EXPECT_EQ(w->app->invoke("wait_for_pedal", {{"timeoutMs", 5000}}, 30s).value, true);
        EXPECT_TRUE(w->app->invoke("connect_device", {{"vid", 0x0483}, {"pid", 0xA575}}).ok);
        return w->app->invoke("read_firmware_info").value;
    }

    TempDir dir;
    std::unique_ptr<FirmwareWorld> w;
};

// The firmware info is read before the update too, since the signing key can be checked only
// against an earlier answer. The expected 1, 4, 2 and build id come from the default image layout.
TEST_F(FlashState, ThePedalComesBackWithTheVersionWritten) {
    const std::string path = verified_image();
    ASSERT_TRUE(w->app->invoke("connect_device", {{"vid", 0x0483}, {"pid", 0xA575}}).ok);
    const json before = w->app->invoke("read_firmware_info").value;
    w->install_dfu_util({"ok"});
    ASSERT_TRUE(flash(path).ok);

    const json after = firmware_after_reconnect();
    EXPECT_EQ(after["major"], 1);
    EXPECT_EQ(after["minor"], 4);
    EXPECT_EQ(after["patch"], 2);
    EXPECT_EQ(after["buildId"], "b1d2c3");
    // The boot loader's key is the pedal's, whatever the image.
    EXPECT_EQ(after["signingKey"], before["signingKey"]);
}

// The scripted tool finds no device and writes nothing. Comparing whole dumps covers all fields of
// the firmware info, not just the version.
TEST_F(FlashState, AFailedWriteLeavesTheFirmwareItHad) {
    const std::string path = verified_image();
    ASSERT_TRUE(w->app->invoke("connect_device", {{"vid", 0x0483}, {"pid", 0xA575}}).ok);
    const json before = w->app->invoke("read_firmware_info").value;
    w->install_dfu_util({"noDevice"});
    EXPECT_FALSE(flash(path).ok);
    EXPECT_EQ(firmware_after_reconnect().dump(), before.dump());
}

// The state file is written by hand here, without a tool run. Running out of time is a plain
// `false`, not an error.
TEST_F(FlashState, WhileTheToolRunsThePedalIsAway) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next call looks for the pedal.
    std::ofstream(state_file()) << R"({"phase":"away"})";
    EXPECT_EQ(w->app->invoke("wait_for_pedal", {{"timeoutMs", 600}}, 30s).value, false);
    std::ofstream(state_file()) << R"({"phase":"back"})";
    EXPECT_EQ(w->app->invoke("wait_for_pedal", {{"timeoutMs", 5000}}, 30s).value, true);
}

} // namespace
} // namespace hvn::test
