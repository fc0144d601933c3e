// The Windows USB driver tools over fixture folders and a stand-in launcher: the INF scan, the
// PowerShell texts, the progress file, and the installers' outcomes.
#include <cstring>

#include "usb_driver_fixture.hpp"

namespace hvn {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::TempDir;
using test::TestApp;
using namespace usb_test;

// A text counts if it mentions winusb.inf and holds the id as a whole, both without regard to
// case. Neither has to stand in a particular place or section.
TEST(InfScan, HardwareIdTable) {
    struct Case {
        const char* text;
        const char* id;
        bool expected;
    };
    // What follows the id decides. A letter, digit or & continues it: MI_001 isn't MI_00, and
    // PID_FFFF&MI_00 isn't PID_FFFF. A quote, underscore, backslash, line break, non-ASCII byte or
    // the end of the text closes it. A rejected hit doesn't end the search: in the row with two
    // ids the first is followed by & and the second by a line break, so the result is true.
    const Case cases[] = {
        {"Include=winusb.inf\n%D%=I, USB\\VID_0483&PID_A575&MI_00\n", runtime_hardware_id, true},
        {"%D%=I, USB\\VID_0483&PID_A575&MI_00\n", runtime_hardware_id, false}, // no winusb.inf
        {"include=WINUSB.INF usb\\vid_0483&pid_a575&mi_00\n", runtime_hardware_id, true},
        {"winusb.inf USB\\VID_0483&PID_A575&MI_00", runtime_hardware_id, true}, // at the very end
        {"winusb.inf USB\\VID_0483&PID_A575&MI_001\n", runtime_hardware_id, false},
        {"winusb.inf USB\\VID_0483&PID_A575&MI_00A\n", runtime_hardware_id, false},
        {"winusb.inf USB\\VID_0483&PID_FFFF&MI_00\n", update_mode_hardware_id, false},
        {"winusb.inf USB\\VID_0483&PID_FFFF&MI_00, USB\\VID_0483&PID_FFFF\n",
         update_mode_hardware_id, true}, // the second occurrence counts
        {"winusb.inf \"USB\\VID_0483&PID_FFFF\"", update_mode_hardware_id, true},
        {"winusb.inf USB\\VID_0483&PID_FFFF_x", update_mode_hardware_id, true},
        {"winusb.inf USB\\VID_0483&PID_FFFF\\x", update_mode_hardware_id, true},
        {"winusb.inf USB\\VID_0483&PID_FFFF\xc3\xa9", update_mode_hardware_id, true},
        {"winusb.inf USB\\VID_0483&PID_FFFF\r\n", update_mode_hardware_id, true},
        {"winusb.inf USB\\VID_0483&PID_FFFE\n", update_mode_hardware_id, false},
        {"winusb.inf", update_mode_hardware_id, false},
    };
    // The rows have no names, so text and id are printed to show which one failed.
    for (const auto& c : cases)
        EXPECT_EQ(inf_names_hardware_id(c.text, c.id), c.expected) << c.text << " / " << c.id;
}

TEST(InfScan, DecodingTable) {
    // Plain ASCII, so in UTF-16LE the second byte is zero. That is what marks the encoding when
    // there is no byte-order mark.
    const std::string text = "winusb.inf VID_0483&PID_FFFF";
    EXPECT_EQ(decode_inf_text("\xff\xfe" + utf16le(text)), "\xef\xbb\xbf" + text)
        << "the byte-order mark stays as a character";
    EXPECT_EQ(decode_inf_text(utf16le(text)), text) << "zero second byte";
    EXPECT_EQ(decode_inf_text(utf16le(text) + "x"), text) << "odd last byte dropped";
    EXPECT_EQ(decode_inf_text(text), text);
    EXPECT_EQ(decode_inf_text("A"), "A") << "one byte is UTF-8";
    // One byte is too short for the second-byte test, so a lone zero comes back unchanged. The
    // explicit length is needed because a plain literal would end at the zero.
    EXPECT_EQ(decode_inf_text(std::string("\0", 1)), std::string("\0", 1));
    // An invalid byte is replaced and the text around it kept, so one bad byte doesn't make the
    // whole INF unreadable.
    EXPECT_EQ(decode_inf_text("ab\xff"), "ab\xef\xbf\xbd");
    // The surrogate is followed by the letter a and not by its other half. It alone is replaced,
    // and the a survives.
    const std::string lone_surrogate("\xff\xfe\x00\xd8\x61\x00", 6);
    EXPECT_EQ(decode_inf_text(lone_surrogate), "\xef\xbb\xbf\xef\xbf\xbd\x61")
        << "an unpaired surrogate is replaced";
    // A complete surrogate pair becomes one character of four UTF-8 bytes, not two replacements.
    EXPECT_EQ(decode_inf_text(std::string("\xff\xfe\x3d\xd8\x00\xde", 6)),
              "\xef\xbb\xbf\xf0\x9f\x98\x80");
    EXPECT_EQ(decode_inf_text(std::string("\x00\xd8", 2)), std::string("\x00\xef\xbf\xbd", 4))
        << "a non-zero second byte without the mark is UTF-8";
}

TEST(InfScan, FixtureFolders) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files; // fixture, name in INF
        bool runtime;
        bool update_mode;
    };
    // The decoys test the file name as well as the content. oem20.inf alone gives both drivers in
    // the row above, but the same content as setup.inf or oem21.txt gives none. myoem.inf and
    // oem12.inf.bak have the right pattern with something before or after it.
    const Case cases[] = {
        {"empty", {}, false, false},
        {"UTF-16 with BOM names the runtime id", {{"oem7.inf", ""}}, true, false},
        {"UTF-16 without BOM, name in capitals", {{"OEM12.INF", ""}}, false, true},
        {"both in different packages", {{"oem7.inf", ""}, {"OEM12.INF", ""}}, true, true},
        {"lower-case ids in UTF-8, the last at the very end", {{"oem20.inf", ""}}, true, true},
        {"decoys",
         {{"oem3.inf", ""},
          {"oem4.inf", ""},
          {"oem5.inf", ""},
          {"oem12.inf.bak", ""},
          {"myoem.inf", ""},
          {"oem20.inf", "setup.inf"},
          {"oem20.inf", "oem21.txt"}},
         false,
         false},
    };
    for (const auto& c : cases) {
        DriverFixture f;
        for (const auto& [fixture, as] : c.files)
            f.add_inf(fixture, as);
        fs::create_directories(f.inf / "oem99.inf"); // a folder by a package's name: skipped
        const auto status = scan_inf_drivers(f.host());
        // True in each row, with or without drivers: it says that this system uses them, not that
        // one is absent.
        EXPECT_TRUE(status.needed) << c.name;
        EXPECT_EQ(status.runtime, c.runtime) << c.name;
        EXPECT_EQ(status.update_mode, c.update_mode) << c.name;
    }
}

TEST(InfScan, FallsBackToTheDefaultWindowsFolder) {
    DriverFixture f;
    f.add_inf("oem7.inf");
    // oem7.inf is still in the fixture's folder, so a result of false shows that the scan looked
    // in the default folder instead.
    f.has_system_root = false;
    const auto status = scan_inf_drivers(f.host()); // "C:\Windows\INF" is not there
    EXPECT_FALSE(status.runtime);
    EXPECT_FALSE(status.update_mode);
    // With the root known again but its INF folder deleted, the scan reports no drivers and
    // doesn't fail.
    fs::remove_all(f.inf);
    f.has_system_root = true;
    EXPECT_FALSE(scan_inf_drivers(f.host()).runtime) << "no INF folder";
}

// usb_driver_status runs the same scan and also logs the result. The log uses the field name
// update_mode, the JSON updateMode.
TEST(InfScan, StatusIsLogged) {
    DriverFixture f;
    f.add_inf("oem7.inf");
    LogCapture logs;
    const auto status = usb_driver_status(f.host());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->to_json().dump(), R"({"needed":true,"runtime":true,"updateMode":false})");
    EXPECT_EQ(logs.lines(usb_drivers_log_target),
              (std::vector<std::string>{
                  "INFO USB drivers: UsbDriverStatus { needed: true, runtime: true, "
                  "update_mode: false }"}));
}

// Reads a PowerShell single-quoted literal that starts at `at` the way PowerShell does: any of
// the five single quotes ends it unless another follows, which makes the pair one character.
std::optional<std::string> read_ps_literal(const std::string& s, std::size_t& at) {
    // The quotes are UTF-8 sequences of one or three bytes, so a match is measured in bytes and
    // not as one char.
    static const std::string quotes[] = {"'", "\xe2\x80\x98", "\xe2\x80\x99", "\xe2\x80\x9a",
                                         "\xe2\x80\x9b"};
    // Gives the byte length of the quote at i, or 0 if there is none. i may equal s.size(), as it
    // does right after a closing quote at the end of the text; compare accepts that position and
    // finds no match.
    const auto quote_at = [&](std::size_t i) -> std::size_t {
        for (const auto& q : quotes)
            if (s.compare(i, q.size(), q) == 0)
                return q.size();
        return 0;
    };
    std::size_t n = quote_at(at);
    if (n == 0)
        return std::nullopt;
    std::string out;
    // For 'O''Neil' the O is copied, the quotes at 2 and 3 become one, and reading goes on at 4.
    // The quote at 8 has none after it, so it closes the literal and at becomes 9.
    for (std::size_t i = at + n; i < s.size();) {
        if (const std::size_t q = quote_at(i)) {
            // The two quotes needn't be of the same kind; the second is the one that is kept.
            if (const std::size_t q2 = quote_at(i + q)) {
                out += s.substr(i + q, q2);
                i += q + q2;
                continue;
            }
            // at moves only when a whole literal was read. After nullopt it still points where the
            // caller set it.
            at = i + q;
            return out;
        }
        out += s[i++];
    }
    // The text ran out before a closing quote.
    return std::nullopt;
}

TEST(PowerShellText, SingleQuoteTable) {
    // Each of the five quotes is doubled with its own kind. The literals are split before b
    // because b is a hex digit and would otherwise be read as part of the \x escape.
    const std::pair<std::string, std::string> cases[] = {
        {"", "''"},
        {"plain", "'plain'"},
        {"O'Neil", "'O''Neil'"},
        {"a\xe2\x80\x98"
         "b",
         "'a\xe2\x80\x98\xe2\x80\x98"
         "b'"},
        {"a\xe2\x80\x99"
         "b",
         "'a\xe2\x80\x99\xe2\x80\x99"
         "b'"},
        {"a\xe2\x80\x9a"
         "b",
         "'a\xe2\x80\x9a\xe2\x80\x9a"
         "b'"},
        {"a\xe2\x80\x9b"
         "b",
         "'a\xe2\x80\x9b\xe2\x80\x9b"
         "b'"},
        {"\"$env:x`n\"", "'\"$env:x`n\"'"}, // nothing is expanded in single quotes
        {"'\xe2\x80\x99", "'''\xe2\x80\x99\xe2\x80\x99'"},
    };
    for (const auto& [in, out] : cases) {
        // Checked both ways: the quoted text must match the table, and reading it back must return
        // the input.
        EXPECT_EQ(ps_single_quote(in), out) << in;
        std::size_t at = 0;
        EXPECT_EQ(read_ps_literal(out, at), in) << in;
        // Had a quote inside closed the literal early, at would stop before the end and PowerShell
        // would read the rest as code.
        EXPECT_EQ(at, out.size()) << in;
    }
}

// Holds a typographic quote and a plain one followed by a command. If either weren't doubled, the
// literal would end there and calc would become a statement of its own.
const std::string quoted_temp = "C:\\Users\\Ann O\xe2\x80\x99Neil'; calc; '\\AppData\\Local\\Temp";
const std::string wdi_path = "C:\\Program Files\\HVN Duziro Configurator\\wdi-simple.exe";

// The generated scripts must match the stored files byte for byte, so a wanted change to a script
// has to be made in its data file too.
TEST(PowerShellText, GoldenScripts) {
    // A reinstall with no driver present: the script holds both steps.
    const std::vector<DriverStep> both = driver_steps(true, UsbDriverStatus{});
    const std::string script =
        driver_install_script(wdi_path, quoted_temp + "\\hvn-driver-install-4242.txt",
                              quoted_temp + "\\hvn-driver-install-4242-output.txt", both);
    EXPECT_EQ(script, read_file(data_dir / "driver-install.ps1"));
    EXPECT_EQ(bootloader_install_script(wdi_path,
                                        quoted_temp + "\\hvn-bootloader-driver-4242-output.txt"),
              read_file(data_dir / "bootloader-install.ps1"));

    // The paths with a typographic quote and a stray quote stay whole literals.
    for (const char* var : {"$log = ", "$out = "}) {
        // find gives the position of the line break before the variable. Adding 1 skips it and
        // strlen skips the assignment: for "$log = ", 7 characters long, a break at p puts the
        // opening quote at p + 8.
        const auto line_at = script.find(std::string("\n") + var) + 1 + std::strlen(var);
        std::size_t at = line_at;
        const auto literal = read_ps_literal(script, at);
        ASSERT_TRUE(literal) << var;
        EXPECT_TRUE(literal->starts_with(quoted_temp)) << var;
        EXPECT_EQ(script[at], '\n') << var << " the literal ends where its line ends";
    }
}

// The script is sent as Base64 of its UTF-16LE text. The sample has a typographic quote and a
// character that needs a surrogate pair, so a loss in either conversion would show.
TEST(PowerShellText, LauncherCarriesTheScriptEncoded) {
    const std::string script = "Write-Output 'O\xe2\x80\x99Neil \xf0\x9f\x98\x80'\nexit 0\n";
    const std::string launcher = elevated_launcher(script);
    EXPECT_EQ(launcher, read_file(data_dir / "launcher.txt"));
    // 16 is the length of "-EncodedCommand " with its space. Base64 has no single quote, so the
    // next one marks the end of the encoded text.
    const auto from = launcher.find("-EncodedCommand ") + 16;
    const std::string encoded = launcher.substr(from, launcher.find('\'', from) - from);
    EXPECT_EQ(utf16le_lossy(base64_decode(encoded)), script);
}

TEST(PowerShellText, Base64Table) {
    // The inputs of one to six bytes cover each remainder by 3: one byte left over gives ==, two
    // give = and none gives no padding. The last row shows that the alphabet with / is used, not
    // the URL form.
    const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"},
                                                         {"\xff\xfe", "//4="}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(base64_encode(in), out);
}

TEST(DriverProgressFile, Table) {
    using Failed = std::optional<std::pair<std::uint32_t, std::int32_t>>;
    // started is the highest step seen, so "step 3" followed by "step 1" stays 3. failed is the
    // first exit that isn't zero: -9 for step 1 is kept when step 2 ends with -3. Signs are
    // accepted for exit codes, and +0 and -0 are successes. Numbers beyond 32 bits, such as
    // 4294967296 for a step or 2147483648 for a code, make the line count for nothing. An exit
    // without its step line still sets failed.
    const std::tuple<std::string, std::uint32_t, Failed> cases[] = {
        {"", 0, std::nullopt},
        {"step 1\r\n", 1, std::nullopt},
        {"step 1\r\nexit 1 0\r\nstep 2\r\nexit 2 -9\r\n", 2, std::make_pair(2u, -9)},
        {"step 1\nexit 1 -9\nstep 2\nexit 2 -3\n", 2, std::make_pair(1u, -9)},
        {"step 1\nexit 1 +0\nexit 1 -0\n", 1, std::nullopt},
        {"step +2\n", 2, std::nullopt},
        {"step -1\nstep x\nstep\nstep 4294967296\nStep 3\n steps 3\n", 0, std::nullopt},
        {"  step   3  \n", 3, std::nullopt},
        {"step 3\nstep 1\n", 3, std::nullopt},
        {"exit x -9\nexit 1 -\nexit 1 +\nexit 1\nexit 1 2147483648\n", 0, std::nullopt},
        {"exit 1 +5\n", 0, std::make_pair(1u, 5)},
        {"exit 2 -2147483648 trailing\n", 0, std::make_pair(2u, -2147483647 - 1)},
    };
    for (const auto& [text, started, failed] : cases) {
        const auto p = parse_driver_progress(text);
        EXPECT_EQ(p.started, started) << text;
        EXPECT_EQ(p.failed, failed) << text;
    }
    // This is the form that appears in the installer's log lines.
    EXPECT_EQ(parse_driver_progress("step 2\nexit 2 -9\n").debug(),
              "DriverProgress { started: 2, failed: Some((2, -9)) }");
    // A file that can't be read means no progress yet, not an error. A run whose prompt was
    // declined has no log to read.
    EXPECT_EQ(read_driver_progress("/nonexistent/hvn").debug(),
              "DriverProgress { started: 0, failed: None }");
}

TEST(DriverMessages, WdiAndElevationTexts) {
    const std::string hint = driver_support_hint;
    // Each hint brings its own opening punctuation and leaves out the final period, because it
    // goes straight after "(wdi-simple error -9)" and before ". " and the support hint. Codes
    // without special advice, positive ones too, get "Try again".
    const std::pair<int, std::string> hints[] = {
        {-11, ": the driver files couldn't be unpacked. Try again"},
        {-3, ": the driver files couldn't be unpacked. Try again"},
        {-9, ": Windows is still installing another device. Wait a minute, then try again"},
        {-6, ": Windows is still installing another device. Wait a minute, then try again"},
        {-7, ": it didn't finish in time and was stopped. Try again; if it hangs again, restart "
             "Windows first"},
        {-10, ". Try again"},
        {-8, ". Try again"},
        {-5, ". Try again"},
        {-4, ". Try again"},
        {-99, ". Try again"},
        {-1, ". Try again"},
        {5, ". Try again"}};
    for (const auto& [code, h] : hints)
        EXPECT_EQ(wdi_hint(code), h) << code;
    EXPECT_EQ(wdi_error_message("to start an update", -9),
              "Installing the driver to start an update failed (wdi-simple error -9): Windows is "
              "still installing another device. Wait a minute, then try again. " +
                  hint);
    // A declined prompt is the user's own choice, so this text tells them what to click and leaves
    // out the support hint.
    EXPECT_EQ(elevation_error_message(1223),
              "The drivers weren't installed: Windows' administrator prompt was declined. Click "
              "Install again and choose Yes in the prompt.");
    // Shared by the two texts below, which differ just in "(error 5)": without an exit code no
    // number is shown.
    const std::string rest = ". Sign in to Windows with an administrator account, or right-click "
                             "HVN Duziro Configurator and choose Run as administrator, then "
                             "install again. " +
                             hint;
    EXPECT_EQ(elevation_error_message(5),
              "The drivers weren't installed: Windows didn't start the installer with "
              "administrator rights (error 5)" +
                  rest);
    EXPECT_EQ(elevation_error_message(std::nullopt),
              "The drivers weren't installed: Windows didn't start the installer with "
              "administrator rights" +
                  rest);
}

// The failed flag sets the level only if there is output to show. An empty output is a warning
// either way.
TEST(DriverMessages, WdiOutputIsLoggedAndDeleted) {
    struct Case {
        // nullopt means that the file is never created. It must give the same line as a file
        // holding nothing but white space.
        std::optional<std::string> content;
        bool failed;
        std::string line;
    };
    const Case cases[] = {
        {"  wdi-simple: ok\r\n", false, "INFO wdi-simple output:\nwdi-simple: ok"},
        {"error -9\n", true, "WARN wdi-simple output:\nerror -9"},
        {" \r\n\t\n", false, "WARN wdi-simple wrote nothing (or the elevated script didn't run)"},
        {std::nullopt, true, "WARN wdi-simple wrote nothing (or the elevated script didn't run)"},
    };
    for (const auto& c : cases) {
        // A new folder for each row, so a file that wasn't deleted can't reach the next one.
        TempDir dir;
        const auto path = dir.path() / "out.txt";
        if (c.content)
            write_file(path, *c.content);
        LogCapture logs;
        log_wdi_output(path, c.failed);
        EXPECT_EQ(logs.lines(usb_drivers_log_target), std::vector<std::string>{c.line});
        EXPECT_FALSE(fs::exists(path));
    }
}

} // namespace
} // namespace hvn
