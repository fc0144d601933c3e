#pragma once
// The firmware tests' world: a fake configurator server serving a catalogue signed with the test
// key, a headless application that trusts that key and the test firmware keys, a scripted USB
// bus, and the fake dfu-util in the application's sidecar folder.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalogue_signer.hpp"
#include "fake_server.hpp"
#include "firmware/firmware.hpp"
#include "fuzz_seeds.hpp"
#include "mcuboot_builder.hpp"
#include "shell/crypto.hpp"
#include "support/stats_helpers.hpp"
#include "support/test_support.hpp"

namespace hvn::test {

inline constexpr const char* api_path = "/configurator/v1";

// A USB bus whose devices the test sets.
class FakeUsbBus {
public:
    // Also ends an earlier fail(), so the next listing succeeds with the new devices. fail()
    // itself leaves the device list untouched.
    void set(std::vector<UsbDevice> devices) {
        std::lock_guard lock(mutex_);
        devices_ = std::move(devices);
        failing_ = false;
    }
    void fail() {
        std::lock_guard lock(mutex_);
        failing_ = true;
    }
    int looks() const { return looks_.load(); }
    // The returned function keeps a bare pointer to this bus, so the bus must outlive whoever
    // holds the function.
    UsbLister lister() {
        return [this]() -> Result<std::vector<UsbDevice>> {
            // Counted before the failure check, so looks() includes the looks that ended in an
            // error.
            ++looks_;
            std::lock_guard lock(mutex_);
            if (failing_)
                return err(std::string("the bus cannot be listed"));
            return devices_;
        };
    }

private:
    mutable std::mutex mutex_;
    std::vector<UsbDevice> devices_;
    bool failing_ = false;
    std::atomic<int> looks_{0};
};

inline UsbDevice pedal_normal() {
    return {0x0483, 0xA575, std::string("HVN Duziro")};
}
inline UsbDevice pedal_update(std::optional<std::string> product) {
    return {0x0483, 0xFFFF, std::move(product)};
}

// One firmware element of a payload, as the server would list it.
inline json catalogue_element(const std::string& version, const std::string& image,
                              const std::string& url, const std::string& channel = "stable") {
    json e = json::object();
    e["version"] = version;
    e["buildId"] = "b1d2c3";
    e["channel"] = channel;
    e["released"] = "2030-04-01";
    e["url"] = url;
    // Size and hash are computed from the image, so the element agrees with the bytes serve_image
    // serves. A test of a mismatch changes the returned element afterwards.
    e["size"] = image.size();
    e["sha256"] = crypto::sha256_hex(image);
    e["minApp"] = "1.2";
    e["security"] = false;
    e["notes"] = "Better brake";
    e["signingKey"] = "hvn-1";
    return e;
}

// `firmware` is stored as given, so a single element must still come wrapped in an array.
inline json payload(json firmware = json::array(),
                    std::optional<std::string> issued = "2030-05-01T10:00:00Z") {
    json p = json::object();
    p["schema"] = 1;
    p["issued"] = json_or_null(issued);
    p["expires"] = nullptr;
    p["firmware"] = std::move(firmware);
    p["withdrawn"] = json::array();
    p["apps"] = json::array();
    return p;
}

class FirmwareWorld {
public:
    // `before_start` prepares the application's data folder before start-up reads it.
    explicit FirmwareWorld(
        bool https = false,
        const std::function<void(const std::filesystem::path&)>& before_start = {}) {
        if (https) {
            ca_ = fake::make_test_ca(ca_dir_.path());
            server = std::make_unique<fake::FakeServer>(ca_->server);
        } else {
            server = std::make_unique<fake::FakeServer>();
        }
        TestAppOptions options;
        // The origin comes from the running server, so the server has to be created before the
        // options are filled in.
        options.config.server_base = server->origin() + api_path;
        if (ca_)
            options.config.extra_ca_file = ca_->ca_certificate.string();
        // TestApp would otherwise run setup_app in its constructor, before the states below could
        // be changed.
        options.run_setup = false;
        app = std::make_unique<TestApp>(options);
        app->app().states().manage(std::make_shared<ServiceTimings>(quiet_timings()));
        auto& fw = firmware();
        fw.catalogue_trust = fake::test_catalogue_trust();
        fw.key_hashes = fake::test_key_hashes();
        fw.usb_lister = bus.lister();
        fw.timings.pause_before_looking = std::chrono::milliseconds(10);
        // Twenty times the look interval below, which leaves room for repeated looks while a test
        // that waits out the window stays quick.
        fw.timings.reappear_window = std::chrono::milliseconds(200);
        fw.timings.look_interval = std::chrono::milliseconds(10);
        fw.timings.pause_after_reappearing = std::chrono::milliseconds(10);
        // The temporary root exists by now, but this constructor does not create the data folder;
        // a callback that writes there makes sure of it first.
        if (before_start)
            before_start(data_dir());
        setup_app(app->app());
        server->route(std::string(api_path) + "/rollout.json",
                      fake::json_body(R"({"releases":[]})"));
    }

    FirmwareState& firmware() { return *app->app().state<FirmwareState>(); }
    const AppConfig& config() { return app->app().config(); }
    std::string url(const std::string& path) const { return server->origin() + api_path + path; }

    // Serves `p` as the signed catalogue.
    void publish(const json& p) { publish_envelope(fake::envelope(p.dump())); }
    // Takes the envelope as it is, so a test can serve one it altered after signing; publish_body
    // goes further and accepts text that is not JSON.
    void publish_envelope(const json& envelope) { publish_body(envelope.dump()); }
    void publish_body(const std::string& body) {
        server->route(std::string(api_path) + "/firmware/catalogue.json", fake::json_body(body));
    }
    void publish_rollout(const std::string& body) {
        server->route(std::string(api_path) + "/rollout.json", fake::json_body(body));
    }
    // Serves an image at "/firmware/<name>" and answers its catalogue element.
    json serve_image(const std::string& image, const std::string& version,
                     const std::string& name = "image.bin", const std::string& channel = "stable") {
        // The image sits beside catalogue.json on the server while the element's url is the bare
        // name: "image.bin" is served at "/configurator/v1/firmware/image.bin".
        server->route(std::string(api_path) + "/firmware/" + name, fake::binary(image));
        return catalogue_element(version, image, name, channel);
    }

    Outcome fetch_list() { return app->invoke("fetch_firmware_catalogue"); }

    std::filesystem::path data_dir() const { return app->root() / "data"; }
    std::filesystem::path bin_dir() const { return app->root() / "resources" / "binaries"; }

    // Puts the fake dfu-util in the sidecar folder with the runs it plays.
    void install_dfu_util(const json& runs) {
        std::filesystem::create_directories(bin_dir());
        const auto target = bin_dir() / "dfu-util";
        std::error_code ec;
        // create_symlink throws when the path is taken, so the link of an earlier install has to
        // go first.
        std::filesystem::remove(target, ec);
        std::filesystem::create_symlink(
            std::filesystem::path(HVN_BINARY_DIR) / "fakes" / "dfu-util", target);
        // Dropping what an earlier install left behind makes dfu_calls() start from an empty list
        // again.
        std::filesystem::remove(bin_dir() / "dfu-util.runs", ec);
        std::filesystem::remove(bin_dir() / "dfu-util.calls.jsonl", ec);
        fake::keep_fuzz_seed("dfu_runs", runs.dump());
        json scenario = json::object();
        scenario["runs"] = runs;
        // The temporary stream is closed at the end of this statement, so the scenario is written
        // out before the caller goes on.
        std::ofstream(bin_dir() / "dfu-util.scenario.json") << scenario.dump();
    }
    std::vector<json> dfu_calls() const {
        std::vector<json> out;
        // Without a calls file the stream fails to open, the loop does not run and the answer is
        // an empty list.
        std::ifstream in(bin_dir() / "dfu-util.calls.jsonl");
        for (std::string line; std::getline(in, line);)
            out.push_back(json::parse(line));
        return out;
    }

    // Members are destroyed in reverse order, so `app` goes before `server` and `bus`. Keep `bus`
    // above `app`, since the application's lister points into it.
    FakeUsbBus bus;
    std::unique_ptr<fake::FakeServer> server;
    std::unique_ptr<TestApp> app;

private:
    TempDir ca_dir_;
    std::optional<fake::TestCa> ca_;
};

} // namespace hvn::test
