#pragma once
// The check of a pedal firmware image (MCUboot format): size, header, TLV areas, the SHA-256
// record, and the facts the page shows and the flasher needs. A pure function of the bytes.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/json.hpp"
#include "shell/result.hpp"

namespace hvn {

inline constexpr std::uint32_t mcuboot_magic = 0x96F3B83D;
inline constexpr std::uint16_t tlv_protected_magic = 0x6908;
inline constexpr std::uint16_t tlv_unprotected_magic = 0x6907;
inline constexpr std::uint16_t tlv_key_hash = 0x01;
inline constexpr std::uint16_t tlv_sha256 = 0x10;
inline constexpr std::size_t min_image_bytes = 32;
inline constexpr std::size_t max_image_bytes = 204'800;
inline constexpr std::uint8_t no_signing_key = 255;

// SHA-256 digests (64 lower-case hex digits) of the "dev", "hvn-1" and "hvn-2" signing keys.
using FirmwareKeyHashes = std::array<std::string, 3>;
FirmwareKeyHashes built_in_firmware_key_hashes();

struct ImageInfo {
    std::string version;
    std::uint32_t build_num = 0;
    std::optional<std::string> build_id;
    std::uint64_t size = 0;
    std::string sha256;
    std::uint8_t key_index = no_signing_key; // 0 dev, 1 hvn-1, 2 hvn-2, 255 none
    bool operator==(const ImageInfo&) const = default;
    json to_json() const;
};

// "dev", "hvn-1", "hvn-2", or none for 255.
std::optional<std::string> image_signing_key_name(std::uint8_t key_index);

Result<ImageInfo> inspect_image(std::string_view bytes, const FirmwareKeyHashes& key_hashes);

} // namespace hvn
