/*
 * Decides whether a block of bytes is an intact MCUboot image for the pedal, and reads out its
 * version, build id and signing key. inspect_image checks sizes and header first, then walks the
 * TLV areas behind the body, then compares the SHA-256 stored there with one it computes. Only
 * after that does it fill an ImageInfo. The order matters, because each step reads at offsets
 * whose range an earlier step has checked.
 */
#include "firmware/firmware_image.hpp"

#include <fmt/format.h>

#include "pedal/protocol.hpp"
#include "shell/build_config.hpp"
#include "shell/crypto.hpp"

namespace hvn {

namespace {

// Little-endian: the bytes 34 12 give 0x1234. The casts to unsigned char keep bytes from 0x80 up
// from being sign-extended. There is no range check, so the caller must know that at + 1 lies
// inside b.
std::uint16_t u16_at(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      (static_cast<unsigned char>(b[at + 1]) << 8));
}

std::uint32_t u32_at(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(u16_at(b, at)) |
           (static_cast<std::uint32_t>(u16_at(b, at + 2)) << 16);
}

// Both views point into the image bytes and are valid only as long as those are. total includes
// the area's own 4-byte header.
struct TlvArea {
    std::optional<std::string_view> sha256;
    std::optional<std::string_view> key_hash;
    std::size_t total = 0;
};

Result<TlvArea> read_tlv_area(std::string_view b, std::size_t offset, std::uint16_t magic) {
    // The offset is compared first, so the subtraction after it can't wrap around.
    if (offset > b.size() || b.size() - offset < 4)
        return err("The image is cut off before its TLV area");
    const std::uint16_t found = u16_at(b, offset);
    if (found != magic)
        return err(fmt::format("No TLV area at offset {} (magic 0x{:04x})", offset, found));
    const std::size_t total = u16_at(b, offset + 2);
    if (total < 4 || total > b.size() - offset)
        return err("The image's TLV area is cut off");
    TlvArea area;
    area.total = total;
    // An area at offset 100 with a total of 40 ends at 140. Its first TLV starts at 104; 4 bytes
    // of type and length plus a 32-byte hash bring at to 140, and the loop stops.
    const std::size_t end = offset + total;
    std::size_t at = offset + 4;
    while (at < end) {
        if (end - at < 4)
            return err("A TLV runs past the end of the TLV area");
        const std::uint16_t type = u16_at(b, at);
        const std::size_t len = u16_at(b, at + 2);
        // The test above leaves at least 4 bytes, so this subtraction can't go below zero. It also
        // keeps at from passing end.
        if (len > end - at - 4)
            return err("A TLV runs past the end of the TLV area");
        const std::string_view value = b.substr(at + 4, len);
        if (type == tlv_sha256) {
            if (len != 32)
                return err(fmt::format("The SHA-256 TLV is {} bytes", len));
            area.sha256 = value; // the last one counts
        } else if (type == tlv_key_hash && !area.key_hash) {
            area.key_hash = value; // the first one counts
        }
        at += 4 + len;
    }
    return area;
}

// Visible ASCII only; the space, 0x20, is left out.
bool is_build_id_char(unsigned char c) {
    return c >= 0x21 && c <= 0x7E;
}

// A 16-byte record shaped like the pedal's firmware-information report.
std::optional<std::string> build_id_at(std::string_view w, std::uint8_t major, std::uint8_t minor,
                                       std::uint8_t revision_low) {
    // The caller passes exactly 16 bytes. Bytes 5 and 6 are not compared, as they may hold
    // anything.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(w[i]); };
    if (byte(0) != 0x07 || byte(1) == 0 || byte(2) != major || byte(3) != minor ||
        byte(4) != revision_low || byte(7) != 0)
        return std::nullopt;
    std::size_t n = 0;
    while (n < 8 && byte(8 + n) != 0) {
        if (!is_build_id_char(byte(8 + n)))
            return std::nullopt;
        ++n;
    }
    if (n == 0)
        return std::nullopt;
    // After the first zero the rest must be zero too. "ab12" needs four zero bytes behind it,
    // while an id of 8 characters fills the field and needs none.
    for (std::size_t i = 8 + n; i < 16; ++i)
        if (byte(i) != 0)
            return std::nullopt;
    return std::string(w.substr(8, n));
}

} // namespace

// The order is part of the meaning: the position of a hash here becomes key_index, which selects
// the key's name.
FirmwareKeyHashes built_in_firmware_key_hashes() {
    return {build::firmware_key_hashes[0], build::firmware_key_hashes[1],
            build::firmware_key_hashes[2]};
}

std::optional<std::string> image_signing_key_name(std::uint8_t key_index) {
    // The names the pedal gives its signing keys; an index it has no name for names none.
    const std::string name = signing_key_name(key_index);
    if (name == "unknown")
        return std::nullopt;
    return name;
}

json ImageInfo::to_json() const {
    json j = json::object();
    j["version"] = version;
    j["buildNum"] = build_num;
    j["buildId"] = json_or_null(build_id);
    j["size"] = size;
    j["sha256"] = sha256;
    const auto key = image_signing_key_name(key_index);
    j["signingKey"] = json_or_null(key);
    return j;
}

Result<ImageInfo> inspect_image(std::string_view b, const FirmwareKeyHashes& key_hashes) {
    if (b.size() > max_image_bytes)
        return err(fmt::format("The file is {} bytes; a pedal image is at most {} bytes", b.size(),
                               max_image_bytes));
    // min_image_bytes must be at least 16, because the header fields up to byte 15 are read before
    // the next length check. The fields at 20 to 27 are covered by the header size test.
    if (b.size() < min_image_bytes)
        return err("The file is too short to be a firmware image");
    if (u32_at(b, 0) != mcuboot_magic)
        return err("Not a pedal firmware image (no MCUboot header)");
    const std::size_t header_size = u16_at(b, 8);
    const std::size_t protected_size = u16_at(b, 10);
    const std::size_t image_size = u32_at(b, 12);
    if (header_size < 32)
        return err(fmt::format("Invalid MCUboot header size {}", header_size));
    if (header_size + image_size > b.size())
        return err("The image is cut off");
    const std::size_t body_end = header_size + image_size;

    std::optional<TlvArea> protected_area;
    if (protected_size != 0) {
        auto area = read_tlv_area(b, body_end, tlv_protected_magic);
        if (!area)
            return err(std::move(area).error());
        // The offset of the next area and the range to hash both come from the header's size, so
        // the area itself must agree with it.
        if (area->total != protected_size)
            return err("The protected TLV area doesn't match the header");
        protected_area = *area;
    }
    auto unprotected = read_tlv_area(b, body_end + protected_size, tlv_unprotected_magic);
    if (!unprotected)
        return err(std::move(unprotected).error());

    const auto record =
        protected_area && protected_area->sha256 ? protected_area->sha256 : unprotected->sha256;
    if (!record)
        return err("The image has no SHA-256 TLV");
    // Covers header, body and protected area. With a header of 512, a body of 1000 and a protected
    // area of 40 bytes, the first 1552 bytes are hashed. The unprotected area is outside the
    // range.
    const auto digest = crypto::sha256(b.substr(0, body_end + protected_size));
    if (std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()) != *record)
        return err("The image is damaged: its SHA-256 doesn't match");

    ImageInfo info;
    const auto major = static_cast<std::uint8_t>(b[20]);
    const auto minor = static_cast<std::uint8_t>(b[21]);
    const std::uint16_t revision = u16_at(b, 22);
    info.version = fmt::format("{}.{}.{}", major, minor, revision);
    info.build_num = u32_at(b, 24);
    const std::string_view body = b.substr(header_size, image_size);
    // Tries every byte position and takes the first match. The size test comes first because
    // size() - 16 would wrap around for a shorter body. Without a match build_id stays unset and
    // the image is still accepted.
    for (std::size_t at = 0; body.size() >= 16 && at <= body.size() - 16; ++at) {
        // The record holds just the low byte of the revision: for version 1.2.300 it must contain
        // 44.
        if (auto id = build_id_at(body.substr(at, 16), major, minor,
                                  static_cast<std::uint8_t>(revision & 0xFF))) {
            info.build_id = std::move(id);
            break;
        }
    }
    info.size = b.size();
    // This hash covers the whole file, unlike the one checked above. flash_firmware_closure
    // compares it later to see whether the file has changed.
    info.sha256 = crypto::sha256_hex(b);
    if (unprotected->key_hash) {
        // The comparison is on text, so key_hashes must be in lower-case hex. If none matches,
        // key_index keeps its initial value and the image isn't refused here.
        const std::string hash = crypto::hex_lower(*unprotected->key_hash);
        for (std::uint8_t i = 0; i < 3; ++i)
            if (hash == key_hashes[i]) {
                info.key_index = i;
                break;
            }
    }
    return info;
}

} // namespace hvn
