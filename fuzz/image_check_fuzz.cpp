// The firmware image check on arbitrary bytes: every offset it reads must be inside the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "firmware/firmware_image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size); // exact-size copy
    static const hvn::FirmwareKeyHashes hashes = hvn::built_in_firmware_key_hashes();
    auto info = hvn::inspect_image(bytes, hashes);
    if (info.ok())
        (void)info->to_json().dump();
    return 0;
}
