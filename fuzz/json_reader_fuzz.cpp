// The reader of outside JSON on arbitrary bytes, with and without repeated keys refused, and the
// value it builds written back out. Nothing here may crash or run deeper than the depth limit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/json_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that a read past the end is seen by the address sanitizer.
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto noting = hvn::read_json_noting(text);
    auto refusing = hvn::read_json(text, hvn::max_json_depth);
    if (noting.ok()) {
        // A text without repeated keys reads the same either way.
        if (noting->duplicates.empty() && (!refusing.ok() || *refusing != noting->value))
            __builtin_trap();
        const std::string again =
            noting->value.dump(-1, ' ', false, hvn::json::error_handler_t::replace);
        (void)hvn::canonical_dump(noting->value);
        auto reread = hvn::read_json_noting(again);
        if (!reread.ok() || !reread->duplicates.empty())
            __builtin_trap();
    } else if (refusing.ok()) {
        __builtin_trap();
    }
    return 0;
}
