// The feature reports as bytes: every encoder and decoder against byte tables.
#include <gtest/gtest.h>

#include "pedal/calibration.hpp"
#include "pedal/curve_calibration.hpp"
#include "pedal/preset.hpp"
#include "pedal/protocol.hpp"
#include "pedal_sim/pedal_fixture.hpp"

namespace hvn {
namespace {

using test::bytes_of;
using test::hex_of;
using test::report_of;
using Bytes = std::vector<std::uint8_t>;

// Checks the report encoders against hex text and the decoders against hand-written bytes, without
// a connected pedal. Encoders take values and return a report or an error text. Most decoders take
// a buffer and the number of bytes read, and that number, not the buffer's size, decides whether a
// report is too short. buffer_of therefore places a report at the start of a zero-filled buffer of
// read_buffer_size, which the report must not exceed. Several tests show decoders passing on
// values that the matching encoder refuses.
Bytes buffer_of(const Bytes& report) {
    Bytes b(read_buffer_size, 0);
    std::copy(report.begin(), report.end(), b.begin());
    return b;
}

TEST(ProtocolBytes, LittleEndianReaders) {
    // The same four FF bytes at offset 2 read as 4294967295 unsigned and -1 signed. At offset 6,
    // 00 01 00 00 gives 256.
    const Bytes b = bytes_of("34 12 FF FF FF FF 00 01 00 00");
    EXPECT_EQ(read_u16_le(b, 0), 0x1234);
    EXPECT_EQ(read_u32_le(b, 2), 0xFFFFFFFFu);
    EXPECT_EQ(read_i32_le(b, 2), -1);
    EXPECT_EQ(read_u32_le(b, 6), 256u);
    Bytes out(6, 0);
    write_u16_le(out, 0, 0xBEEF);
    write_u32_le(out, 2, 0x01020304);
    EXPECT_EQ(hex_of(out), "efbe04030201");
}

TEST(ProtocolBytes, SlotCheck) {
    // An empty text marks a slot that must be accepted. The rows sit on both sides of the limits 1
    // and 10, and 255 is the largest value the argument type holds.
    const std::pair<int, const char*> cases[] = {{0, "Invalid slot 0 (expected 1-10)"},
                                                 {1, ""},
                                                 {10, ""},
                                                 {11, "Invalid slot 11 (expected 1-10)"},
                                                 {255, "Invalid slot 255 (expected 1-10)"}};
    for (const auto& [slot, text] : cases) {
        auto r = check_slot(static_cast<std::uint8_t>(slot));
        if (*text == '\0') {
            ASSERT_TRUE(r.ok()) << slot;
            EXPECT_EQ(*r, slot);
        } else {
            ASSERT_FALSE(r.ok()) << slot;
            EXPECT_EQ(r.error(), text);
        }
    }
}

TEST(ProtocolCalibration, EncodesTheReportLayout) {
    // The leading 0 is the struct's own report id, which the encoder does not send: the first byte
    // is 0x20 plus the slot, so slot 3 gives 0x23. Three offsets and then three scales follow, 4
    // bytes each, which makes 1 + 6 * 4 = 25 bytes.
    CalibrationConfig c{0, 256, -2, 0, 1, 2, 0x01020304};
    auto r = encode_calibration_report(3, c);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(hex_of(*r), "23"
                          "00010000"
                          "feffffff"
                          "00000000"
                          "01000000"
                          "02000000"
                          "04030201");
    EXPECT_EQ(r->size(), 25u);
    EXPECT_EQ((*encode_calibration_report(10, c))[0], 0x2A);

    // In the first row ch2 is also 0, yet the error names ch1, so the first bad channel is
    // reported. The lowest 32-bit value is written as a subtraction because 2147483648 does not
    // fit an int literal.
    const std::tuple<std::int32_t, std::int32_t, std::int32_t, const char*> bad[] = {
        {-5, 0, 1, "Calibration scale -5 for ch1 (clutch) must be above 0"},
        {1, 0, 1, "Calibration scale 0 for ch2 (brake) must be above 0"},
        {1, 1, -2147483647 - 1, "Calibration scale -2147483648 for ch3 (throttle) must be above 0"},
    };
    for (const auto& [s1, s2, s3, text] : bad) {
        auto e = encode_calibration_report(1, CalibrationConfig{0, 0, 0, 0, s1, s2, s3});
        ASSERT_FALSE(e.ok());
        EXPECT_EQ(e.error(), text);
    }
}

TEST(ProtocolCalibration, DecodesWhatCameBack) {
    // Neither the id 0x77 nor the scale -1 is refused: the decoder reports what the device sent.
    // 30 bytes read is more than needed, while 24 is one short of a full report.
    Bytes b = buffer_of(bytes_of("77 00010000 00000000 00000080 FFFFFFFF 01000000 02000000"));
    auto c = decode_calibration_report(b, 30);
    ASSERT_TRUE(c.ok()) << c.error();
    EXPECT_EQ(c->to_json().dump(),
              R"({"report_id":119,"ch1_offset":256,"ch2_offset":0,"ch3_offset":-2147483648,)"
              R"("ch1_scale":-1,"ch2_scale":1,"ch3_scale":2})");
    auto short_read = decode_calibration_report(b, 24);
    ASSERT_FALSE(short_read.ok());
    EXPECT_EQ(short_read.error(), "Expected at least 25 bytes, got 24");
}

TEST(ProtocolCurve, EncodesTheReportLayout) {
    std::vector<std::uint16_t> a(17), b(17), c(17);
    // Each array has its own high byte, so a block in the wrong place or a swapped byte pair would
    // show.
    for (std::size_t i = 0; i < 17; ++i) {
        a[i] = static_cast<std::uint16_t>(0x0100 + i);
        b[i] = static_cast<std::uint16_t>(0x0200 + i);
        c[i] = static_cast<std::uint16_t>(0x0300 + i);
    }
    auto r = encode_curve_report(3, a, b, c);
    ASSERT_TRUE(r.ok()) << r.error();
    // Two leading bytes and three blocks of 17 two-byte points make 104. The blocks start at 2, 36
    // and 70, so the last clutch point sits at 70 + 32 = 102.
    ASSERT_EQ(r->size(), 104u);
    EXPECT_EQ((*r)[0], 0x13);
    EXPECT_EQ((*r)[1], 0x00);
    EXPECT_EQ((*r)[2], 0x00); // accelerator point 0, low byte first
    EXPECT_EQ((*r)[3], 0x01);
    EXPECT_EQ((*r)[36], 0x00); // brake point 0
    EXPECT_EQ((*r)[37], 0x02);
    EXPECT_EQ((*r)[102], 0x10); // clutch point 16
    EXPECT_EQ((*r)[103], 0x03);

    auto decoded = decode_curve_report(buffer_of(*r), 104);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->report_id, 0x13);
    EXPECT_EQ(decoded->accelerator, a);
    EXPECT_EQ(decoded->brake, b);
    EXPECT_EQ(decoded->clutch, c);
    // Alphabetical order would put "accelerator" first, so this pins the order in which the keys
    // were added.
    EXPECT_EQ(decoded->to_json().begin().key(), "report_id");

    // One channel with 16 points is enough for the encoder to refuse the whole curve.
    b.pop_back();
    auto wrong = encode_curve_report(3, a, b, c);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error(), "Invalid curve length. All channels must have exactly 17 points");
    auto short_read = decode_curve_report(buffer_of(*r), 103);
    ASSERT_FALSE(short_read.ok());
    EXPECT_EQ(short_read.error(), "Incomplete read: 103 bytes");
}

TEST(ProtocolPresetName, CutsWithoutSplittingCharacters) {
    const std::string two_byte = "\xC3\xA9"; // é
    std::string eight;
    for (int i = 0; i < 8; ++i)
        eight += two_byte;
    // A name keeps at most 15 bytes, and a UTF-8 character that would cross that limit is dropped
    // whole. The eight two-byte characters take 16 bytes, so seven remain, 14 bytes. A three-byte
    // character after 14 letters goes entirely. The last row needs an explicit length, because a C
    // string would end at its zero byte.
    const std::pair<std::string, std::string> cases[] = {
        {"ABCDEFGHIJKLMNOPQRSTUV", "ABCDEFGHIJKLMNO"},    {"ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO"},
        {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNO"},          {eight, eight.substr(0, 14)},
        {"ABCDEFGHIJKLMN\xE2\x82\xAC", "ABCDEFGHIJKLMN"}, {"", ""},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& [name, cut] : cases)
        EXPECT_EQ(cut_preset_name(name), cut) << name;

    // The report is 17 bytes: 0x30 plus the slot, then a 16-byte field padded with zeros.
    EXPECT_EQ(hex_of(encode_preset_name_report(5, "Track day")), "35"
                                                                 "547261636b20646179"
                                                                 "00000000000000");
    // The cut to 15 bytes leaves the field's last byte as a zero terminator.
    EXPECT_EQ(encode_preset_name_report(5, "ABCDEFGHIJKLMNOPQRSTUV")[16], 0);
    EXPECT_EQ(hex_of(encode_preset_name_report(1, "")), "31" + std::string(32, '0'));
}

TEST(ProtocolPresetName, DecodesTheNameField) {
    // Outer spaces are trimmed, a zero byte ends the name, and a byte that is not valid UTF-8
    // becomes U+FFFD. A field without a zero is used in full, all 16 bytes. The "B" is a separate
    // literal because it would otherwise be read as part of the hex escape before it.
    const std::pair<Bytes, std::string> cases[] = {
        {report_of(0x31, 17, bytes_of("20 20 4E 61 6D 65 20")), "Name"},
        {report_of(0x31, 17, bytes_of("41 00 42")), "A"},
        {report_of(0x31, 17, bytes_of("41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50")),
         "ABCDEFGHIJKLMNOP"},
        {report_of(0x31, 17, bytes_of("41 FF 42")), "A\xEF\xBF\xBD"
                                                    "B"},
        {report_of(0x31, 17), ""},
    };
    for (const auto& [report, name] : cases) {
        Bytes b = buffer_of(report);
        // With the 16-letter name no zero stops the decoder, so a read past the field would add
        // this Z.
        b[17] = 'Z'; // beyond the field
        EXPECT_EQ(decode_preset_name(b), name);
    }
}

TEST(ProtocolBrakeZero, EncodesAndDecodes) {
    // The value is sent as four bytes, low byte first, but the encoder refuses more than 24 bits:
    // 16777215 passes and 16777216 does not.
    EXPECT_EQ(hex_of(*encode_brake_zero_report(16777215)), "05ffffff00");
    EXPECT_EQ(hex_of(*encode_brake_zero_report(0)), "0500000000");
    auto big = encode_brake_zero_report(16777216);
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error(), "Brake zero 16777216 is not a 24-bit ADC value");

    // The decoder has no 24-bit limit, so 16777216 comes back as sent. A sixth byte is ignored.
    EXPECT_EQ(*decode_brake_zero_report(buffer_of(bytes_of("05 00 00 00 01")), 5), 16777216u);
    EXPECT_EQ(*decode_brake_zero_report(buffer_of(bytes_of("05 01 02 03 04 FF")), 6), 0x04030201u);
    // A report of 4 bytes and one with another id give the same "not supported" error.
    for (const auto& [hex, n] : {std::pair{"05 01 02 03", 4}, std::pair{"06 01 02 03 04", 5}}) {
        auto r = decode_brake_zero_report(buffer_of(bytes_of(hex)), n);
        ASSERT_FALSE(r.ok()) << hex;
        EXPECT_EQ(r.error(), "Brake zero not supported by this pedal's firmware");
    }
}

// The table id is the struct's fourth field but the last argument here, so that most cases can
// leave it at 0.
BrakeLinearization table(bool on, std::int32_t start, std::uint32_t step,
                         std::vector<std::uint16_t> points, std::uint32_t id = 0) {
    return BrakeLinearization{on, start, step, id, std::move(points)};
}

TEST(ProtocolBrakeLinearization, EncodesTheReportLayout) {
    std::vector<std::uint16_t> points(65);
    for (std::size_t i = 0; i < 65; ++i)
        points[i] = static_cast<std::uint16_t>(100 * i);
    // The header is 17 bytes: id, enabled flag, point count (0x41 is 65), two zero bytes, then
    // start, step and table id at 5, 9 and 13. 65 points of two bytes bring it to 147.
    auto r = encode_brake_linearization_report(table(true, 0, 1, points, 0x01020304));
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->size(), 147u);
    EXPECT_EQ(hex_of(Bytes(r->begin(), r->begin() + 21)), "06014100"
                                                          "00"
                                                          "00000000"
                                                          "01000000"
                                                          "04030201"
                                                          "0000"
                                                          "6400");
    // Point 64 is 6400 and starts at 17 + 2 * 64 = 145.
    EXPECT_EQ((*r)[145], 6400 & 0xFF);
    EXPECT_EQ((*r)[146], 6400 >> 8);

    // A disabled table may be empty and have step 0. The report keeps its full length, with the
    // 130 point bytes zero.
    auto off = encode_brake_linearization_report(table(false, -5, 0, {}));
    ASSERT_TRUE(off.ok());
    EXPECT_EQ(hex_of(Bytes(off->begin(), off->begin() + 17)), "060000"
                                                              "0000"
                                                              "fbffffff"
                                                              "00000000"
                                                              "00000000");
    EXPECT_EQ(std::count(off->begin() + 17, off->end(), 0), 130);

    // These two sit on the limits: start at plus or minus 16777215, the largest step, only two
    // points, and equal neighbours, which count as non-decreasing.
    EXPECT_TRUE(encode_brake_linearization_report(table(true, -16777215, 16777215, {7, 7})).ok());
    EXPECT_TRUE(encode_brake_linearization_report(table(true, 16777215, 1, {0, 1})).ok());
}

TEST(ProtocolBrakeLinearization, RefusesTablesOfTheWrongShape) {
    const char* invalid =
        "Invalid brake linearization: needs 2-65 non-decreasing points and a step";
    // The limit of 65 points holds even for a disabled table, and is checked ahead of the step.
    // The other rows are enabled, and each breaks one rule by the smallest amount, such as 100
    // followed by 99.
    const std::pair<BrakeLinearization, std::string> cases[] = {
        {table(true, 0, 1, std::vector<std::uint16_t>(66, 1)), "At most 65 points, got 66"},
        {table(false, 0, 0, std::vector<std::uint16_t>(66, 1)), "At most 65 points, got 66"},
        {table(true, 0, 1, {5}), invalid},
        {table(true, 0, 0, {1, 2}), invalid},
        {table(true, 0, 16777216, {1, 2}), invalid},
        {table(true, -16777216, 1, {1, 2}), invalid},
        {table(true, 16777216, 1, {1, 2}), invalid},
        {table(true, 0, 1, {100, 99}), invalid},
    };
    for (const auto& [t, text] : cases) {
        auto r = encode_brake_linearization_report(t);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error(), text);
    }
}

TEST(ProtocolBrakeLinearization, DecodesWhatCameBack) {
    // AA BB fill the two bytes that the encoder leaves zero, and they do not affect the result.
    // The table id 2B 1A 00 00 is 0x1A2B, or 6699.
    Bytes r =
        report_of(0x06, 147, bytes_of("07 03 AA BB FFFFFFFF 10000000 2B1A0000 0100 0200 0300"));
    EXPECT_EQ(decode_brake_linearization_report(r).to_json().dump(),
              R"({"enabled":true,"startCounts":-1,"stepCounts":16,"tableId":6699,)"
              R"("footCenti":[1,2,3]})");
    // A count byte of 200 is capped at 65, the number of points the report has room for.
    r[2] = 200;
    EXPECT_EQ(decode_brake_linearization_report(r).foot_centi.size(), 65u);
    // Enabled with no points is returned as it stands, although the encoder would refuse such a
    // table.
    r[1] = 1;
    r[2] = 0;
    auto empty = decode_brake_linearization_report(r);
    EXPECT_TRUE(empty.enabled);
    EXPECT_TRUE(empty.foot_centi.empty());
}

InputResponse response(std::uint8_t preset, std::uint8_t order, std::uint16_t fs,
                       std::array<std::uint8_t, 3> average) {
    return InputResponse{preset, order, fs, average};
}

TEST(ProtocolInputResponse, EncodesAndChecks) {
    // Presets 1 and 2 are sent without the range checks, so order 0 or FS 300 passes. Preset 255
    // is checked: order 3 accepts FS 2 to 33, order 4 accepts up to 25, and averages run from 1 to
    // 16. FS takes two bytes, low byte first, so 300 becomes 2c 01.
    const std::pair<InputResponse, std::string> accepted[] = {
        {response(1, 0, 0, {0, 0, 0}), "0a010100000000000000"},
        {response(2, 4, 300, {2, 4, 8}), "0a0102042c0102040800"},
        {response(255, 4, 20, {2, 4, 8}), "0a01ff04140002040800"},
        {response(255, 3, 2, {1, 16, 1}), "0a01ff03020001100100"},
        {response(255, 3, 33, {1, 1, 1}), "0a01ff03210001010100"},
        {response(255, 4, 25, {16, 16, 16}), "0a01ff04190010101000"},
    };
    for (const auto& [r, hex] : accepted) {
        auto e = encode_input_response_report(r);
        ASSERT_TRUE(e.ok()) << e.error();
        EXPECT_EQ(hex_of(*e), hex);
    }
    // The rows try unknown presets, orders 2 and 5, FS values just outside the range for their
    // order, and averages of 0 and 17. FS 300 is refused here with preset 255, though preset 2
    // carried it above.
    const InputResponse refused[] = {
        response(3, 4, 10, {4, 4, 4}),      response(254, 4, 10, {4, 4, 4}),
        response(255, 3, 1, {4, 4, 4}),     response(255, 3, 34, {4, 4, 4}),
        response(255, 4, 26, {4, 4, 4}),    response(255, 2, 10, {4, 4, 4}),
        response(255, 5, 10, {4, 4, 4}),    response(255, 4, 300, {2, 4, 8}),
        response(255, 4, 10, {0, 4, 4}),    response(255, 4, 10, {4, 17, 4}),
        response(255, 4, 65535, {4, 4, 0}),
    };
    for (const auto& r : refused) {
        auto e = encode_input_response_report(r);
        ASSERT_FALSE(e.ok()) << r.describe();
        // The expected error is built with describe() itself, so the literal check after the loop
        // is what pins its wording.
        EXPECT_EQ(e.error(), "Invalid input response: " + r.describe());
    }
    EXPECT_EQ(response(3, 4, 10, {4, 4, 4}).describe(), "preset 3, sinc4 FS 10, average [4, 4, 4]");
}

TEST(ProtocolInputResponse, DecodesWhatCameBack) {
    // Preset 7, FS 300 and an average of 0 all come back unchanged, since the encoder's ranges are
    // not applied to what the device reports.
    auto r = decode_input_response_report(buffer_of(bytes_of("0A 01 07 03 2C 01 00 05 10 FF")), 12);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->to_json().dump(),
              R"({"preset":7,"filterOrder":3,"filterFs":300,"average":[0,5,16]})");
    // Each row spoils one condition: byte 1 is 0, only 9 of the 10 bytes were read, or the id is
    // not 0x0A.
    const std::pair<const char*, std::size_t> unsupported[] = {
        {"0A 00 01 03 0A 00 04 04 04 00", 10},
        {"0A 01 01 03 0A 00 04 04 04", 9},
        {"0B 01 01 03 0A 00 04 04 04 00", 10},
    };
    for (const auto& [hex, n] : unsupported) {
        auto e = decode_input_response_report(buffer_of(bytes_of(hex)), n);
        ASSERT_FALSE(e.ok()) << hex;
        EXPECT_EQ(e.error(), "Input response not supported by this pedal's firmware");
    }
}

TEST(ProtocolFirmwareInfo, Decodes) {
    struct Case {
        const char* hex;
        std::size_t n;
        const char* json; // empty: not supported
    } cases[] = {
        {"07 02 02 04 00 01 02 25 62 37 63 34 31 65 30 39", 16,
         R"({"layout":2,"major":2,"minor":4,"patch":0,"minAppMajor":1,"minAppMinor":2,)"
         R"("buildId":"b7c41e09","signingKey":"hvn-2"})"},
        {"07 01 01 00 00 01 00 25 61 62 00 64", 16,
         R"({"layout":1,"major":1,"minor":0,"patch":0,"minAppMajor":1,"minAppMinor":0,)"
         R"("buildId":"ab","signingKey":null})"},
        {"07 03 01 00 00 01 00 0F 00 62", 20,
         R"({"layout":3,"major":1,"minor":0,"patch":0,"minAppMajor":1,"minAppMinor":0,)"
         R"("buildId":"","signingKey":"dev"})"},
        {"07 02 01 00 00 01 00 30 FF", 16,
         R"({"layout":2,"major":1,"minor":0,"patch":0,"minAppMajor":1,"minAppMinor":0,)"
         R"("buildId":"\ufffd","signingKey":"unknown"})"},
        {"07 02 01 00 00 01 00 10 62", 16,
         R"({"layout":2,"major":1,"minor":0,"patch":0,"minAppMajor":1,"minAppMinor":0,)"
         R"("buildId":"b","signingKey":"hvn-1"})"},
        {"07 00 01 00 00 01 00 10 62", 16, ""},
        {"08 02 01 00 00 01 00 10 62", 16, ""},
        {"07 02 01 00 00 01 00 10 62", 15, ""},
    };
    for (const auto& c : cases) {
        auto r = decode_firmware_info_report(buffer_of(bytes_of(c.hex)), c.n);
        if (*c.json == '\0') {
            ASSERT_FALSE(r.ok()) << c.hex;
            EXPECT_EQ(r.error(), "Firmware info not supported by this pedal's firmware");
        } else {
            ASSERT_TRUE(r.ok()) << c.hex;
            EXPECT_EQ(json::parse(r->to_json().dump()), json::parse(c.json)) << c.hex;
            EXPECT_EQ(r->to_json().dump(), json::parse(c.json).dump()) << "key order";
        }
    }
}

TEST(ProtocolIdentity, UidAndReadingReference) {
    // The report id 04 in front is skipped, twelve bytes are formatted, and the trailing 99 is
    // ignored.
    EXPECT_EQ(format_uid(bytes_of("04 0A 1B 00 FF 01 02 03 04 05 06 07 08 99")),
              "0A:1B:00:FF:01:02:03:04:05:06:07:08");

    Bytes diag = report_of(0x08, 256);
    diag[1] = 4;
    // The offsets are written as unsigned words but decoded as signed, so 0x80000000 must come
    // back as -2147483648.
    write_u32_le(diag, 228, static_cast<std::uint32_t>(-7));
    write_u32_le(diag, 232, 0x80000000u);
    write_u32_le(diag, 236, 12);
    diag[240] = 9;
    // The result has two levels: the report may be refused, or accepted without a reading
    // reference. The reference needs 244 bytes, so 243 still succeeds but holds no value.
    EXPECT_EQ((*decode_diagnostics_report(diag, 244))->to_json().dump(),
              R"({"offsets":[-7,-2147483648,12],"state":9})");
    EXPECT_FALSE(decode_diagnostics_report(diag, 243)->has_value());
    // Layout 3 is accepted even though it has no reference, whatever the length.
    diag[1] = 3;
    EXPECT_FALSE(decode_diagnostics_report(diag, 256)->has_value());
    // Here the report itself is refused, because of layout 0, too few bytes or a wrong id. Both
    // header bytes are set again on each pass, so no row inherits the one before.
    for (auto [layout, id, n] :
         {std::tuple{0, 0x08, 256}, std::tuple{4, 0x08, 167}, std::tuple{4, 0x09, 256}}) {
        diag[0] = static_cast<std::uint8_t>(id);
        diag[1] = static_cast<std::uint8_t>(layout);
        auto r = decode_diagnostics_report(diag, static_cast<std::size_t>(n));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Input diagnostics not supported by this pedal's firmware");
    }
}

TEST(ProtocolLive, DecodesReadingsAndAxes) {
    const Bytes live = bytes_of("02 56 34 12 FF FF FF 00 00 00");
    // The span's fixed size makes ten bytes a condition of the call, and the decoder returns
    // readings with no error path. A caller therefore has to check the length first.
    const RawReadings raw = decode_live_report(std::span<const std::uint8_t, 10>(live.data(), 10));
    const GamepadAxes axes = decode_input_report(bytes_of("01 34 12 FF FF 00 80"));
    // Raw readings are three bytes, low byte first, so 56 34 12 is 0x123456, or 1193046. Axes are
    // two bytes, so 00 80 is 32768.
    EXPECT_EQ(live_values_json(raw, axes).dump(),
              R"({"raw":{"ch1":1193046,"ch2":16777215,"ch3":0},)"
              R"("gamepad":{"axis_1":4660,"axis_2":65535,"axis_3":32768}})");
}

} // namespace
} // namespace hvn
