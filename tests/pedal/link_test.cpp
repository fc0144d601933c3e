// Finding and opening the pedal, the command frame and the resending of reports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <tuple>

#include "pedal/device.hpp"
#include "pedal/hid_service.hpp"
#include "pedal_sim/pedal_fixture.hpp"
#include "shell/hid.hpp"

namespace hvn::test {
namespace {

// Exercises the path from listing and opening the pedal to the locked exchange and the resending
// of refused reports. Commands share one ConnectionState, which holds the open device behind a
// lock and the flag of a running firmware update; several tests take hold of that state to force a
// busy or broken lock. Faults scripted in the simulator make chosen library calls fail, and its
// call record then proves order, timing and count. The HidLayer tests go below the commands and
// use the device wrapper directly.
constexpr const char* device_target = "hvn_configurator_lib::device";

using PedalLink = PedalTest;

TEST_F(PedalLink, ScanListsEveryHidInterfaceOfTheVendor) {
    // An empty object stands for the default pedal. The device of another vendor is left out,
    // while both interfaces of 0xDF11 are listed although their product id differs from the
    // pedal's: the scan goes by vendor.
    use({{"devices", json::array({
                         json::object(),
                         {{"vid", "0x046D"},
                          {"pid", "0xC52B"},
                          {"pedal", false},
                          {"path", "/dev/hidraw1"},
                          {"product", "Receiver"}},
                         {{"pid", "0xDF11"},
                          {"manufacturer", nullptr},
                          {"product", nullptr},
                          {"serial", nullptr},
                          {"interface", 0},
                          {"path", "/dev/hidraw2"}},
                         {{"pid", "0xDF11"},
                          {"manufacturer_codes", {0x48, 0xD800}},
                          {"serial", "S2"},
                          {"interface", 1},
                          {"path", "/dev/hidraw3"}},
                     })}});
    // 1155 is 0x0483, 42357 is 0xA575 and 57105 is 0xDF11. A missing manufacturer or product
    // becomes "Unknown", a missing serial number an empty string. The codes 0x48, 0xD800 end in a
    // lone surrogate, which makes the whole text unusable, so it counts as missing too.
    EXPECT_ANSWER(invoke("scan_for_devices"), json::parse(R"([
        {"vid":1155,"pid":42357,"manufacturer":"Halvorn","product":"HVN Duziro",
         "serial_number":"370045001251333038363931"},
        {"vid":1155,"pid":57105,"manufacturer":"Unknown","product":"Unknown","serial_number":""},
        {"vid":1155,"pid":57105,"manufacturer":"Unknown","product":"HVN Duziro",
         "serial_number":"S2"}])"));
}

TEST_F(PedalLink, ScanAnswersEmptyOrTheLibraryFailure) {
    use({{"devices", json::array()}});
    LogCapture logs;
    // Finding nothing is a success with an empty list; a failure of the library is an error.
    EXPECT_ANSWER(invoke("scan_for_devices"), json::array());
    use({{"faults", {fault("enumerate", -1, "fail")}}});
    EXPECT_FAILS(invoke("scan_for_devices"), "Failed to init HID: Couldn't create udev context");
    EXPECT_TRUE(logs.lines(hid_service_log_target).empty());
}

TEST_F(PedalLink, ConnectOpensTheFirstInterfaceOfThePedal) {
    LogCapture logs;
    EXPECT_ANSWER(invoke("connect_device", {{"vid", 1155}, {"pid", 42357}}),
                  "Connected successfully");
    EXPECT_EQ(pedal_sim::open_handles(), 1u);
    EXPECT_THAT(logs.lines(hid_service_log_target),
                testing::ElementsAre("INFO Initializing HID API to connect to VID: 0x0483, PID: "
                                     "0xA575",
                                     "INFO Successfully locked and opened USB device."));
    // Connecting reads no report by itself; the first exchange belongs to the next command.
    EXPECT_EQ(read_ids(), std::vector<int>{});
    EXPECT_ANSWER(invoke("read_active_curve"), 1);
}

TEST_F(PedalLink, ConnectClosesTheOpenDeviceBeforeOpeningAgain) {
    connect();
    connect();
    EXPECT_EQ(pedal_sim::open_handles(), 1u);
    // Leaves the record with the calls of the third connect alone.
    pedal_sim::clear_calls();
    EXPECT_ANSWER(invoke("connect_device", {{"vid", 0x0483}, {"pid", 0xA575}}),
                  "Connected successfully");
    std::vector<std::string> order;
    for (const auto& c : pedal_sim::calls())
        if (c.function == "hid_close" || c.function == "hid_open" || c.function == "hid_enumerate")
            order.push_back(c.function);
    // The old handle is closed first. Opening before closing would hold two handles to the same
    // pedal for a moment.
    EXPECT_THAT(order, testing::ElementsAre("hid_close", "hid_enumerate", "hid_open"));
}

TEST_F(PedalLink, FailedConnectLeavesNoDeviceOpen) {
    // A device is open at first, so that the test shows what a failed connect does to it: it is
    // already closed when the search for the new one fails.
    connect();
    LogCapture logs;
    EXPECT_FAILS(
        invoke("connect_device", {{"vid", 0x0483}, {"pid", 0xFFFF}}),
        "Could not open device: No HID devices with requested VID/PID found in the system.");
    EXPECT_THAT(logs.lines(hid_service_log_target),
                testing::ElementsAre("INFO Initializing HID API to connect to VID: 0x0483, PID: "
                                     "0xFFFF",
                                     "ERROR Could not open USB device: No HID devices with "
                                     "requested VID/PID found in the system."));
    EXPECT_EQ(pedal_sim::open_handles(), 0u);
    EXPECT_FAILS(invoke("read_curve", {{"slot", 1}}), "Device not connected");
    // Reading live values has its own wording for the missing device, longer than that of the
    // other commands.
    EXPECT_FAILS(invoke("read_live_values"), "Device not connected. Call connect_device first.");
}

TEST_F(PedalLink, OpenFailureTextsAreTheLibrarys) {
    // The device is listed but refuses to be opened, so the text names its path.
    use({{"devices", {{{"open_error", "EACCES"}}}}});
    EXPECT_FAILS(invoke("connect_device", {{"vid", 0x0483}, {"pid", 0xA575}}),
                 "Could not open device: Failed to open a device with path '/dev/hidraw0': "
                 "Permission denied");
    // Here the search itself fails, before there is a device to open, and the text says so with
    // another prefix.
    use({{"faults", {fault("enumerate", -1, "fail")}}});
    LogCapture logs;
    EXPECT_FAILS(invoke("connect_device", {{"vid", 0x0483}, {"pid", 0xA575}}),
                 "HID init failed: Couldn't create udev context");
    EXPECT_EQ(logs.lines(hid_service_log_target).back(),
              "ERROR HID init failed: Couldn't create udev context");
    EXPECT_EQ(pedal_sim::open_handles(), 0u);
}

TEST_F(PedalLink, EveryScanAndConnectStartsTheLibraryAfresh) {
    // A start that failed once is tried again by the next call, not kept as the answer.
    const std::string why = "Couldn't initialise the HID library";
    // Each case holds the command, its arguments, the expected failure and the expected log lines.
    // The scan logs nothing when it fails; connecting logs its attempt and the error.
    const std::tuple<const char*, json, std::string, std::vector<std::string>> cases[] = {
        {"scan_for_devices", json::object(), "Failed to init HID: " + why, {}},
        {"connect_device",
         {{"vid", 0x0483}, {"pid", 0xA575}},
         "HID init failed: " + why,
         {"INFO Initializing HID API to connect to VID: 0x0483, PID: 0xA575",
          "ERROR HID init failed: " + why}}};
    for (const auto& [cmd, args, failure, logged] : cases) {
        use({{"faults", {fault("init", -1, "fail")}}});
        LogCapture logs;
        EXPECT_FAILS(invoke(cmd, args), failure);
        EXPECT_EQ(logs.lines(hid_service_log_target), logged) << cmd;
        // With the library not started, the command stops before it looks for devices.
        EXPECT_TRUE(calls_of("hid_enumerate").empty()) << cmd;
        // The fault was good for one failure, so the same command now has to start the library
        // again and succeed.
        EXPECT_TRUE(invoke(cmd, args).ok) << cmd;
    }
    EXPECT_EQ(pedal_sim::open_handles(), 1u);
}

TEST_F(PedalLink, ConnectRefusesAtOnceWhileAFirmwareUpdateRuns) {
    connect();
    auto state = app().app().state<ConnectionState>();
    state->firmware_update_running.store(true);
    LogCapture logs;
    {
        // Even while another exchange holds the device.
        auto held = state->open_device.lock();
        // This thread keeps the lock while the command runs. If connecting waited for the lock
        // before looking at the flag, the answer could not arrive here.
        ASSERT_TRUE(held.has_value());
        EXPECT_FAILS(invoke("connect_device", {{"vid", 0x0483}, {"pid", 0xA575}}),
                     "A firmware update is running");
    }
    EXPECT_TRUE(logs.lines().empty());
    // The refusal touches nothing: the device opened before stays open and no library call is
    // made.
    EXPECT_EQ(pedal_sim::open_handles(), 1u);
    EXPECT_TRUE(pedal_sim::calls().empty());
    // With the flag cleared and the lock given back at the end of the block, the old connection
    // works as before.
    state->firmware_update_running.store(false);
    EXPECT_ANSWER(invoke("read_active_calibration"), 1);
}

TEST_F(PedalLink, AClosureThatThrowsPoisonsTheDeviceLock) {
    connect();
    App& a = app().app();
    // device_closure() wraps the exchange so that it runs with the device lock held; an exception
    // thrown inside therefore leaves the lock poisoned.
    auto closure = device_closure(
        a, [](hid::Device&) -> PedalOutcome { throw std::runtime_error("the exchange broke"); });
    ASSERT_TRUE(closure.ok());
    auto outcome = run_blocking(a, std::move(*closure));
    ASSERT_FALSE(outcome.ok());
    // The exception does not escape to the caller; its text becomes the end of an ordinary error.
    EXPECT_EQ(outcome.error(), "The pedal command did not finish: the exchange broke");
    auto state = a.state<ConnectionState>();
    EXPECT_TRUE(state->open_device.poisoned());
    // Nobody holds the lock any more, yet it can't be taken: a poisoned lock refuses try_lock() as
    // well.
    EXPECT_FALSE(state->open_device.try_lock().has_value());

    EXPECT_FAILS(invoke("read_curve", {{"slot", 1}}), "Failed to lock device");
    EXPECT_FAILS(invoke("write_brake_zero", {{"zeroRaw", 5}}), "Failed to lock device");
    EXPECT_FAILS(invoke("read_live_values"), "Failed to lock mutex");
    // Connecting needs the same lock, so it does not repair the poisoned state. Its text and that
    // of the live values say "mutex" where the other commands say "device".
    EXPECT_FAILS(invoke("connect_device", {{"vid", 0x0483}, {"pid", 0xA575}}),
                 "Failed to lock mutex");
    // Slot tests come before the lock.
    EXPECT_FAILS(invoke("read_curve", {{"slot", 0}}), "Invalid slot 0 (expected 1-10)");
}

// Runs a handler directly, without looking it up by name, with a Reply that delivers to the given
// id. The caller picks the id and must not reuse one that is waiting for another answer. If
// nothing arrives within ten seconds an empty Outcome is returned, so the test's check runs
// instead of hanging.
Outcome run_handler(TestApp& t, const Handler& handler, const std::string& cmd, json args,
                    std::uint64_t id) {
    Call call{cmd, std::move(args), {}, Reply(t.transport, id)};
    handler(t.app(), call);
    return t.transport->wait(id, std::chrono::seconds(10)).value_or(Outcome{});
}

TEST_F(PedalLink, AClosureThatThrowsAnswersItsFailure) {
    // The closure is made successfully and throws when it runs, without a device being involved.
    // This separates the handling of exceptions from that of the lock.
    const Handler handler = pedal_command([](App&, const Call&) -> Result<PedalClosure, json> {
        return PedalClosure([]() -> PedalOutcome { throw std::runtime_error("no luck"); });
    });
    EXPECT_FAILS(run_handler(app(), handler, "c", json::object(), 900),
                 "The pedal command did not finish: no luck");
}

TEST_F(PedalLink, AClosureThatNeverRunsAnswersItsFailure) {
    App& a = app().app();
    // The runtime is stopped first, so work handed to it afterwards is accepted but not run.
    a.runtime().shutdown();
    auto outcome = run_blocking(a, []() -> PedalOutcome { return json(1); });
    ASSERT_FALSE(outcome.ok());
    // The rest of this text comes from the standard library and may differ between
    // implementations, so the beginning is all that is compared.
    EXPECT_THAT(outcome.error(),
                testing::StartsWith("The pedal command did not finish: std::future_error: "));
    // A command handler reports the same situation in its own words, without the text of
    // std::future_error.
    EXPECT_FAILS(run_handler(app(), command_table().find("read_curve")->handler, "read_curve",
                             {{"slot", 1}}, 901),
                 "The pedal command did not finish: the runtime stopped before it ran");
}

TEST_F(PedalLink, TryLockFailsWhileTheDeviceIsHeld) {
    auto state = app().app().state<ConnectionState>();
    auto held = state->open_device.lock();
    ASSERT_TRUE(held.has_value());
    // The attempt is made from a second thread, as a competing command would make it, and is
    // joined before the lock is released.
    std::thread([&] { EXPECT_FALSE(state->open_device.try_lock().has_value()); }).join();
    // Emptying the optional destroys the guard, which releases the lock.
    held.reset();
    EXPECT_TRUE(state->open_device.try_lock().has_value());
}

// Each gap runs from the end of one send to the start of the next, so the time spent in the call
// itself is not counted. Microseconds are cut to whole milliseconds: 250400 gives 250. Fewer than
// two sends give no gaps.
std::vector<std::int64_t> gaps_between_sends() {
    std::vector<std::int64_t> gaps;
    auto sends = PedalTest::calls_of("hid_send_feature_report");
    for (std::size_t i = 1; i < sends.size(); ++i)
        gaps.push_back((sends[i].start_us - sends[i - 1].end_us) / 1000);
    return gaps;
}

TEST_F(PedalLink, AReportNotTakenIsSentAgainAfterEachWait) {
    // Three failures use up the three waits, and the fourth send is taken.
    use({{"faults", {fault("send", 0x05, "fail", 3)}}});
    connect();
    LogCapture logs;
    EXPECT_ANSWER(invoke("write_brake_zero", {{"zeroRaw", 1000}}), "Brake zero saved");
    EXPECT_THAT(logs.lines(device_target),
                testing::ElementsAre(
                    "WARN Report 0x05 not taken (ioctl (SFEATURE): Broken pipe), sending it again "
                    "in 250 ms",
                    "WARN Report 0x05 not taken (ioctl (SFEATURE): Broken pipe), sending it again "
                    "in 500 ms",
                    "WARN Report 0x05 not taken (ioctl (SFEATURE): Broken pipe), sending it again "
                    "in 1000 ms"));
    // The resends repeat the report unchanged: 1000 is 0x03E8, so the four bytes after the id are
    // e8 03 00 00.
    EXPECT_EQ(sent(), std::vector<std::string>(4, "05e8030000"));
    const auto gaps = gaps_between_sends();
    ASSERT_EQ(gaps.size(), 3u);
    // Lower bounds alone, since a busy machine may stretch a wait but must not shorten it.
    EXPECT_GE(gaps[0], 250);
    EXPECT_GE(gaps[1], 500);
    EXPECT_GE(gaps[2], 1000);
    EXPECT_EQ(pedal_sim::report(0x05), bytes_of("05e8030000"));
}

TEST_F(PedalLink, TheFourthFailedSendIsTheAnswer) {
    // The first three sends fail with the usual text and the fourth with EIO, so the answer shows
    // which of the errors is passed on: the last.
    use({{"faults",
          {fault("send", 0x05, "fail", 3),
           {{"op", "send"}, {"report", 5}, {"kind", "fail"}, {"errno", "EIO"}}}}});
    connect();
    LogCapture logs;
    EXPECT_FAILS(invoke("write_brake_zero", {{"zeroRaw", 1}}),
                 "Failed to save brake zero: ioctl (SFEATURE): Input/output error");
    // The command's own lines (a line of the connection's start may still arrive meanwhile).
    std::vector<std::string> lines;
    for (const auto& line : logs.lines())
        if (line.find("brake zero") != std::string::npos ||
            line.find("Report 0x05") != std::string::npos)
            lines.push_back(line);
    // One line announces the write, three warn of a resend and one reports the failure. The last
    // send is followed by no further wait.
    ASSERT_EQ(lines.size(), 5u) << testing::PrintToString(logs.lines());
    EXPECT_EQ(lines[0], "INFO Writing brake zero 1 to the pedal");
    EXPECT_THAT(lines[3], testing::HasSubstr("in 1000 ms"));
    EXPECT_EQ(lines[4], "ERROR Failed to save brake zero: ioctl (SFEATURE): Input/output error");
    EXPECT_EQ(sent().size(), 4u);
}

TEST_F(PedalLink, AShortSendIsAFailureWithItsOwnText) {
    // The library takes 3 of the 5 bytes and reports no error; -1 repeats this for each send.
    use({{"faults", {{{"op", "send"}, {"kind", "short"}, {"length", 3}, {"times", -1}}}}});
    connect();
    LogCapture logs;
    // The failure is found by comparing the length sent with that of the report, so the text has
    // to be the program's own: the library offers none.
    EXPECT_FAILS(invoke("write_brake_zero", {{"zeroRaw", 1}}),
                 "Failed to save brake zero: only 3 of the 5 bytes of the report were sent");
    EXPECT_EQ(logs.lines(device_target).front(),
              "WARN Report 0x05 not taken (only 3 of the 5 bytes of the report were sent), "
              "sending it again in 250 ms");
    auto sends = calls_of("hid_send_feature_report");
    ASSERT_EQ(sends.size(), 4u);
    EXPECT_EQ(sends[0].error, ""); // the library itself reports "Success"
}

TEST_F(PedalLink, ACommandWaitsForAResendingWriteToFinish) {
    // Two failures keep the write busy for at least 250 + 500 = 750 ms, long enough for the read
    // to be issued in between.
    use({{"faults", {fault("send", 0x13, "fail", 2)}}});
    connect();
    std::vector<std::uint16_t> points(17, 7);
    // start() returns at once with an id; the answer is collected further down, after the read.
    const auto write =
        app().start("write_curve",
                    {{"slot", 3}, {"accelerator", points}, {"brake", points}, {"clutch", points}});
    // Issue the read once the write has begun resending.
    for (int i = 0; i < 5000 && calls_of("hid_send_feature_report").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(invoke("read_calibration", {{"slot", 1}}).ok);
    auto w = app().transport->wait(write, std::chrono::seconds(10));
    ASSERT_TRUE(w.has_value());
    EXPECT_ANSWER(*w, "Curve updated successfully");
    const auto sends = calls_of("hid_send_feature_report");
    const auto reads = calls_of("hid_get_feature_report");
    ASSERT_EQ(sends.size(), 3u);
    ASSERT_EQ(reads.size(), 1u);
    // The read begins after the third and last send has ended, so the write keeps the device lock
    // during its waits as well. Were it released between resends, the read would slip in between
    // them.
    EXPECT_GE(reads[0].start_us, sends[2].end_us);
}

TEST(HidLayer, ListsInterfacesAndTextsWithoutCrashing) {
    // This test has no fixture, so it sets up the simulator itself. It asks for the calls to be
    // recorded, because the last check counts them.
    pedal_sim::reset(json({{"devices",
                            {{{"manufacturer", nullptr}, {"serial", nullptr}},
                             {{"pid", 1}, {"manufacturer_codes", {0x110000}}, {"path", "/p"}}}},
                           {"record", true}})
                         .dump());
    auto listed = hid::enumerate();
    ASSERT_TRUE(listed.ok()) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_FALSE((*listed)[0].manufacturer.has_value());
    EXPECT_FALSE((*listed)[0].serial_number.has_value());
    EXPECT_EQ((*listed)[0].product, "HVN Duziro");
    EXPECT_EQ((*listed)[0].path, "/dev/hidraw0");
    EXPECT_EQ((*listed)[0].interface_number, 1);
    // 0x110000 lies just above 0x10FFFF, the last Unicode code point. The text is dropped, but the
    // interface stays in the list.
    EXPECT_FALSE((*listed)[1].manufacturer.has_value());
    // A product id of 0 matches any product of the vendor. No match is an empty list, not an
    // error.
    EXPECT_TRUE(hid::enumerate(0x1234, 0)->empty());

    auto missing = hid::Device::open(0x0483, 0x0002);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No HID devices with requested VID/PID found in the system.");
    auto by_path = hid::Device::open_path("/dev/nothing");
    ASSERT_FALSE(by_path.ok());
    EXPECT_EQ(by_path.error(),
              "Failed to open a device with path '/dev/nothing': No such file or directory");

    auto device = hid::Device::open(0x0483, 0xA575);
    ASSERT_TRUE(device.ok()) << device.error();
    // The handle moves along, leaving the old object closed. Just one of the two may own it, or it
    // would be closed twice.
    hid::Device moved = std::move(*device);
    EXPECT_FALSE(device->is_open());
    // The first byte of the buffer names the wanted report; the pedal does not know 0x7F and
    // refuses it.
    std::array<std::uint8_t, 8> buf{0x7F};
    auto stalled = moved.get_feature_report(buf);
    ASSERT_FALSE(stalled.ok());
    EXPECT_EQ(stalled.error(), "ioctl (GFEATURE): Broken pipe");
    pedal_sim::disconnect();
    // Another report id is asked for now, and the text differs from the refusal above because the
    // device itself is gone.
    buf[0] = 0x10;
    EXPECT_EQ(moved.get_feature_report(buf).error(), "ioctl (GFEATURE): No such device");
    EXPECT_EQ(moved.read_timeout(buf, 0).error(),
              "hid_read_timeout: unexpected poll error (device disconnected)");
    moved.close();
    // Closing twice is allowed: the second call finds no handle, so the library sees one
    // hid_close.
    moved.close();
    EXPECT_EQ(PedalTest::calls_of("hid_close").size(), 1u);
}

// The pedal unplugged for a while and plugged back in: the open device stays dead, the pedal is
// listed again once its time is up and opens with everything it was given before.
TEST_F(PedalLink, UnpluggedForAWhileComesBackWithItsState) {
    // The "after" part arms the fault once a curve report, 0x13, has been sent. From then on the
    // next read of 0x02 unplugs the pedal, which returns after 200 ms.
    use({{"faults", json::array({{{"op", "get"},
                                  {"report", "0x02"},
                                  {"kind", "disconnect"},
                                  {"replug_ms", 200},
                                  {"after", {{"op", "send"}, {"report", "0x13"}}}}})}});
    connect();
    EXPECT_TRUE(invoke("read_live_values").ok) << "not armed before the curve is written";
    // 17 points that differ from one another and end at 65535, the 16-bit maximum, so the curve
    // can be recognised when it is read back.
    const json curve = json::array({0, 1000, 2000, 4000, 8000, 12000, 16000, 20000, 24000, 28000,
                                    32000, 36000, 40000, 48000, 56000, 60000, 65535});
    EXPECT_ANSWER(
        invoke("write_curve",
               {{"slot", 3}, {"accelerator", curve}, {"brake", curve}, {"clutch", curve}}),
        "Curve updated successfully");
    // This read sets off the fault. The scan after it has to fall within the 200 ms in which the
    // pedal is not listed.
    EXPECT_FALSE(invoke("read_live_values").ok);
    EXPECT_EQ(invoke("scan_for_devices").value, json::array());

    // Polls until the pedal is listed, with a limit of ten seconds so that a pedal that does not
    // return fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (invoke("scan_for_devices").value.empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(invoke("scan_for_devices").value.size(), 1u) << "listed again";
    EXPECT_FALSE(invoke("read_curve", {{"slot", 3}}).ok) << "the device opened before stays dead";

    // A new handle is needed: the pedal being back does not revive the one opened before.
    connect();
    auto answer = invoke("read_curve", {{"slot", 3}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value["brake"], curve);
    EXPECT_TRUE(invoke("read_live_values").ok) << "the fault fired once";
}

TEST(HidLayer, WideStringsBecomeUtf8) {
    EXPECT_EQ(hid::utf8_from_wide(L"Halvorn"), "Halvorn");
    // One character each of two, three and four bytes: U+00E9 is C3 A9, U+20AC is E2 82 AC and
    // U+1F600 is F0 9F 98 80.
    EXPECT_EQ(hid::utf8_from_wide(L"\u00e9\u20ac\U0001F600"),
              "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // An empty text is still a text, while a null pointer means there is none.
    EXPECT_EQ(hid::utf8_from_wide(L""), "");
    EXPECT_FALSE(hid::utf8_from_wide(nullptr).has_value());
    // 0xDC00 is half of a surrogate pair and no character by itself, so the whole string is
    // refused, including its valid "A". It is spelled as an array because a string literal can't
    // name a surrogate with an escape like those above.
    const wchar_t surrogate[] = {0x41, 0xDC00, 0};
    EXPECT_FALSE(hid::utf8_from_wide(surrogate).has_value());
}

} // namespace
} // namespace hvn::test
