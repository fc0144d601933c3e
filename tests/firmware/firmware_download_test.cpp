/*
 * Checks the path of a firmware image from the published list to the cache folder. A FirmwareWorld
 * serves the list and the image; the test fetches the list, then asks for an image by its SHA-256.
 * A download that passes the checks is saved under its final name and entered in
 * `verified_images`, while a rejected one leaves neither file nor entry. Outcomes, progress
 * messages, files and log lines are compared with exact values.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "support/firmware_helpers.hpp"

namespace hvn::test {
namespace {

// `image` holds the bytes the list describes, which need not be the bytes the server sends.
struct Listed {
    std::string image;
    json element;
};

// Lists one image (served at /firmware/image.bin) and fetches the list.
Listed list_one(FirmwareWorld& w, fake::ImageLayout layout = {},
                const std::string& version = "1.4.2", const std::string& served = "") {
    Listed l;
    l.image = fake::build_image(layout);
    l.element = w.serve_image(served.empty() ? l.image : served, version);
    // Size and digest are set again from the listed image, because `serve_image` was given the
    // served bytes. This is how a test gets a list that disagrees with the server.
    l.element["size"] = l.image.size();
    l.element["sha256"] = crypto::sha256_hex(l.image);
    w.publish(payload(json::array({l.element})));
    // EXPECT and not ASSERT: the ASSERT macros return without a value, so they don't compile in a
    // function that returns one.
    EXPECT_TRUE(w.fetch_list().ok);
    return l;
}

Outcome download(FirmwareWorld& w, const std::string& sha) {
    return w.app->invoke("download_firmware", {{"sha256", sha}, {"onProgress", "$channel"}});
}

TEST(FirmwareDownload, AListedImageIsSavedVerifiedAndRemembered) {
    FirmwareWorld w;
    const Listed l = list_one(w);
    LogCapture logs;
    // Upper-case digits find the entry listed in lower case.
    std::string upper = l.element["sha256"];
    // The cast to unsigned char is needed because `toupper` is undefined for negative values other
    // than EOF.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto o = download(w, upper);
    ASSERT_TRUE(o.ok) << o.value;
    const std::string sha = l.element["sha256"];
    // The name is built from the version and the first 12 digits of the digest, so two builds with
    // the same version normally get different files.
    const auto expected_path =
        w.app->root() / "cache" / "firmware" / ("korrin-pedal-1.4.2-" + sha.substr(0, 12) + ".bin");
    EXPECT_EQ(o.value["path"], expected_path.string());
    EXPECT_EQ(o.value["image"]["version"], "1.4.2");
    EXPECT_EQ(o.value["image"]["signingKey"], "hvn-1");
    EXPECT_EQ(o.value["image"]["sha256"], sha);
    EXPECT_EQ(read_file(expected_path), l.image);
    // A leftover `.tmp` would mean that the image was not moved to its final name.
    EXPECT_FALSE(std::filesystem::exists(expected_path.string() + ".tmp"));
    // Progress: after each chunk, ending with everything received.
    ASSERT_FALSE(o.messages.empty());
    for (const auto& m : o.messages) {
        EXPECT_EQ(m.size(), 2u);
        EXPECT_EQ(m["total"], l.image.size());
    }
    EXPECT_EQ(o.messages.back()["received"], l.image.size());
    EXPECT_EQ(o.messages.back().dump(),
              (json{{"received", l.image.size()}, {"total", l.image.size()}}).dump());
    {
        // The braces release the lock before the next download, which has to reach the same map to
        // remember its image.
        auto& fw = w.firmware();
        std::lock_guard lock(fw.verified_images_lock);
        ASSERT_EQ(fw.verified_images.size(), 1u);
        EXPECT_EQ(fw.verified_images.begin()->first, expected_path);
    }
    const auto lines = logs.lines(firmware_log_target);
    EXPECT_EQ(lines.front(),
              "INFO Downloading firmware 1.4.2 from " + w.url("/firmware/image.bin"));
    EXPECT_EQ(lines.back(), "INFO Firmware 1.4.2 verified and saved to " + expected_path.string());

    // The same image again: the same path, one file, one entry.
    auto again = download(w, sha);
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.value["path"], o.value["path"]);
    // Counts the folder entries: a repeated download must neither add a second file nor leave a
    // temporary one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(expected_path.parent_path()),
                            std::filesystem::directory_iterator()),
              1);
    std::lock_guard lock(w.firmware().verified_images_lock);
    EXPECT_EQ(w.firmware().verified_images.size(), 1u);
}

// Eight downloads of the same image finish together, five times over, each time with a bad file
// already in place. All must succeed with the same path and leave one complete file, so they must
// not disturb each other's temporary files.
TEST(FirmwareDownload, DownloadsOfOneImageAtOnceAllSaveItAndADamagedCopyIsReplaced) {
    FirmwareWorld w;
    const Listed l = list_one(w);
    const std::string sha = l.element["sha256"];
    const auto folder = w.app->root() / "cache" / "firmware";
    const auto path = folder / ("korrin-pedal-1.4.2-" + sha.substr(0, 12) + ".bin");
    // The server holds every answer until the whole round has asked, so the downloads end, and
    // write the image, together.
    constexpr int at_once = 8;
    std::mutex m;
    std::condition_variable cv;
    int asked = 0;
    w.server->route_handler(
        std::string(api_path) + "/firmware/image.bin", [&](const fake::RecordedRequest&) {
            std::unique_lock lock(m);
            // Computed before `asked` is raised, so that all eight requests of a round wait for
            // the same number: 0 to 7 give 8, and 8 to 15 give 16. Raised first, the eighth would
            // wait for 16.
            const int round_end = (asked / at_once + 1) * at_once;
            ++asked;
            cv.notify_all();
            // Waiting releases the mutex, so the other requests can get in. The 30-second limit
            // ends the wait if a download never asks, well before the 60 seconds the test allows
            // for an answer.
            cv.wait_for(lock, std::chrono::seconds(30), [&] { return asked >= round_end; });
            return fake::binary(l.image);
        });
    for (int round = 0; round < 5; ++round) {
        // A damaged copy under the final name, as an earlier download cut short left it.
        std::filesystem::create_directories(folder);
        // Truncating leaves an empty file under the final name, so a download that trusted an
        // existing file would fail the content check below.
        std::ofstream(path, std::ios::trunc).flush();
        std::vector<std::uint64_t> ids;
        for (int i = 0; i < at_once; ++i)
            ids.push_back(
                w.app->start("download_firmware", {{"sha256", sha}, {"onProgress", "$channel"}}));
        for (auto id : ids) {
            auto o = w.app->transport->wait(id, std::chrono::seconds(60));
            ASSERT_TRUE(o);
            EXPECT_TRUE(o->ok) << o->value;
            EXPECT_EQ(o->value["path"], path.string());
        }
        EXPECT_EQ(read_file(path), l.image);
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{path.filename().string()}) << "round " << round;
    }
}

// The answer is the same before a list was fetched and for a digest that the list lacks. The zero
// request count shows that the refusal happens without contacting the server for the image.
TEST(FirmwareDownload, OnlyImagesOfTheStoredListCanBeFetched) {
    FirmwareWorld w;
    EXPECT_EQ(download(w, std::string(64, 'a')).value, "That firmware isn't in the firmware list");
    const Listed l = list_one(w);
    EXPECT_EQ(download(w, std::string(64, 'b')).value, "That firmware isn't in the firmware list");
    EXPECT_EQ(w.server->count(std::string(api_path) + "/firmware/image.bin"), 0u);
}

// The cases follow the checks one by one: length, digest against the list, the digest inside the
// image, and the version inside the image. Each bad image passes the checks before its own, so the
// reason shows which check caught it.
TEST(FirmwareDownload, EveryMismatchIsRefusedAndNothingSaved) {
    fake::ImageLayout other_version;
    other_version.revision = 9;
    const std::string good = fake::build_image({});
    struct Case {
        std::string served;       // what the server sends for the listed image
        fake::ImageLayout listed; // the image the list describes
        std::string version;
        std::string reason;
    };
    std::string flipped = good;
    // Flipping one bit keeps the length, so the size check can't be what refuses this image.
    flipped[100] = static_cast<char>(flipped[100] ^ 1);
    fake::ImageLayout damaged;
    damaged.corrupt_digest = true;
    const Case cases[] = {
        {good.substr(0, good.size() - 10),
         {},
         "1.4.2",
         std::to_string(good.size() - 10) + " bytes instead of " + std::to_string(good.size())},
        {flipped, {}, "1.4.2", "its SHA-256 doesn't match the firmware list"},
        {"", damaged, "1.4.2", "The image is damaged: its SHA-256 doesn't match"},
        {"", other_version, "1.4.2", "the image says it is 1.4.9"},
    };
    for (const auto& c : cases) {
        FirmwareWorld w;
        const Listed l = list_one(w, c.listed, c.version, c.served);
        LogCapture logs;
        auto o = download(w, l.element["sha256"]);
        ASSERT_FALSE(o.ok) << c.reason;
        EXPECT_EQ(o.value, "The downloaded firmware " + c.version + " is not usable: " + c.reason);
        const auto lines = logs.lines(firmware_log_target);
        EXPECT_EQ(lines.back(), "ERROR Firmware " + c.version + " download rejected: " + c.reason);
        // Even the folder is missing, so it is created only once the image has passed its checks.
        EXPECT_FALSE(std::filesystem::exists(w.app->root() / "cache" / "firmware"));
        std::lock_guard lock(w.firmware().verified_images_lock);
        EXPECT_TRUE(w.firmware().verified_images.empty());
    }
}

// Five surplus bytes end the transfer with an error of its own. It is logged as `download failed`,
// not as `rejected`, and the answer lacks the `not usable` prefix.
TEST(FirmwareDownload, MoreBytesThanListedStopTheDownload) {
    FirmwareWorld w;
    const std::string good = fake::build_image({});
    const Listed l = list_one(w, {}, "1.4.2", good + "extra");
    LogCapture logs;
    auto o = download(w, l.element["sha256"]);
    const std::string text = w.url("/firmware/image.bin") + " sent more than the expected " +
                             std::to_string(good.size()) + " bytes";
    ASSERT_FALSE(o.ok);
    EXPECT_EQ(o.value, text);
    EXPECT_EQ(logs.lines(firmware_log_target).back(),
              "ERROR Firmware 1.4.2 download failed: " + text);
}

TEST(FirmwareDownload, CacheFolderFailures) {
    FirmwareWorld w;
    const Listed l = list_one(w);
    std::filesystem::create_directories(w.app->root() / "cache");
    // An ordinary file with the folder's name makes creating the folder fail. The system's own
    // reason follows the prefix and differs between platforms, so the check covers just the start
    // of the text.
    std::ofstream(w.app->root() / "cache" / "firmware") << "a file where the folder goes";
    auto o = download(w, l.element["sha256"]);
    ASSERT_FALSE(o.ok);
    EXPECT_EQ(o.value.get<std::string>().rfind(
                  "Could not create " + (w.app->root() / "cache" / "firmware").string() + ": ", 0),
              0u)
        << o.value;
}

// The command exists but refuses. Its arguments are still read first, so a missing `path` gives
// the argument error instead of the refusal.
TEST(FirmwareDownload, InspectingAFileIsNotOffered) {
    FirmwareWorld w;
    EXPECT_EQ(w.app->invoke("inspect_firmware_file", {{"path", "/tmp/x.bin"}}).value,
              "This build only installs firmware from the firmware list");
    EXPECT_EQ(w.app->invoke("inspect_firmware_file", json::object()).value,
              "invalid args `path` for command `inspect_firmware_file`: command "
              "inspect_firmware_file missing required key path");
}

} // namespace
} // namespace hvn::test
