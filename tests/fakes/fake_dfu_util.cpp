// A stand-in for dfu-util 0.11 in tests: prints what the real tool prints for a scripted run
// (the banner, the detach and download sequence with its carriage-return progress bar, its error
// phrases) and exits with its codes. It never touches USB.
//
// The script comes from "dfu-util.scenario.json" beside the program (as it was started), or
// from the file named by HVN_FAKE_DFU_SCENARIO:
//   {"runs": ["ok", "writeBroke", ...]}        one entry per run, the last one repeats
// An entry is a preset name or an object {"steps": [...]} with steps
//   {"out": "line"}, {"err": "line"}, {"raw": "text without a line feed"},
//   {"progress": [0, 45, 100], "total": 4096}, {"sleepMs": 100}, {"hang": true},
//   {"spawnSleeper": "pid-file"}, {"killSelf": true}, {"exit": 74},
//   {"waitFile": "path"} (goes on once the file exists, so a test can hold a run where it is)
// Each run appends its arguments as one JSON line to "dfu-util.calls.jsonl" beside the script.
//
// With HVN_PEDAL_FLASH_STATE set, the simulated pedal follows the run through that file: it is
// away while the tool runs and comes back when it ends, after a successful write reporting the
// version and build of the image it was given (-D).
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr int ex_ok = 0;
constexpr int ex_ioerr = 74;

void out(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void err(const std::string& line) {
    std::fputs(("dfu-util: " + line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

void banner() {
    out("dfu-util 0.11");
    out("");
    out("Copyright 2005-2009 Weston Schmidt, Harald Welte and OpenMoko Inc.");
    out("Copyright 2010-2021 Tormod Volden and Stefan Schmidt");
    out("This program is Free Software and has ABSOLUTELY NO WARRANTY");
    out("Please report bugs to http://sourceforge.net/p/dfu-util/tickets/");
    out("");
}

void suffix_warning() {
    err("Warning: Invalid DFU suffix signature");
    err("A valid DFU suffix will be required in a future dfu-util release");
}

void detach() {
    out("Opening DFU capable USB device...");
    out("Device ID 0483:a575");
    out("Run-Time device DFU version 011a");
    out("Claiming USB DFU (Run-Time) Interface...");
    out("Setting Alternate Interface zero...");
    out("Determining device status...");
    out("DFU state(0) = appIDLE, status(0) = No error condition is present");
    out("Device really in Run-Time Mode, send DFU detach request...");
    out("Device will detach and reattach...");
}

void open_dfu_mode() {
    out("Opening DFU USB Device...");
    out("Claiming USB DFU Interface...");
    out("Setting Alternate Interface #0 ...");
    out("Determining device status...");
    out("DFU state(2) = dfuIDLE, status(0) = No error condition is present");
    out("DFU mode device DFU version 011a");
    out("Device returned transfer size 1024");
    out("Copying data from PC to DFU device");
}

// dfu-util redraws its bar with a carriage return and ends it with a line feed when full.
void progress_bar(int percent, long long total) {
    constexpr int width = 25;
    const int filled = percent * width / 100;
    std::string bar(static_cast<std::size_t>(width), ' ');
    for (int i = 0; i < filled; ++i)
        bar[static_cast<std::size_t>(i)] = '=';
    std::printf("\rDownload\t[%s] %3d%% %12lld bytes", bar.c_str(), percent, total * percent / 100);
    if (filled == width)
        std::printf("\nDownload done.\n");
    std::fflush(stdout);
}

void progress(const std::vector<int>& steps, long long total) {
    for (int p : steps)
        progress_bar(p, total);
}

void manifest() {
    out("DFU state(7) = dfuMANIFEST, status(0) = No error condition is present");
    out("Done!");
}

[[noreturn]] void hang() {
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

int preset(const std::string& name) {
    const std::vector<int> full = {0,  4,  8,  12, 16, 20, 24, 28, 32, 36, 40, 44, 48,
                                   52, 56, 60, 64, 68, 72, 76, 80, 84, 88, 92, 96, 100};
    banner();
    suffix_warning();
    if (name == "ok") { // from normal mode: detach, then write
        detach();
        open_dfu_mode();
        progress(full, 204800);
        manifest();
        return ex_ok;
    }
    if (name == "okInUpdateMode") {
        out("Opening DFU capable USB device...");
        out("Device ID 0483:ffff");
        open_dfu_mode();
        progress(full, 204800);
        manifest();
        return ex_ok;
    }
    if (name == "noDevice") {
        err("No DFU capable USB device available");
        return ex_ioerr;
    }
    if (name == "several") {
        err("More than one DFU capable USB device found! Try `--list' and specify the serial "
            "number or disconnect all but one device");
        return ex_ioerr;
    }
    if (name == "cannotOpen") {
        out("Opening DFU capable USB device...");
        err("Cannot open DFU device 0483:a575 found on devnum 9 (LIBUSB_ERROR_ACCESS)");
        return ex_ioerr;
    }
    if (name == "detachThenLost") { // detached, then update mode could not be opened
        detach();
        err("No DFU capable USB device available");
        return ex_ioerr;
    }
    if (name == "writeBroke") {
        detach();
        open_dfu_mode();
        progress({0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 45}, 204800);
        std::printf("\n");
        err("Error during download get_status");
        return ex_ioerr;
    }
    if (name == "errorAfterDone") {
        detach();
        open_dfu_mode();
        progress(full, 204800);
        err("Error during download get_status");
        return ex_ioerr;
    }
    if (name == "hang") {
        detach();
        open_dfu_mode();
        progress({0, 4, 8}, 204800);
        hang();
    }
    if (name == "plainFailure") {
        return ex_ioerr;
    }
    err("fake dfu-util: unknown scenario " + name);
    return 70;
}

int steps(const json& list) {
    for (const auto& s : list) {
        if (s.contains("out"))
            out(s["out"].get<std::string>());
        if (s.contains("err")) {
            std::fputs((s["err"].get<std::string>() + "\n").c_str(), stderr);
            std::fflush(stderr);
        }
        if (s.contains("raw")) {
            std::fputs(s["raw"].get<std::string>().c_str(), stdout);
            std::fflush(stdout);
        }
        if (s.contains("progress"))
            progress(s["progress"].get<std::vector<int>>(), s.value("total", 204800LL));
        if (s.contains("sleepMs"))
            std::this_thread::sleep_for(std::chrono::milliseconds(s["sleepMs"].get<int>()));
        if (s.contains("spawnSleeper")) {
            const pid_t pid = fork();
            if (pid == 0) {
                // Left behind in the same process group: a kill of the group must reach it.
                hang();
            }
            std::ofstream(s["spawnSleeper"].get<std::string>()) << pid << "\n";
        }
        if (s.contains("waitFile")) {
            const fs::path release = s["waitFile"].get<std::string>();
            while (!fs::exists(release))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (s.value("hang", false))
            hang();
        if (s.value("killSelf", false))
            ::kill(::getpid(), SIGKILL); // ends without an exit code
        if (s.contains("exit"))
            return s["exit"].get<int>();
    }
    return ex_ok;
}

// Writes the shared state whole: the simulator never reads half a file.
void write_flash_state(const json& state) {
    const char* path = std::getenv("HVN_PEDAL_FLASH_STATE");
    if (path == nullptr || *path == '\0')
        return;
    const fs::path target(path);
    const fs::path temporary = target.string() + ".tmp";
    std::ofstream(temporary) << state.dump() << "\n";
    fs::rename(temporary, target);
}

// The image's 16-byte record shaped like the pedal's firmware-information report, as hex.
std::string firmware_record_of(const fs::path& image) {
    std::ifstream in(image, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 32)
        return "";
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    const std::size_t header = byte(8) | (byte(9) << 8);
    const std::size_t size =
        byte(12) | (byte(13) << 8) | (byte(14) << 16) | (static_cast<std::size_t>(byte(15)) << 24);
    if (header + size > b.size())
        return "";
    for (std::size_t at = header; at + 16 <= header + size; ++at) {
        if (byte(at) != 0x07 || byte(at + 1) == 0 || byte(at + 2) != byte(20) ||
            byte(at + 3) != byte(21) || byte(at + 4) != byte(22) || byte(at + 7) != 0 ||
            byte(at + 8) == 0)
            continue;
        std::string hex;
        for (std::size_t i = 0; i < 16; ++i) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", byte(at + i));
            hex += two;
        }
        return hex;
    }
    return "";
}

int run_entry(const json& entry) {
    if (entry.is_string())
        return preset(entry.get<std::string>());
    return steps(entry.at("steps"));
}

} // namespace

int main(int argc, char** argv) {
    fs::path script;
    if (const char* env = std::getenv("HVN_FAKE_DFU_SCENARIO"))
        script = env;
    else
        script = fs::path(argv[0]).parent_path() / "dfu-util.scenario.json";
    std::ifstream in(script);
    if (!in) {
        banner();
        err("fake dfu-util: no scenario at " + script.string());
        return 70;
    }
    const json scenario = json::parse(in);
    const fs::path dir = script.parent_path();

    // Which run this is: counted in a file beside the script.
    const fs::path counter = dir / "dfu-util.runs";
    int run = 0;
    if (std::ifstream c(counter); c)
        c >> run;
    std::ofstream(counter) << run + 1 << "\n";

    json call = json::array();
    for (int i = 1; i < argc; ++i)
        call.push_back(argv[i]);
    std::ofstream(dir / "dfu-util.calls.jsonl", std::ios::app) << call.dump() << "\n";

    std::optional<fs::path> image;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "-D")
            image = argv[i + 1];

    const json& runs = scenario.at("runs");
    const json& entry =
        runs.at(std::min<std::size_t>(static_cast<std::size_t>(run), runs.size() - 1));
    if (image)
        write_flash_state({{"phase", "away"}});
    const int code = run_entry(entry);
    if (image) {
        json back = {{"phase", "back"}};
        if (code == ex_ok)
            if (std::string record = firmware_record_of(*image); !record.empty())
                back["report"] = record;
        write_flash_state(back);
    }
    return code;
}
