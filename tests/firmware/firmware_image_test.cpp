/*
 * Checks what inspect_image reports for a good firmware image and the exact text of its refusals.
 * Images come from fake::build_image, driven by an ImageLayout that the tests adjust; other broken
 * inputs are made by patching bytes of a finished image or by joining a bare header from the
 * helpers here. All of them go through inspect, which supplies the test key hashes. The patches
 * use fixed offsets (8 for the header size, 10 for the protected size, 4128 for the first TLV
 * area), so they depend on the default layout having a 4096-byte body and no protected area.
 */
#include <gtest/gtest.h>

#include "firmware/firmware_image.hpp"
#include "mcuboot_builder.hpp"
#include "shell/crypto.hpp"

namespace hvn {
namespace {

using fake::ImageLayout;

// The braces pick the string constructor that takes a list of characters, so zero bytes are kept:
// 4 becomes the bytes 04 00, low byte first.
std::string le16(std::uint16_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
// The low half goes first, so 0x00010002 becomes 02 00 01 00.
std::string le32(std::uint32_t v) {
    return le16(v & 0xFFFF) + le16(static_cast<std::uint16_t>(v >> 16));
}

// A header of 32 bytes followed by `rest`.
std::string header(std::uint16_t header_size, std::uint16_t protected_size,
                   std::uint32_t image_size) {
    // The fields add up to 32 bytes whatever header_size says: header size at offset 8, protected
    // size at 10, image size at 12 and the version (1.4.2, build 9) at 20 to 27.
    std::string h = le32(mcuboot_magic) + le32(0) + le16(header_size) + le16(protected_size) +
                    le32(image_size) + le32(0) + std::string("\x01\x04", 2) + le16(2) + le32(9) +
                    le32(0);
    return h;
}

Result<ImageInfo> inspect(const std::string& bytes) {
    return inspect_image(bytes, fake::test_key_hashes());
}

TEST(FirmwareImage, AGoodImageGivesItsFacts) {
    ImageLayout layout;
    layout.major = 1;
    layout.minor = 4;
    // 300 needs two bytes, so a reader that took only the low one would report revision 44.
    layout.revision = 300;
    layout.build_num = 4242;
    layout.build_id = "b1d2c3";
    layout.key_index = 2;
    const std::string image = fake::build_image(layout);
    auto info = inspect(image);
    // The streamed text is evaluated only when the assertion fails, so error() isn't called on a
    // good result.
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(info->version, "1.4.300");
    EXPECT_EQ(info->build_num, 4242u);
    EXPECT_EQ(info->build_id, "b1d2c3"); // found with byte 4 = 300 % 256
    EXPECT_EQ(info->size, image.size());
    EXPECT_EQ(info->sha256, crypto::sha256_hex(image));
    EXPECT_EQ(info->key_index, 2);
    // Comparing the dumped text pins the order of the keys as well as their values.
    EXPECT_EQ(info->to_json().dump(),
              R"({"version":"1.4.300","buildNum":4242,"buildId":"b1d2c3","size":)" +
                  std::to_string(image.size()) + R"(,"sha256":")" + crypto::sha256_hex(image) +
                  R"(","signingKey":"hvn-2"})");
}

TEST(FirmwareImage, SigningKeyFromTheUnprotectedKeyHashOnly) {
    struct Case {
        std::optional<int> key;
        std::vector<fake::Tlv> protected_tlvs;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {0, {}, "dev"},
        {1, {}, "hvn-1"},
        {std::nullopt, {}, std::nullopt}, // no key hash
        {std::nullopt,
         {{tlv_key_hash, fake::test_key_hash(1)}},
         std::nullopt}, // protected: ignored
    };
    for (const auto& c : cases) {
        ImageLayout layout;
        layout.key_index = c.key;
        layout.extra_protected = c.protected_tlvs;
        auto info = inspect(fake::build_image(layout));
        ASSERT_TRUE(info.ok()) << info.error();
        EXPECT_EQ(info->to_json()["signingKey"], json_or_null(c.expected));
    }
    // A key hash that matches none of the three, or has another length, passes without a key.
    for (const std::string& hash :
         {std::string(32, '\x55'), fake::test_key_hash(1).substr(0, 31)}) {
        ImageLayout layout;
        layout.key_index = std::nullopt;
        // The 31-byte case is the start of key 1's real hash, so comparing only a prefix would
        // wrongly name that key.
        layout.extra_unprotected = {{tlv_key_hash, hash}};
        auto info = inspect(fake::build_image(layout));
        ASSERT_TRUE(info.ok()) << info.error();
        EXPECT_EQ(info->key_index, no_signing_key);
    }
    // The first key hash of the area counts.
    ImageLayout two;
    two.key_index = 0;
    two.extra_unprotected = {{tlv_key_hash, fake::test_key_hash(2)}};
    EXPECT_EQ(inspect(fake::build_image(two))->key_index, 0);
}

TEST(FirmwareImage, BuildIdScanRules) {
    ImageLayout none;
    none.build_id = std::nullopt;
    EXPECT_EQ(inspect(fake::build_image(none))->build_id, std::nullopt);

    ImageLayout eight;
    // Eight characters fill the id field completely, leaving no zero byte to end it.
    eight.build_id = "ABCDEFGH";
    EXPECT_EQ(inspect(fake::build_image(eight))->build_id, "ABCDEFGH");

    // Records that break a rule are skipped and the scan goes on one byte later.
    const std::string good_record("\x07\x01\x01\x04\x02\x00\x00\x00"
                                  "abc\x00\x00\x00\x00\x00",
                                  16);
    // A nonzero byte after the id's first zero spoils the padding.
    const std::string late_byte("\x07\x01\x01\x04\x02\x00\x00\x00"
                                "xyz\x00\x00\x01\x00\x00",
                                16);
    const std::string empty_id("\x07\x01\x01\x04\x02\x00\x00\x00"
                               "\x00qq\x00\x00\x00\x00\x00",
                               16);
    // Minor version 5 here differs from the 4 in the image's header.
    const std::string other_version("\x07\x01\x01\x05\x02\x00\x00\x00"
                                    "old\x00\x00\x00\x00\x00",
                                    16);
    const std::string space_char("\x07\x01\x01\x04\x02\x00\x00\x00"
                                 "a c\x00\x00\x00\x00\x00",
                                 16);
    const std::string zero_flag("\x07\x00\x01\x04\x02\x00\x00\x00"
                                "zzz\x00\x00\x00\x00\x00",
                                16);
    for (const auto& skipped : {late_byte, empty_id, other_version, space_char, zero_flag}) {
        ImageLayout s;
        // The skipped record starts at body offset 7 and the good one at 7 + 16 + 3 = 26. A scan
        // that jumped 16 bytes after a bad record, or moved in steps of four, would miss it.
        s.body = std::string(7, '\x01') + skipped + std::string(3, '\x02') + good_record;
        auto info = inspect(fake::build_image(s));
        ASSERT_TRUE(info.ok()) << info.error();
        EXPECT_EQ(info->build_id, "abc");
    }
    ImageLayout tiny;
    // One byte less than a record needs, so the scan must stop without reading beyond the body.
    tiny.body_size = 15;
    tiny.build_id = std::nullopt;
    EXPECT_EQ(inspect(fake::build_image(tiny))->build_id, std::nullopt); // body under 16 bytes
}

TEST(FirmwareImage, EveryRefusalHasItsText) {
    const std::string good = fake::build_image({});
    // The 32-byte header plus the default body gives 4128, the offset quoted in the "No TLV area"
    // text below.
    const std::size_t body_end = 32 + 4096;

    std::string bad_magic = good;
    bad_magic[0] = 0;
    std::string small_header = good;
    small_header[8] = 31;
    std::string cut = good.substr(0, 2000);
    std::string wrong_area = good;
    wrong_area[body_end] = 0x01;
    wrong_area[body_end + 1] = 0x02;
    std::string area_cut = good;
    // An area starts with a two-byte magic and a two-byte total length. Length 0xFFFF reaches far
    // beyond the end of the file.
    area_cut[body_end + 2] = static_cast<char>(0xFF);
    area_cut[body_end + 3] = static_cast<char>(0xFF);
    std::string area_short = good;
    // The length counts the area's own four-byte header, so 3 is impossible while 4 means an empty
    // area.
    area_short[body_end + 2] = 3;
    area_short[body_end + 3] = 0;

    ImageLayout no_sha;
    no_sha.sha_record = false;
    no_sha.key_index = std::nullopt;
    ImageLayout bad_sha_len;
    // The normal record is left out so that the 31-byte one is the only digest in the image.
    bad_sha_len.sha_record = false;
    bad_sha_len.extra_unprotected = {{tlv_sha256, std::string(31, 'x')}};
    ImageLayout damaged;
    damaged.corrupt_digest = true;
    // The protected record is the one compared, even when the unprotected one is right.
    ImageLayout protected_wins;
    protected_wins.protected_sha = std::string(32, '\x11');
    // 2 bytes after the last entry cannot hold another entry's header.
    ImageLayout runs_past;
    runs_past.extra_unprotected = {{0x7777, ""}};
    std::string past = fake::build_image(runs_past);
    past.resize(past.size() - 2);
    const std::size_t area_start = body_end;
    const std::uint16_t area_len = static_cast<std::uint16_t>(past.size() - area_start);
    // The area's length is rewritten to match the shortened file; otherwise the image would be
    // refused as cut off before its entries are read.
    past[area_start + 2] = static_cast<char>(area_len & 0xFF);
    past[area_start + 3] = static_cast<char>(area_len >> 8);

    std::string mismatch = fake::build_image([] {
        ImageLayout s;
        s.extra_protected = {{0x50, "abcd"}};
        return s;
    }());
    // Only the header's figure grows by 4; the protected area keeps its own length.
    mismatch[10] = static_cast<char>(mismatch[10] + 4);

    // The order of the checks matters here: the two all-zero inputs have no valid magic either,
    // yet must be refused for their size.
    const std::pair<std::string, std::string> cases[] = {
        {std::string(204'801, '\0'),
         "The file is 204801 bytes; a pedal image is at most 204800 bytes"},
        {std::string(31, '\0'), "The file is too short to be a firmware image"},
        {bad_magic, "Not a pedal firmware image (no MCUboot header)"},
        {small_header, "Invalid MCUboot header size 31"},
        {cut, "The image is cut off"},
        {header(32, 0, 0), "The image is cut off before its TLV area"},
        {wrong_area, "No TLV area at offset 4128 (magic 0x0201)"},
        {area_cut, "The image's TLV area is cut off"},
        {area_short, "The image's TLV area is cut off"},
        {header(32, 0, 0) + le16(tlv_unprotected_magic) + le16(4), "The image has no SHA-256 TLV"},
        {fake::build_image(no_sha), "The image has no SHA-256 TLV"},
        {fake::build_image(bad_sha_len), "The SHA-256 TLV is 31 bytes"},
        {fake::build_image(damaged), "The image is damaged: its SHA-256 doesn't match"},
        {fake::build_image(protected_wins), "The image is damaged: its SHA-256 doesn't match"},
        {past, "A TLV runs past the end of the TLV area"},
        {mismatch, "The protected TLV area doesn't match the header"},
    };
    for (const auto& [bytes, text] : cases) {
        auto r = inspect(bytes);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error(), text);
    }
}

TEST(FirmwareImage, SizeBoundsAndTrailingBytes) {
    ImageLayout layout;
    const std::string base = fake::build_image(layout);
    // Pads the file to exactly the largest size allowed, one byte below the refused 204801.
    layout.trailing = std::string(204'800 - base.size(), '\xAA');
    const std::string full = fake::build_image(layout);
    ASSERT_EQ(full.size(), 204'800u);
    auto info = inspect(full);
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(info->size, 204'800u);
    EXPECT_EQ(info->sha256, crypto::sha256_hex(full)); // trailing bytes count in the digest
    EXPECT_NE(info->sha256, crypto::sha256_hex(base));

    // The protected-area length in the header must equal the area's own.
    ImageLayout with_protected;
    with_protected.extra_protected = {{0x50, "abcd"}};
    std::string image = fake::build_image(with_protected);
    // Accepting the unpatched image first shows that the refusal below comes from the changed
    // header byte alone.
    ASSERT_TRUE(inspect(image).ok());
    image[10] = static_cast<char>(image[10] - 4);
    // The header's shorter size moves the unprotected area's expected start too, but the
    // protected area is read first and its length decides.
    EXPECT_EQ(inspect(image).error(), "The protected TLV area doesn't match the header");
}

} // namespace
} // namespace hvn
