// The elevated driver installers, driven through a stand-in launcher that plays the elevated
// script's part (install log lines, wdi-simple output, new driver packages), and the driver
// commands of this build.
#include "usb_driver_fixture.hpp"

namespace hvn {
namespace {

using test::LogCapture;
using test::TestApp;
using namespace usb_test;

// Held as a std::string so the expectations below can join it with + to string literals. The two
// texts for a declined administrator prompt don't carry it.
const std::string hint = driver_support_hint;

// Expected as soon as an installer is about to be launched. It appears even when PowerShell then
// fails to start, but not when wdi-simple isn't found or no step is left to run.
json approval() {
    return {{"stage", "approval"}};
}
// The step number is the one in the log's "step N" line, and total counts the steps of this run,
// not the kinds of driver. With the runtime driver already present, writing the update is
// therefore step 1 of 1, while in a full run it is step 2 of 2.
json installing(int step, int total) {
    return {{"stage", "installing"}, {"step", step}, {"total", total}};
}

// Compares whole lines, level word included, so the same text logged at another level doesn't
// match.
bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Follows one successful run from end to end: a scan that finds nothing, the approval event, the
// steps read from the install log, a second scan that finds both drivers, and the cleanup of both
// files.
TEST(DriverInstall, BothDriversInstalled) {
    DriverFixture f;
    // If these leftovers were read as progress, step 5 would count as started and -9 as a failure.
    // The events start at step 1 and the last log line says "failed: None", so the old content
    // must be gone before progress is read.
    write_file(f.install_log(), "step 5\r\nexit 5 -9\r\n"); // left by an earlier run
    write_file(f.output(), "old output\r\n");
    // Played in this order. Progress comes from the log lines alone: the stdout and stderr pieces
    // add no event and, with exit code 0, no failure either.
    f.actions = {
        f.log_line("step 1"),
        stderr_piece("progress "),
        stdout_piece("ignored"),
        f.log_line("exit 1 0"),
        f.log_line("step 2"),
        meanwhile([&f] {
            // The packages appear while the installer runs, so the scan before it sees neither
            // driver and the scan after it sees both. Adding them earlier would leave no step to
            // run.
            f.add_inf("oem7.inf");
            f.add_inf("OEM12.INF", "oem13.inf");
            write_file(f.output(), "Installing driver(s)...\r\nSuccess\r\n");
            append_line(f.install_log(), "exit 2 0");
        }),
        stderr_piece("noise"),
        ends(0),
    };
    LogCapture logs;
    const auto status = f.install(false);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->to_json().dump(), R"({"needed":true,"runtime":true,"updateMode":true})");
    // The "exit" lines bring no event of their own: four progress lines in the log give two
    // installing events.
    EXPECT_EQ(f.events, (std::vector<json>{approval(), installing(1, 2), installing(2, 2)}));

    // Fatal checks here and on the argument count, because the lines after them index into both
    // vectors.
    ASSERT_EQ(f.started.size(), 1u);
    EXPECT_EQ(f.started[0].first, "powershell");
    const auto& args = f.started[0].second;
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 3),
              (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command"}));
    // The default UsbDriverStatus has neither driver present, as in the scan before this install.
    // The expected steps have to be built from the state before the run; from the state after it
    // there would be none.
    EXPECT_EQ(f.elevated_script(),
              driver_install_script((f.app_dir / "wdi-simple.exe").string(),
                                    f.install_log().string(), f.output().string(),
                                    driver_steps(false, UsbDriverStatus{})));
    // Wrapping the elevated script again must give the very same argument, so the command holds
    // the launcher text and nothing else.
    EXPECT_EQ(args[3], elevated_launcher(f.elevated_script()));
    EXPECT_FALSE(fs::exists(f.install_log()));
    EXPECT_FALSE(fs::exists(f.output()));

    const auto lines = logs.lines(usb_drivers_log_target);
    // Compares the whole log, so order counts and extra lines fail the test. The scan logs its
    // status twice, before and after the run. The wdi-simple output keeps its inner \r\n but loses
    // the one at its end.
    const std::vector<std::string> expected = {
        "INFO USB drivers: UsbDriverStatus { needed: true, runtime: false, update_mode: false }",
        "INFO Installing USB drivers (reinstall: false, before: UsbDriverStatus { needed: true, "
        "runtime: false, update_mode: false })",
        "INFO wdi-simple output:\nInstalling driver(s)...\r\nSuccess",
        "INFO USB drivers: UsbDriverStatus { needed: true, runtime: true, update_mode: true }",
        "INFO USB driver installation ended (exit Some(0), DriverProgress { started: 2, failed: "
        "None }), drivers: UsbDriverStatus { needed: true, runtime: true, update_mode: true }"};
    EXPECT_EQ(lines, expected);
}

// Each row is a run that ends in an error. Together they fix which cause wins: no elevation, the
// first failed step, or a final scan that doesn't find the drivers.
TEST(DriverInstall, OutcomeTable) {
    struct Case {
        const char* name;
        std::vector<std::string> infs; // present before
        bool reinstall;
        // A function and not a ready list, because log_line and the meanwhile callbacks need the
        // fixture of their own row, which is first created inside the loop.
        std::function<std::vector<Action>(DriverFixture&)> script;
        std::string error;
        std::vector<json> events;
        std::string warning; // the last warning logged
    };
    // Taken from the function itself; its exact wording is checked in the DriverMessages tests of
    // usb_drivers_test.cpp.
    const auto declined = elevation_error_message(1223);
    const Case cases[] = {
        {"the administrator prompt is declined",
         {},
         false,
         [](DriverFixture&) {
             // The install log has no "step" line when the launcher ends, so the exit code is read
             // as a failed elevation and not as a wdi-simple error. The line break at the end of
             // stderr is trimmed in the warning.
             return std::vector<Action>{stderr_piece("The operation was canceled by the user.\r\n"),
                                        ends(1223)};
         },
         declined,
         {approval()},
         "WARN The elevated driver installer didn't run (exit Some(1223)): The operation was "
         "canceled by the user."},
        {"the launcher's output ends without an exit",
         {},
         false,
         [](DriverFixture&) { return std::vector<Action>{closes()}; },
         elevation_error_message(std::nullopt),
         {approval()},
         "WARN The elevated driver installer didn't run (exit None): "},
        {"step 1 fails with -9, step 2 works",
         {},
         false,
         [](DriverFixture& f) {
             // The first failure decides. Step 2 is still run and reported as an event, but its
             // exit code 0 doesn't clear the -9 of step 1.
             return std::vector<Action>{f.log_line("step 1"), f.log_line("exit 1 -9"),
                                        meanwhile([&f] {
                                            // Both lines arrive within one action, so step 2 may
                                            // already be over when the log is read. Its event is
                                            // still expected.
                                            append_line(f.install_log(), "step 2");
                                            append_line(f.install_log(), "exit 2 0");
                                            // Both drivers are listed by the end, and the run
                                            // still counts as failed: a failed step outranks what
                                            // the scan finds.
                                            f.add_inf("oem7.inf");
                                            f.add_inf("OEM12.INF");
                                        }),
                                        ends(-9)};
         },
         wdi_error_message("to start an update", -9),
         {approval(), installing(1, 2), installing(2, 2)},
         "WARN wdi-simple failed for step 1 (to start an update) with -9"},
        {"only the update-mode driver is missing: one step, stopped after 120 s",
         {"oem7.inf"},
         false,
         [](DriverFixture& f) {
             // The step's purpose comes from the list of steps in this run, not from its number.
             // Step 1 is "to write the update" here, but "to start an update" when both drivers
             // are installed.
             return std::vector<Action>{f.log_line("step 1"), f.log_line("exit 1 -7"), ends(-7)};
         },
         wdi_error_message("to write the update", -7),
         {approval(), installing(1, 1)},
         "WARN wdi-simple failed for step 1 (to write the update) with -7"},
        {"every step works but Windows lists no driver",
         {},
         false,
         [](DriverFixture& f) {
             // No INF is added, so exit code 0 for both steps isn't enough: the scan afterwards
             // has to find the drivers too. Nothing writes the output file either, hence the
             // warning about wdi-simple.
             return std::vector<Action>{f.log_line("step 1"), f.log_line("exit 1 0"),
                                        f.log_line("step 2"), f.log_line("exit 2 0"), ends(0)};
         },
         "The installer finished, but Windows doesn't list the drivers. Try again. " + hint,
         {approval(), installing(1, 2), installing(2, 2)},
         "WARN wdi-simple wrote nothing (or the elevated script didn't run)"},
        {"reinstall with both present",
         {"oem7.inf", "OEM12.INF"},
         true,
         [](DriverFixture& f) {
             // Reinstalling plans both steps although both drivers are present, so the total stays
             // 2. The log starts at step 2, and no event is made up for the step 1 it never
             // mentions.
             return std::vector<Action>{f.log_line("step 2"), f.log_line("exit 2 -3"), ends(-3)};
         },
         wdi_error_message("to write the update", -3),
         {approval(), installing(2, 2)},
         "WARN wdi-simple failed for step 2 (to write the update) with -3"},
    };
    for (const auto& c : cases) {
        DriverFixture f;
        // Added before the install, so that its first scan sees them when the steps are chosen.
        for (const auto& inf : c.infs)
            f.add_inf(inf);
        // The callbacks hold f by reference. They stay valid because f lives until the end of this
        // pass through the loop.
        f.actions = c.script(f);
        LogCapture logs;
        const auto status = f.install(c.reinstall);
        // A fatal failure leaves the whole test, so the rows after it don't run.
        ASSERT_FALSE(status) << c.name;
        EXPECT_EQ(status.error(), c.error) << c.name;
        EXPECT_EQ(f.events, c.events) << c.name;
        // The launcher ends or closes its output by itself in each row, so there is nothing to
        // kill.
        EXPECT_EQ(f.launcher->kills, 0) << c.name;
        EXPECT_FALSE(fs::exists(f.install_log())) << c.name;
        EXPECT_FALSE(fs::exists(f.output())) << c.name;
        // Overwritten by each WARN line, so the last one is compared; earlier ones, such as the
        // logged wdi-simple output, are allowed. With no warning at all it stays empty and the
        // comparison fails.
        std::string last_warning;
        for (const auto& line : logs.lines(usb_drivers_log_target))
            if (line.starts_with("WARN"))
                last_warning = line;
        EXPECT_EQ(last_warning, c.warning) << c.name;
    }
}

TEST(DriverInstall, GivesUpAfterSixMinutesAndStopsOnlyTheLauncher) {
    DriverFixture f;
    // Neither ends() nor closes() is in the list, so no exit is ever reported and the deadline is
    // what stops the wait.
    f.actions = {
        f.log_line("step 1"),
        meanwhile([&f] { write_file(f.output(), "waiting for a pending installation\r\n"); }),
        stderr_piece("  slow  "),
    };
    LogCapture logs;
    const auto status = f.install(false);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(),
              "The USB driver installer didn't finish in 6 minutes and was given up. Close HVN "
              "Duziro Configurator, unplug the pedal and plug it in again, then install again. If "
              "it hangs again, restart Windows first. " +
                  hint);
    EXPECT_EQ(f.launcher->kills, 1);
    // Progress is polled while waiting, so the wait may run past the deadline, but by less than
    // one poll interval.
    EXPECT_GE(f.launcher->waited, installer_deadline);
    EXPECT_LT(f.launcher->waited, installer_deadline + progress_poll);
    EXPECT_EQ(f.events, (std::vector<json>{approval(), installing(1, 2)}));
    // Both files are removed after giving up as well, and the output is logged before it is
    // deleted.
    EXPECT_FALSE(fs::exists(f.install_log()));
    EXPECT_FALSE(fs::exists(f.output()));
    const auto lines = logs.lines(usb_drivers_log_target);
    EXPECT_TRUE(has_line(lines, "WARN wdi-simple output:\nwaiting for a pending installation"));
    // The summary shows how far the run got: step 1 started and no exit line was read. The spaces
    // around "slow" are trimmed.
    EXPECT_EQ(lines.back(), "WARN The elevated driver installer didn't finish within 360 s "
                            "(DriverProgress { started: 1, failed: None }, stderr: slow)");
}

// Four runs that never get a running launcher, each with its own fixture. The events show how far
// each came: approval when the start itself fails, none when the run stops earlier.
TEST(DriverInstall, StopsBeforeTheLauncher) {
    {
        DriverFixture f;
        f.start_error = "powershell was not found";
        const auto status = f.install(false);
        EXPECT_EQ(status.error(), "Failed to run PowerShell: powershell was not found");
        EXPECT_EQ(f.events, std::vector<json>{approval()});
    }
    {
        DriverFixture f;
        // With wdi-simple gone, even a reinstall stops before the approval event, so the user
        // isn't told to expect a prompt that won't come.
        fs::remove(f.app_dir / "wdi-simple.exe");
        LogCapture logs;
        const auto status = f.install(true);
        const std::string path = (f.app_dir / "wdi-simple.exe").string();
        EXPECT_EQ(status.error(), "Could not find wdi-simple at " + path);
        EXPECT_TRUE(has_line(logs.lines(usb_drivers_log_target),
                             "ERROR Could not find wdi-simple sidecar at: " + path));
        EXPECT_TRUE(f.started.empty());
        EXPECT_TRUE(f.events.empty());
    }
    {
        DriverFixture f;
        // The host is changed locally and handed to the installer directly, so the failing lookup
        // reaches the error text. The events aren't looked at here.
        auto host = f.host();
        host.executable_dir = []() -> Result<fs::path> { return err("no /proc"); };
        const auto status = install_usb_drivers_on(host, false, [](json) {});
        EXPECT_EQ(status.error(), "Failed to get exe path: no /proc");
    }
    {
        // Nothing missing and no reinstall: no prompt, the present drivers are the answer.
        DriverFixture f;
        // This one package names both hardware ids, so both drivers count as present and no step
        // remains.
        f.add_inf("oem20.inf");
        const auto status = f.install(false);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->to_json().dump(), R"({"needed":true,"runtime":true,"updateMode":true})");
        EXPECT_TRUE(f.started.empty());
        EXPECT_TRUE(f.events.empty());
    }
}

// This installer reports no steps. It judges the run by the launcher's exit code and answers with
// a text instead of a driver status.
TEST(BootloaderDriverInstall, OutcomeTable) {
    struct Case {
        const char* name;
        std::vector<Action> actions;
        // True for exit codes 0, -7 and -99; false for 1223, 5 and a missing exit code, where the
        // output isn't logged even though the file exists.
        bool output_logged; // as a failed run unless it succeeded
        Result<std::string> answer;
        std::string last_line;
    };
    // Speaks of one driver, so it differs from the plural text that elevation_error_message gives
    // for the same code 5.
    const std::string rights =
        "The driver wasn't installed: Windows didn't start the installer with administrator "
        "rights (error 5). Sign in to Windows with an administrator account, or right-click HVN "
        "Duziro Configurator and choose Run as administrator, then install again. " +
        hint;
    // In the declined row stderr comes in two pieces, and the log line joins them with a line
    // break. The last two rows must give the same answer and log line: an exit without a code and
    // closed output are treated alike.
    Case cases[] = {
        {"installed",
         {stderr_piece("x"), ends(0)},
         true,
         std::string(winusb_success_text),
         "INFO WinUSB Bootloader Driver installed successfully."},
        {"prompt declined",
         {stderr_piece("The operation was canceled"), stderr_piece("by the user."), ends(1223)},
         false,
         err("The driver wasn't installed: Windows' administrator prompt was declined. Install it "
             "again and choose Yes in the prompt."),
         "WARN WinUSB Bootloader Driver installation failed (exit Some(1223)): The operation was "
         "canceled\nby the user."},
        {"elevation refused",
         {ends(5)},
         false,
         err(rights),
         "WARN WinUSB Bootloader Driver installation failed (exit Some(5)): "},
        {"wdi-simple stopped after 120 s",
         {ends(-7)},
         true,
         err("Installing the STM32 bootloader driver failed (wdi-simple error -7): it didn't "
             "finish in time and was stopped. Try again; if it hangs again, restart Windows "
             "first. " +
             hint),
         "WARN WinUSB Bootloader Driver installation failed (exit Some(-7)): "},
        {"wdi-simple did not start",
         {ends(-99)},
         true,
         err("Installing the STM32 bootloader driver failed (wdi-simple error -99). Try again. " +
             hint),
         "WARN WinUSB Bootloader Driver installation failed (exit Some(-99)): "},
        {"no exit code",
         {ends(std::nullopt)},
         false,
         err("Installing the STM32 bootloader driver failed: the installer ended without an exit "
             "code. " +
             hint),
         "WARN WinUSB Bootloader Driver installation failed (exit None): "},
        {"output closed without an exit",
         {closes()},
         false,
         err("Installing the STM32 bootloader driver failed: the installer ended without an exit "
             "code. " +
             hint),
         "WARN WinUSB Bootloader Driver installation failed (exit None): "},
    };
    for (auto& c : cases) {
        DriverFixture f;
        const std::vector<Action> given = c.actions;
        // Runs ahead of each row's own actions, so the output file exists in all rows. Whether it
        // is logged then depends on how the run ended, not on whether there was something to log.
        f.actions = {meanwhile([&f] { write_file(f.boot_output(), "wdi-simple says hello\r\n"); })};
        f.actions.insert(f.actions.end(), given.begin(), given.end());
        LogCapture logs;
        const auto answer = install_winusb_driver_on(f.host());
        // Success is compared first, and a value or error is read only where both sides have one.
        // A mismatch is thus reported without reading the wrong side.
        EXPECT_EQ(answer.ok(), c.answer.ok()) << c.name;
        if (answer.ok() && c.answer.ok()) {
            EXPECT_EQ(*answer, *c.answer) << c.name;
        }
        if (!answer.ok() && !c.answer.ok()) {
            EXPECT_EQ(answer.error(), c.answer.error()) << c.name;
        }
        const auto lines = logs.lines(usb_drivers_log_target);
        EXPECT_EQ(lines.front(), "INFO Installing WinUSB for the STM32 ROM bootloader (0483:DF11)");
        EXPECT_EQ(lines.back(), c.last_line) << c.name;
        // The same output is logged as INFO after a success and as WARN otherwise, and the
        // expected line includes that level.
        const std::string level = c.answer.ok() ? "INFO" : "WARN";
        EXPECT_EQ(has_line(lines, level + " wdi-simple output:\nwdi-simple says hello"),
                  c.output_logged)
            << c.name;
        // Deleted in all rows, also where its content wasn't logged.
        EXPECT_FALSE(fs::exists(f.boot_output())) << c.name;
        EXPECT_EQ(f.elevated_script(),
                  bootloader_install_script((f.app_dir / "wdi-simple.exe").string(),
                                            f.boot_output().string()));
        EXPECT_EQ(f.launcher->kills, 0);
        EXPECT_EQ(f.launcher->detaches, 0);
    }
}

// At the deadline this installer detaches from its launcher, while the driver installer above
// kills its own. The user gets the same text from both.
TEST(BootloaderDriverInstall, DeadlineLeavesTheLauncherRunning) {
    DriverFixture f;
    f.actions = {meanwhile([&f] { write_file(f.boot_output(), "pending\r\n"); })};
    LogCapture logs;
    const auto answer = install_winusb_driver_on(f.host());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "The USB driver installer didn't finish in 6 minutes and was given up. Close HVN "
              "Duziro Configurator, unplug the pedal and plug it in again, then install again. If "
              "it hangs again, restart Windows first. " +
                  hint);
    EXPECT_EQ(f.launcher->kills, 0);
    EXPECT_EQ(f.launcher->detaches, 1);
    // Exactly the deadline, with no allowance for a poll interval as in the driver installer's
    // test.
    EXPECT_EQ(f.launcher->waited, installer_deadline);
    const auto lines = logs.lines(usb_drivers_log_target);
    EXPECT_TRUE(has_line(lines, "WARN wdi-simple output:\npending"));
    EXPECT_EQ(lines.back(),
              "WARN The elevated bootloader driver installer didn't finish within 360 s");
}

// Both failures share one fixture. start_error is still set in the second run, yet the answer
// names wdi-simple, so that check comes before the launcher is started.
TEST(BootloaderDriverInstall, StartFailures) {
    DriverFixture f;
    f.start_error = "access denied";
    LogCapture logs;
    EXPECT_EQ(install_winusb_driver_on(f.host()).error(),
              "Failed to execute PowerShell: access denied");
    EXPECT_EQ(logs.lines(usb_drivers_log_target).back(),
              "ERROR PowerShell execution failed for WinUSB driver: access denied");
    fs::remove(f.app_dir / "wdi-simple.exe");
    // Output left by an earlier run has to go even when the run stops at the wdi-simple check.
    write_file(f.boot_output(), "stale");
    EXPECT_EQ(install_winusb_driver_on(f.host()).error(),
              "Could not find wdi-simple at " + (f.app_dir / "wdi-simple.exe").string());
    EXPECT_FALSE(fs::exists(f.boot_output()));
}

// Outside Windows the check says that no drivers are needed, and both install commands refuse at
// once.
TEST(DriverCommands, AnswerAtOnceOnLinux) {
    TestApp t;
    const auto check = t.invoke("check_usb_drivers");
    ASSERT_TRUE(check.ok);
    EXPECT_EQ(check.value.dump(), R"({"needed":false,"runtime":false,"updateMode":false})");
    const auto install =
        t.invoke("install_usb_drivers", {{"reinstall", false}, {"onEvent", "$channel"}});
    EXPECT_FALSE(install.ok);
    EXPECT_EQ(install.value, "USB drivers are only installed on Windows.");
    // The refusal comes before the approval event, so nothing is sent on the channel.
    EXPECT_TRUE(install.messages.empty());
    // The arguments are checked before the platform: a call without "reinstall" gets the argument
    // error, not the Windows-only text.
    const auto missing = t.invoke("install_usb_drivers", {{"onEvent", "$channel"}});
    EXPECT_EQ(missing.value, "invalid args `reinstall` for command `install_usb_drivers`: command "
                             "install_usb_drivers missing required key reinstall");
    const auto boot = t.invoke("install_winusb_driver");
    EXPECT_FALSE(boot.ok);
    EXPECT_EQ(boot.value, "USB drivers are only installed on Windows.");
}

TEST(DriverCommands, WindowsFormWithThisMachinesServices) {
    test::TestAppOptions options;
    // Set before TestApp is built, because the options are passed to its constructor.
    options.config.os = "windows";
    TestApp t(options);
    const auto check = t.invoke("check_usb_drivers"); // no Windows folder here: nothing found
    ASSERT_TRUE(check.ok);
    EXPECT_EQ(check.value.dump(), R"({"needed":true,"runtime":false,"updateMode":false})");
    // Just the start of the text is compared, since the path depends on where the test program
    // lies.
    const auto boot = t.invoke("install_winusb_driver");
    EXPECT_FALSE(boot.ok);
    EXPECT_TRUE(boot.value.get<std::string>().starts_with("Could not find wdi-simple at "));
    const auto install =
        t.invoke("install_usb_drivers", {{"reinstall", true}, {"onEvent", "$channel"}});
    // Both install commands stop at the same wdi-simple check with the same text, and again no
    // event is sent.
    EXPECT_EQ(install.value, boot.value);
    EXPECT_TRUE(install.messages.empty());
}

} // namespace
} // namespace hvn
