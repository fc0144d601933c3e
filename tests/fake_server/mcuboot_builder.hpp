#pragma once
// Builds pedal firmware images in the MCUboot layout for tests: header, body with an optional
// build-id record, protected and unprotected TLV areas.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware/firmware_image.hpp"

namespace hvn::fake {

struct Tlv {
    std::uint16_t type;
    std::string value;
};

struct ImageLayout {
    std::uint8_t major = 1;
    std::uint8_t minor = 4;
    std::uint16_t revision = 2;
    std::uint32_t build_num = 7;
    std::uint16_t header_size = 32;
    std::size_t body_size = 4096; // filler bytes, the build-id record included
    std::optional<std::string> build_id = "b1d2c3";
    std::optional<std::string> body;          // the body as given, instead of the filler
    bool sha_record = true;                   // the SHA-256 record in the unprotected area
    std::optional<std::string> protected_sha; // a SHA-256 record in the protected area
    std::optional<int> key_index = 1;         // test key hash 0, 1 or 2 in the unprotected area
    std::vector<Tlv> extra_protected;
    std::vector<Tlv> extra_unprotected;
    std::string trailing;        // bytes after the unprotected area
    bool corrupt_digest = false; // the SHA-256 record does not match
};

std::string build_image(const ImageLayout& layout);

// The SHA-256 of test key `index` (raw 32 bytes), and the hashes the tests trust.
std::string test_key_hash(int index);
FirmwareKeyHashes test_key_hashes();

} // namespace hvn::fake
