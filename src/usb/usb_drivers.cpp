/*
 * Checks which WinUSB driver packages Windows holds and builds what is needed to install the
 * missing ones. The check reads the INF files and yields two flags, from which driver_steps picks
 * the installs to run. Those steps become a PowerShell script, which is encoded and wrapped in a
 * launcher that asks for elevation. The elevated script reports back through files: a log of
 * numbered step and exit lines, and the collected wdi-simple output. The parsers here read those
 * files and turn exit codes into messages for the user, so script text and parser must change
 * together.
 */
#include "usb/usb_drivers.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <exception>
#include <system_error>

#include "shell/file_io.hpp"
#include "shell/log.hpp"
#include "shell/runtime.hpp"
#include "shell/text.hpp"
#include "usb/usb_access.hpp"

namespace hvn {

namespace {

constexpr const char* install_log_prefix = "hvn-driver-install-";
// wdi_hint has a case for this same value, which tells the user that the install was stopped for
// taking too long. Both must change together.
constexpr std::int32_t stopped_code = -7;
// The script waits in milliseconds and its message speaks of seconds, so the two must agree:
// 120000 ms is 120 s. Two steps can wait 240 s together, which stays under the 360 s of
// installer_deadline and leaves 120 s for the approval prompt and the rest.
constexpr int wdi_wait_ms = 120000;
constexpr int wdi_wait_s = 120;

std::string path_text(const std::filesystem::path& path) {
    return utf8_lossy(path.string());
}

// Parses a whole word as a decimal number and gives none on stray characters, overflow or a value
// outside T. A leading plus is accepted, a minus only where the caller allows it. The range of T
// must fit in int64_t.
template <class T> std::optional<T> parse_decimal(std::string_view s, bool allow_minus) {
    const bool negative = allow_minus && s.starts_with('-');
    if (s.starts_with('+') || negative)
        s.remove_prefix(1);
    // from_chars accepts a minus of its own, so without this check "+-5" would come through as -5.
    if (s.empty() || s.front() < '0' || s.front() > '9')
        return std::nullopt;
    std::int64_t magnitude = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    const std::int64_t v = negative ? -magnitude : magnitude;
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return std::nullopt;
    return static_cast<T>(v);
}

// The words are views into the line and stay valid only as long as the text behind it. Runs of
// white space give no empty words, and \r counts as space, so CRLF log lines parse like LF ones.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (i < line.size()) {
        while (i < line.size() && space(line[i]))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && !space(line[i]))
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

} // namespace

json UsbDriverStatus::to_json() const {
    json j = json::object();
    j["needed"] = needed;
    j["runtime"] = runtime;
    j["updateMode"] = update_mode;
    return j;
}

std::string UsbDriverStatus::debug() const {
    return fmt::format("UsbDriverStatus {{ needed: {}, runtime: {}, update_mode: {} }}", needed,
                       runtime, update_mode);
}

// Prints the failed pair as step, then code, for example Some((1, -3)), and None while no step has
// failed.
std::string DriverProgress::debug() const {
    const std::string f =
        failed ? fmt::format("Some(({}, {}))", failed->first, failed->second) : "None";
    return fmt::format("DriverProgress {{ started: {}, failed: {} }}", started, f);
}

std::string utf16le_lossy(std::string_view bytes) {
    std::string out;
    const std::size_t units = bytes.size() / 2; // an odd last byte is dropped
    const auto unit = [&](std::size_t i) {
        return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    };
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t u = unit(i);
        if (u >= 0xd800 && u <= 0xdbff && i + 1 < units) {
            const char16_t low = unit(i + 1);
            if (low >= 0xdc00 && low <= 0xdfff) {
                // A high surrogate joins only with a low one right after it: D83D DE00 gives
                // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++i skips the low half.
                append_utf8(out, 0x10000 + ((char32_t(u) - 0xd800) << 10) + (low - 0xdc00));
                ++i;
                continue;
            }
        }
        // A high surrogate without its partner uses up one unit only, so the unit after it is
        // still decoded by itself.
        append_utf8(out, (u >= 0xd800 && u <= 0xdfff) ? char32_t(0xfffd) : char32_t(u));
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view utf8) {
    // The loop below takes each length from the lead byte and doesn't check that the bytes are
    // there, so it depends on well-formed input; a sequence cut off at the end would make it index
    // past the text.
    const std::string text = utf8_lossy(utf8);
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t len = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
        for (std::size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        i += len;
        // Values beyond 16 bits are split in two: 0x1F600 less 0x10000 is 0xF600, whose upper bits
        // give 0xD83D and whose low ten bits give 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xd800 + (cp >> 10));
            out += static_cast<char16_t>(0xdc00 + (cp & 0x3ff));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// Writes the low byte first and no byte order mark, the form PowerShell's -EncodedCommand expects
// beneath its base64.
std::string utf16le_bytes(std::u16string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char16_t u : text) {
        out += static_cast<char>(u & 0xff);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // Left-over bytes are filled up with zero bits and '=' to a full group of four: the single
    // byte 0x4D gives the indices 19 and 16, so "TQ==". Two bytes give three characters and one
    // '='.
    if (bytes.size() - i == 1) {
        const std::uint32_t v = b(i) << 16;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (bytes.size() - i == 2) {
        const std::uint32_t v = (b(i) << 16) | (b(i + 1) << 8);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// UTF-16LE is recognised by its FF FE mark or, without one, by a zero second byte, the high half
// of a first ASCII character such as '[' (5B 00). The mark stays in the decoded text, where it
// doesn't disturb the substring search.
std::string decode_inf_text(std::string_view bytes) {
    const bool utf16 = bytes.size() >= 2 && ((static_cast<unsigned char>(bytes[0]) == 0xff &&
                                              static_cast<unsigned char>(bytes[1]) == 0xfe) ||
                                             bytes[1] == '\0');
    return utf16 ? utf16le_lossy(bytes) : utf8_lossy(bytes);
}

// Case doesn't matter, as both texts are lower-cased. An INF that doesn't mention winusb.inf is no
// match even when it names the device.
bool inf_names_hardware_id(std::string_view text_in, std::string_view id_in) {
    const std::string text = ascii_lower(text_in);
    const std::string id = ascii_lower(id_in);
    if (id.empty() || text.find("winusb.inf") == std::string::npos)
        return false;
    for (std::size_t at = text.find(id); at != std::string::npos; at = text.find(id, at + 1)) {
        const std::size_t after = at + id.size();
        if (after == text.size())
            return true;
        const char c = text[after];
        // The id must end where the match ends. In vid_0483&pid_ffff&mi_00 the text goes on after
        // pid_ffff, so it names a longer id and the search moves to the next occurrence. A comma,
        // a line end or the end of the text completes a match.
        const bool continues =
            c == '&' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); // already lower-cased
        if (!continues)
            return true;
    }
    return false;
}

// Reads the oem*.inf files, the names Windows gives to added driver packages. A folder that can't
// be opened, or an error midway, ends the loop with the flags found so far, and an unreadable file
// is skipped. None of this is reported as an error, so a false flag can also mean that the scan
// couldn't look.
UsbDriverStatus scan_inf_drivers(const DriverHost& host) {
    UsbDriverStatus status;
    std::string windows_dir = "C:\\Windows";
    if (host.env)
        if (auto root = host.env("SystemRoot"); root && is_valid_utf8(*root))
            windows_dir = *root;
    std::error_code ec;
    std::filesystem::directory_iterator it(std::filesystem::path(windows_dir) / "INF", ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = ascii_lower(utf8_lossy(it->path().filename().string()));
        if (!name.starts_with("oem") || !name.ends_with(".inf"))
            continue;
        const auto bytes = read_file(it->path(), max_state_file_bytes);
        if (!bytes)
            continue;
        const std::string text = decode_inf_text(*bytes);
        // The flags add up across files, because each driver can sit in a package of its own.
        status.runtime = status.runtime || inf_names_hardware_id(text, runtime_hardware_id);
        status.update_mode =
            status.update_mode || inf_names_hardware_id(text, update_mode_hardware_id);
    }
    return status;
}

Result<UsbDriverStatus> usb_driver_status(const DriverHost& host) {
    UsbDriverStatus status;
    // The scan deals with file errors by itself, but path conversions and allocations can still
    // throw. The callers test the Result and don't catch.
    try {
        status = scan_inf_drivers(host); // its commands run on the blocking pool
    } catch (const std::exception& e) {
        return err(std::string(e.what()));
    }
    HVN_LOG_INFO(usb_drivers_log_target, "USB drivers: {}", status.debug());
    return status;
}

// A step's place in this list is its number in the log, counted from 1: when only update_mode is
// missing, that install is step 1. The names complete the sentence in wdi_error_message. The
// vendor, product and interface numbers must match the hardware ids in the header, or the scan
// after the install wouldn't find the driver.
std::vector<DriverStep> driver_steps(bool reinstall, const UsbDriverStatus& before) {
    std::vector<DriverStep> steps;
    if (reinstall || !before.runtime)
        steps.push_back({"to start an update", "-v 0x0483 -p 0xa575 -i 0 -t 0 -n \"HVN Duziro\""});
    if (reinstall || !before.update_mode)
        steps.push_back({"to write the update", "-v 0x0483 -p 0xffff -t 0 -n \"HVN Duziro DFU\""});
    return steps;
}

// For example, it's becomes 'it''s'. The typographic quotes take three bytes each in UTF-8 and are
// compared as whole sequences; other characters are copied byte by byte, which leaves them intact.
std::string ps_single_quote(std::string_view text) {
    static constexpr std::array<std::string_view, 4> typographic = {"\xe2\x80\x98", "\xe2\x80\x99",
                                                                    "\xe2\x80\x9a", "\xe2\x80\x9b"};
    std::string out = "'";
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\'') {
            out += "''";
            ++i;
            continue;
        }
        bool quoted = false;
        for (auto q : typographic)
            if (text.substr(i).starts_with(q)) {
                out.append(q).append(q);
                i += q.size();
                quoted = true;
                break;
            }
        if (!quoted)
            out += text[i++];
    }
    out += '\'';
    return out;
}

// Builds the part of a script that runs wdi-simple once. It expects $wdiDir and $out to be set and
// leaves the result in $c: the program's own exit code, -7 when it was stopped, or -99 when it
// couldn't be started. wdi_hint has no case for -99, so that gets the plain advice to try again.
std::string wdi_step_script(std::string_view wdi_path, std::string_view args) {
    std::string s;
    s += fmt::format("$a = {} + ' -d \"' + $wdiDir + '\" -l 1 -o 30000'\n", ps_single_quote(args));
    s += "try {\n";
    s += fmt::format("$p = Start-Process -FilePath {} -ArgumentList $a -NoNewWindow -PassThru "
                     "-RedirectStandardOutput ($out + '.1') -RedirectStandardError ($out + '.2')\n",
                     ps_single_quote(wdi_path));
    // Reading Handle makes .NET hold on to the process handle; without it, ExitCode can come back
    // empty for a process started with -PassThru.
    s += "$null = $p.Handle\n";
    // Braces meant for PowerShell are doubled where the text goes through fmt::format and single
    // in the plain strings below. With /T, taskkill also ends the children of wdi-simple.
    s += fmt::format("if ($p.WaitForExit({})) {{ $c = $p.ExitCode }} else {{ & taskkill.exe /PID "
                     "$p.Id /T /F *> $null; $c = {}; Add-Content -LiteralPath $out -Encoding ASCII "
                     "-Value 'wdi-simple did not finish in {} s and was stopped' }}\n",
                     wdi_wait_ms, stopped_code, wdi_wait_s);
    s += "} catch { Add-Content -LiteralPath $out -Encoding ASCII -Value \"wdi-simple did not "
         "start: $_\"; $c = -99 }\n";
    // Start-Process can't send both streams to one file, so each gets its own and both are
    // appended to $out, standard output first. This also runs after a failed start, when the files
    // may not exist, hence the Test-Path.
    s += "foreach ($f in ($out + '.1'), ($out + '.2')) { if (Test-Path -LiteralPath $f) { "
         "Get-Content -LiteralPath $f | Add-Content -LiteralPath $out -Encoding ASCII; Remove-Item "
         "-LiteralPath $f -Force -ErrorAction SilentlyContinue } }\n";
    return s;
}

namespace {
// Gives each script run a folder of its own, named with the first eight hex digits of a new GUID.
// This line must come before the steps, which use $wdiDir.
constexpr const char* wdi_dir_line = "$wdiDir = Join-Path $env:SystemRoot ('Temp\\hvn-wdi-' + "
                                     "[guid]::NewGuid().ToString('N').Substring(0, 8))\n";
constexpr const char* remove_wdi_dir_line =
    "Remove-Item -LiteralPath $wdiDir -Recurse -Force -ErrorAction SilentlyContinue\n";
} // namespace

// Runs the steps in order, going on after a failure, and puts log lines around each for
// parse_driver_progress. If step 1 ends with -3 and step 2 with 0, the log reads step 1, exit 1
// -3, step 2, exit 2 0, and the script exits with -3.
std::string driver_install_script(std::string_view wdi_path, std::string_view log_path,
                                  std::string_view out_path, const std::vector<DriverStep>& steps) {
    std::string s = wdi_dir_line;
    s += fmt::format("$log = {}\n", ps_single_quote(utf8_lossy(log_path)));
    s += fmt::format("$out = {}\n", ps_single_quote(utf8_lossy(out_path)));
    s += "$code = 0\n";
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::size_t n = i + 1;
        s += fmt::format("Add-Content -LiteralPath $log -Encoding ASCII -Value 'step {}'\n", n);
        s += wdi_step_script(utf8_lossy(wdi_path), steps[i].args);
        // The double quotes let PowerShell fill in $c; single quotes, as in the step line, would
        // write the name itself.
        s +=
            fmt::format("Add-Content -LiteralPath $log -Encoding ASCII -Value \"exit {} $c\"\n", n);
        // The last non-zero code wins here, while the log parser keeps the first. The message for
        // a failed step is built from the log.
        s += "if ($c -ne 0) { $code = $c }\n";
    }
    s += remove_wdi_dir_line;
    s += "exit $code\n";
    return s;
}

// With a single step there is no progress log: the exit code alone carries the result back to
// install_winusb_driver_on.
std::string bootloader_install_script(std::string_view wdi_path, std::string_view out_path) {
    std::string s = wdi_dir_line;
    s += fmt::format("$out = {}\n", ps_single_quote(utf8_lossy(out_path)));
    s += wdi_step_script(utf8_lossy(wdi_path), bootloader_wdi_args);
    s += remove_wdi_dir_line;
    s += "exit $c\n";
    return s;
}

// Base64 holds no quotes or spaces, so the script needs no escaping on the command line. A process
// started with the runas verb can't have its output redirected, so results come back through files
// and the exit code. That code is the script's own if it ran. If the start failed, it is the Win32
// error, found by following InnerException because PowerShell wraps exceptions from .NET calls, or
// 1 if there is none.
std::string elevated_launcher(std::string_view script) {
    const std::string encoded = base64_encode(utf16le_bytes(utf8_to_utf16(script)));
    return fmt::format(
        "try {{ $psi = New-Object System.Diagnostics.ProcessStartInfo 'powershell'; "
        "$psi.Arguments = '-NoProfile -NonInteractive -EncodedCommand {}'; $psi.Verb = 'runas'; "
        "$psi.UseShellExecute = $true; $psi.WindowStyle = 'Hidden'; $p = "
        "[System.Diagnostics.Process]::Start($psi); $p.WaitForExit(); exit $p.ExitCode }} catch "
        "{{ [Console]::Error.WriteLine($_.Exception.Message); $e = $_.Exception; while ($e -and "
        "-not ($e -is [System.ComponentModel.Win32Exception])) {{ $e = $e.InnerException }}; if "
        "($e) {{ exit $e.NativeErrorCode }}; exit 1 }}",
        encoded);
}

// Lines that don't fit are skipped, such as an exit line whose code isn't written yet when the
// file is polled. From "step 1", "exit 1 -3", "step 2" it gets started 2 and failed (1, -3): the
// highest step and the first non-zero exit.
DriverProgress parse_driver_progress(std::string_view text) {
    DriverProgress p;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t lf = text.find('\n', start);
        const std::string_view line =
            text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        const auto words = split_words(line);
        if (words.size() >= 2 && (words[0] == "step" || words[0] == "exit")) {
            if (const auto n = parse_decimal<std::uint32_t>(words[1], false)) {
                if (words[0] == "step") {
                    p.started = std::max(p.started, *n);
                } else if (words.size() >= 3) {
                    const auto c = parse_decimal<std::int32_t>(words[2], true);
                    if (c && *c != 0 && !p.failed)
                        p.failed = std::make_pair(*n, *c);
                }
            }
        }
        if (lf == std::string_view::npos)
            break;
        start = lf + 1;
    }
    return p;
}

// A file that is missing or can't be read gives started 0, which the installer takes to mean that
// the elevated script didn't run.
DriverProgress read_driver_progress(const std::filesystem::path& path) {
    const auto bytes = read_file(path, max_state_file_bytes);
    if (!bytes)
        return {};
    return parse_driver_progress(utf8_lossy(*bytes));
}

// Deletes the file after reading it, so a second call for the same run would only log the warning
// about empty output.
void log_wdi_output(const std::filesystem::path& path, bool failed) {
    const auto bytes = read_file(path, max_state_file_bytes);
    remove_quietly(path);
    const std::string text = trim_unicode_white_space(utf8_lossy(bytes ? *bytes : std::string()));
    if (text.empty())
        HVN_LOG_WARN(usb_drivers_log_target,
                     "wdi-simple wrote nothing (or the elevated script didn't run)");
    else if (failed)
        HVN_LOG_WARN(usb_drivers_log_target, "wdi-simple output:\n{}", text);
    else
        HVN_LOG_INFO(usb_drivers_log_target, "wdi-simple output:\n{}", text);
}

// The text goes straight after the closing bracket of the error code, so it brings its own colon
// or full stop. It ends without one because the callers add it.
std::string wdi_hint(std::int32_t code) {
    switch (code) {
    case -11:
    case -3:
        return ": the driver files couldn't be unpacked. Try again";
    case -9:
    case -6:
        return ": Windows is still installing another device. Wait a minute, then try again";
    case -7:
        return ": it didn't finish in time and was stopped. Try again; if it hangs again, restart "
               "Windows first";
    default:
        return ". Try again";
    }
}

std::string wdi_error_message(std::string_view step_name, std::int32_t code) {
    return fmt::format("Installing the driver {} failed (wdi-simple error {}){}. {}", step_name,
                       code, wdi_hint(code), driver_support_hint);
}

std::string elevation_error_message(std::optional<int> exit_code) {
    // An empty exit code doesn't equal the declined code, so it falls through to the general text,
    // which then leaves out the error number.
    if (exit_code == elevation_declined_code)
        return "The drivers weren't installed: Windows' administrator prompt was declined. Click "
               "Install again and choose Yes in the prompt.";
    return fmt::format(
        "The drivers weren't installed: Windows didn't start the installer with administrator "
        "rights{}. Sign in to Windows with an administrator account, or right-click HVN Duziro "
        "Configurator and choose Run as administrator, then install again. {}",
        exit_code ? fmt::format(" (error {})", *exit_code) : std::string(), driver_support_hint);
}

Result<std::filesystem::path> find_wdi_simple(const DriverHost& host) {
    // An unset executable_dir is turned into an error here, since calling an empty std::function
    // throws.
    auto dir = host.executable_dir ? host.executable_dir()
                                   : Result<std::filesystem::path>(err("no executable path"));
    if (!dir)
        return err(fmt::format("Failed to get exe path: {}", dir.error()));
    const auto candidate = *dir / "wdi-simple.exe";
    std::error_code ec;
    const auto st = std::filesystem::status(candidate, ec);
    if (!ec && std::filesystem::exists(st))
        return candidate;
    HVN_LOG_ERROR(usb_drivers_log_target, "Could not find wdi-simple sidecar at: {}",
                  path_text(candidate));
    return err(fmt::format("Could not find wdi-simple at {}", path_text(candidate)));
}

// The process id keeps two running copies of the app apart. Within one process the name is the
// same for every install, so the installer has to remove an old file before it starts.
std::filesystem::path driver_install_log_path(const DriverHost& host) {
    return host.temp_dir / fmt::format("{}{}.txt", install_log_prefix, host.process_id);
}
// The script also adds .1 and .2 to this name for the two output streams, and removes those files
// after merging them.
std::filesystem::path driver_output_path(const DriverHost& host) {
    return host.temp_dir / fmt::format("{}{}-output.txt", install_log_prefix, host.process_id);
}
std::filesystem::path bootloader_output_path(const DriverHost& host) {
    return host.temp_dir / fmt::format("hvn-bootloader-driver-{}-output.txt", host.process_id);
}

} // namespace hvn
