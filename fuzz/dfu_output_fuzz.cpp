// The dfu-util output reader and failure classifier on arbitrary output, split into lines the
// way the child-process service splits it (line feeds and carriage returns).
#include <cstddef>
#include <cstdint>
#include <string>

#include "firmware/firmware_dfu.hpp"
#include "shell/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    hvn::DfuRunState run;
    std::string line;
    auto flush = [&] {
        for (const auto& event : hvn::parse_dfu_util_line(run, hvn::utf8_lossy(line)))
            (void)event.to_json().dump();
        line.clear();
    };
    for (char c : bytes) {
        if (c == '\n' || c == '\r')
            flush();
        else
            line += c;
    }
    flush();
    for (bool timed_out : {false, true}) {
        const hvn::FlashError e = hvn::classify_dfu_failure(run, timed_out, 74);
        (void)e.to_json().dump();
    }
    return 0;
}
