// The elevated driver installers and the driver commands.
#include "usb/usb_drivers_install.hpp"

#include <fmt/format.h>

#include "shell/command.hpp"
#include "shell/file_io.hpp"
#include "shell/log.hpp"
#include "shell/text.hpp"
#include "usb/usb_access.hpp"
#include "usb/usb_drivers.hpp"

namespace hvn {

namespace {

std::string debug_opt_code(std::optional<int> code) {
    return code ? fmt::format("Some({})", *code) : std::string("None");
}

// The launcher has to stay one list element, as it is the script text that -Command runs.
std::vector<std::string> powershell_args(std::string launcher) {
    return {"-NoProfile", "-NonInteractive", "-Command", std::move(launcher)};
}

// The deadline is held in seconds, so 360 is shown as 6 minutes. The division drops any remainder,
// so a deadline that isn't in whole minutes would read too short.
std::string gave_up_message() {
    return fmt::format(
        "The USB driver installer didn't finish in {} minutes and was given up. Close HVN Duziro "
        "Configurator, unplug the pedal and plug it in again, then install again. If it hangs "
        "again, restart Windows first. {}",
        installer_deadline.count() / 60, driver_support_hint);
}

// The stages sent are approval, before the launcher starts, and installing, to which the caller
// adds step and total.
json driver_event(const char* stage) {
    json j = json::object();
    j["stage"] = stage;
    return j;
}

} // namespace

// Scans, works out the steps, starts the elevated script and follows its log until the launcher
// ends or the deadline passes, then scans again. The log tells whether the script ran and which
// step failed, and the second scan decides success. The launcher's exit code only explains a
// failed elevation and goes into the app's log. The call blocks throughout, for up to minutes.
Result<UsbDriverStatus> install_usb_drivers_on(const DriverHost& host, bool reinstall,
                                               const std::function<void(json)>& send) {
    auto before = usb_driver_status(host);
    if (!before)
        return err(std::move(before).error());
    // Looked up before the user is asked for approval. It also comes before the return for an
    // empty step list, so a missing wdi-simple is an error even when both drivers are present.
    auto wdi = find_wdi_simple(host);
    if (!wdi)
        return err(std::move(wdi).error());
    const std::vector<DriverStep> steps = driver_steps(reinstall, *before);
    if (steps.empty()) {
        // Both drivers are there and no reinstall was asked for: nothing to elevate for, and an
        // empty script would come back as a failed elevation.
        HVN_LOG_INFO(usb_drivers_log_target, "USB drivers already installed: {}", before->debug());
        return *before;
    }

    const auto log_path = driver_install_log_path(host);
    const auto out_path = driver_output_path(host);
    // An old log would pass for progress of this run: a left-over "step 2" would make started 2
    // even if the user declined the prompt, and the failed elevation would go unnoticed.
    remove_quietly(log_path);
    remove_quietly(out_path);
    const std::string script =
        driver_install_script(wdi->string(), log_path.string(), out_path.string(), steps);
    HVN_LOG_INFO(usb_drivers_log_target, "Installing USB drivers (reinstall: {}, before: {})",
                 reinstall, before->debug());
    const std::string launcher = elevated_launcher(script);

    // Sent before the start, because the Windows prompt can appear as soon as PowerShell runs.
    send(driver_event("approval"));
    auto child = host.start_process("powershell", powershell_args(launcher));
    if (!child)
        return err(fmt::format("Failed to run PowerShell: {}", child.error()));
    // The time the user takes to answer the prompt counts towards the deadline.
    const auto started_at = host.now();

    bool timed_out = false;
    std::optional<int> exit_code;
    std::string errors;
    std::uint32_t sent = 0;
    const std::uint32_t total = static_cast<std::uint32_t>(steps.size());
    for (;;) {
        if (host.now() - started_at >= installer_deadline) {
            timed_out = true;
            break;
        }
        ChildEvent event;
        // Waiting 300 ms at most keeps the log polled while the child is silent. A timeout falls
        // through to the progress read below. If the stream closes without an ended event,
        // exit_code stays empty.
        const ChildWait wait = (*child)->next_event(progress_poll, event);
        if (wait == ChildWait::closed)
            break;
        if (wait == ChildWait::event) {
            if (event.kind == ChildEvent::Kind::ended) {
                exit_code = event.exit_code;
                break;
            }
            if (event.kind == ChildEvent::Kind::stderr_data)
                errors += utf8_lossy(event.data);
        }
        const DriverProgress progress = read_driver_progress(log_path);
        // Only a higher step is sent, so the page gets no repeats. If two steps begin between
        // polls, just the later one is reported.
        if (progress.started > sent) {
            sent = progress.started;
            json j = driver_event("installing");
            j["step"] = sent;
            j["total"] = total;
            send(std::move(j));
        }
    }
    // Read once more before the file is deleted, since the script can write its last lines after
    // the latest poll. Everything below judges by this reading.
    const DriverProgress progress = read_driver_progress(log_path);
    remove_quietly(log_path);

    if (timed_out) {
        // Only the launcher is ours to stop; the elevated PowerShell stops wdi-simple itself.
        if (auto s = (*child)->kill(); !s)
            HVN_LOG_WARN(usb_drivers_log_target,
                         "Couldn't stop the driver installer's launcher: {}", s.error());
        log_wdi_output(out_path, true);
        HVN_LOG_WARN(usb_drivers_log_target,
                     "The elevated driver installer didn't finish within {} s ({}, stderr: {})",
                     installer_deadline.count(), progress.debug(),
                     trim_unicode_white_space(errors));
        return err(gave_up_message());
    }

    // With no step begun there is no output to expect, and log_wdi_output would only warn about
    // its absence; that case is reported further down.
    if (progress.started != 0)
        log_wdi_output(out_path, progress.failed.has_value());
    else
        remove_quietly(out_path);

    auto after = usb_driver_status(host);
    if (!after)
        return err(std::move(after).error());
    HVN_LOG_INFO(usb_drivers_log_target, "USB driver installation ended (exit {}, {}), drivers: {}",
                 debug_opt_code(exit_code), progress.debug(), after->debug());

    // Tested before the failed step, because here the exit code describes the launcher, for
    // instance 1223 for a declined prompt.
    if (progress.started == 0) {
        HVN_LOG_WARN(usb_drivers_log_target,
                     "The elevated driver installer didn't run (exit {}): {}",
                     debug_opt_code(exit_code), trim_unicode_white_space(errors));
        return err(elevation_error_message(exit_code));
    }
    if (progress.failed) {
        const auto [step, code] = *progress.failed;
        // Step numbers count from 1 and come from a file, so the range is checked before indexing;
        // a number outside it gives an empty name.
        const std::string name =
            step >= 1 && step <= steps.size() ? steps[step - 1].name : std::string();
        HVN_LOG_WARN(usb_drivers_log_target, "wdi-simple failed for step {} ({}) with {}", step,
                     name, code);
        return err(wdi_error_message(name, code));
    }
    // Both flags are needed even when only one step ran, as the first scan had already found the
    // other driver. Steps that all ended with 0 still give an error if Windows doesn't list both.
    if (after->runtime && after->update_mode)
        return *after;
    return err(
        fmt::format("The installer finished, but Windows doesn't list the drivers. Try again. {}",
                    driver_support_hint));
}

// Installs one fixed driver without progress events or a scan, so the exit code alone decides the
// result. Zero is success, 1223 a declined prompt, any other positive code is taken as a failed
// elevation, and a negative one as the result of the wdi-simple step, including the script's own
// -7 and -99.
Result<std::string> install_winusb_driver_on(const DriverHost& host) {
    HVN_LOG_INFO(usb_drivers_log_target,
                 "Installing WinUSB for the STM32 ROM bootloader (0483:DF11)");
    const auto out_path = bootloader_output_path(host);
    remove_quietly(out_path);
    auto wdi = find_wdi_simple(host);
    if (!wdi)
        return err(std::move(wdi).error());
    const std::string launcher =
        elevated_launcher(bootloader_install_script(wdi->string(), out_path.string()));
    const auto deadline = host.now() + installer_deadline;

    auto child = host.start_process("powershell", powershell_args(launcher));
    if (!child) {
        HVN_LOG_ERROR(usb_drivers_log_target, "PowerShell execution failed for WinUSB driver: {}",
                      child.error());
        return err(fmt::format("Failed to execute PowerShell: {}", child.error()));
    }

    bool timed_out = false;
    std::optional<int> exit_code;
    std::string errors;
    for (;;) {
        const auto now = host.now();
        if (now >= deadline) {
            timed_out = true;
            break;
        }
        ChildEvent event;
        // Rounded up, so a remainder of 0.4 ms waits 1 ms. Rounding down would give 0 and make the
        // loop spin until the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        const ChildWait wait = (*child)->next_event(left, event);
        if (wait == ChildWait::closed)
            break;
        // After a timeout the loop goes back to the clock, and that check is what ends it.
        if (wait != ChildWait::event)
            continue;
        if (event.kind == ChildEvent::Kind::ended) {
            exit_code = event.exit_code;
            break;
        }
        if (event.kind == ChildEvent::Kind::stderr_data)
            errors += utf8_lossy(event.data) + "\n";
    }

    if (timed_out) {
        // The launcher only waits for the elevated script, which stops a hanging wdi-simple by
        // itself; it is left to end on its own.
        (*child)->detach();
        log_wdi_output(out_path, true);
        HVN_LOG_WARN(usb_drivers_log_target,
                     "The elevated bootloader driver installer didn't finish within {} s",
                     installer_deadline.count());
        return err(gave_up_message());
    }

    std::string error;
    // An empty exit_code equals neither 0 nor 1223, so it passes these comparisons and reaches the
    // last branch. The order matters: 1223 is positive too and must be tested before the general
    // positive case.
    if (exit_code == 0) {
        log_wdi_output(out_path, false);
        HVN_LOG_INFO(usb_drivers_log_target, "WinUSB Bootloader Driver installed successfully.");
        return std::string(winusb_success_text);
    } else if (exit_code == elevation_declined_code) {
        remove_quietly(out_path);
        error = "The driver wasn't installed: Windows' administrator prompt was declined. Install "
                "it again and choose Yes in the prompt.";
    } else if (exit_code && *exit_code > 0) {
        remove_quietly(out_path);
        error = fmt::format(
            "The driver wasn't installed: Windows didn't start the installer with administrator "
            "rights (error {}). Sign in to Windows with an administrator account, or right-click "
            "HVN Duziro Configurator and choose Run as administrator, then install again. {}",
            *exit_code, driver_support_hint);
    } else if (exit_code) {
        // Here the script itself ran, so its output can explain the error and goes to the log
        // instead of being dropped.
        log_wdi_output(out_path, true);
        error =
            fmt::format("Installing the STM32 bootloader driver failed (wdi-simple error {}){}. {}",
                        *exit_code, wdi_hint(*exit_code), driver_support_hint);
    } else {
        // Reached when the stream closed without an ended event, or when the process ended without
        // a code.
        remove_quietly(out_path);
        error = fmt::format("Installing the STM32 bootloader driver failed: the installer ended "
                            "without an exit code. {}",
                            driver_support_hint);
    }
    HVN_LOG_WARN(usb_drivers_log_target,
                 "WinUSB Bootloader Driver installation failed (exit {}): {}",
                 debug_opt_code(exit_code), trim_unicode_white_space(errors));
    return err(std::move(error));
}

namespace {

bool on_windows(const App& app) {
    return app.config().os == "windows";
}

// On other systems no scan is made: needed is false along with both flags, which tells this answer
// apart from missing drivers on Windows.
Answer check_usb_drivers(App& app) {
    if (!on_windows(app)) {
        UsbDriverStatus none;
        none.needed = false;
        return none.to_json();
    }
    auto status = usb_driver_status(system_driver_host(app));
    if (!status)
        return err(json(status.error()));
    return status->to_json();
}

// The strings are the argument names in the call. read_args fills the struct, and the command's
// registration describes its arguments from the same type.
struct InstallDriversArgs {
    bool reinstall = false;
    Channel on_event;
    static constexpr auto fields() {
        return std::tuple{arg_field("reinstall", &InstallDriversArgs::reinstall),
                          arg_field("onEvent", &InstallDriversArgs::on_event)};
    }
};

// Bad arguments and the wrong platform are answered before any Work is made; the Work holds only
// the long install.
Result<Work, json> install_usb_drivers(App& app, const Call& call) {
    auto args = read_args<InstallDriversArgs>(call);
    if (!args)
        return err(json(args.error()));
    if (!on_windows(app))
        return err(json(drivers_windows_only));
    // app is captured by reference and must outlive the Work. The flag and the channel are copied,
    // because args is gone once this function returns.
    return Work([&app, reinstall = args->reinstall, ch = args->on_event]() -> Answer {
        auto status = install_usb_drivers_on(system_driver_host(app), reinstall,
                                             [ch](json event) { ch.send(std::move(event)); });
        if (!status)
            return err(json(status.error()));
        return status->to_json();
    });
}

// The platform gate answers on the task, before the installer's wait.
Result<Work, json> install_winusb_driver(App& app, const Call&) {
    if (!on_windows(app))
        return err(json(drivers_windows_only));
    return Work([&app]() -> Answer {
        auto text = install_winusb_driver_on(system_driver_host(app));
        if (!text)
            return err(json(text.error()));
        return json(*text);
    });
}

} // namespace

// The installers can wait for minutes and the check reads a folder of files, so all three are
// wrapped in answering_blocking. The names are what a call refers to, so renaming one breaks its
// callers.
void register_usb_driver_commands(CommandTable& table) {
    table.add({"install_winusb_driver", Form::task, answering_blocking(install_winusb_driver)});
    table.add({"check_usb_drivers", Form::task,
               answering_blocking(without_arguments(check_usb_drivers))});
    table.add({"install_usb_drivers", Form::task, answering_blocking(install_usb_drivers),
               arg_specs<InstallDriversArgs>()});
}

} // namespace hvn
