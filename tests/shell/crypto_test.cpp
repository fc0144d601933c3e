/*
 * Pins the crypto helpers to fixed answers: Ed25519 verification, SHA-256 and BLAKE2b digests, hex
 * and Base64 coding, and the bound of the random helper. The signature tests decode one published
 * vector, then alter it to show what the strict check refuses. The decoders are tested mostly on
 * malformed input, which must give an empty result and not partial bytes.
 */
#include <gtest/gtest.h>

#include "shell/crypto.hpp"
#include "shell/random.hpp"

namespace hvn::crypto {
namespace {

// A wrong length is reported but doesn't stop the test, so the copy is capped at N and bytes not
// supplied stay zero.
template <std::size_t N> std::array<unsigned char, N> from_hex(const std::string& hex) {
    auto bytes = hex_decode(hex);
    EXPECT_TRUE(bytes && bytes->size() == N) << hex;
    std::array<unsigned char, N> out{};
    if (bytes)
        std::copy(bytes->begin(), bytes->begin() + std::min(bytes->size(), N), out.begin());
    return out;
}

// The first test vector of RFC 8032 (an empty message).
const char* rfc_public = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
const char* rfc_signature = "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
                            "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";

TEST(Ed25519, AcceptsTheStandardVectorAndRefusesAnyChange) {
    const auto key = from_hex<32>(rfc_public);
    auto sig = from_hex<64>(rfc_signature);
    EXPECT_TRUE(is_valid_public_key(key));
    EXPECT_TRUE(ed25519_verify_strict(sig, "", key));
    EXPECT_FALSE(ed25519_verify_strict(sig, "x", key));
    // Flips one bit in R, the first 32 bytes of the signature; s fills the other 32.
    sig[10] ^= 0x01;
    EXPECT_FALSE(ed25519_verify_strict(sig, "", key));
}

TEST(Ed25519, StrictFormRefusesNonCanonicalScalarAndSmallOrderPoints) {
    const auto key = from_hex<32>(rfc_public);
    auto sig = from_hex<64>(rfc_signature);
    // s + L, the group order: the same point equation, but s is not below L.
    const auto order =
        from_hex<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    // Both numbers are little-endian, so the sum runs upward from byte 0 with a carry. The first
    // step is 0x5f + 0xed = 0x14c: 0x4c is stored and 1 carried. The top bytes, 0x0b and 0x10,
    // leave no carry, so the sum fits in 32 bytes.
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned sum = sig[32 + i] + order[i] + carry;
        sig[32 + i] = static_cast<unsigned char>(sum & 0xFF);
        carry = sum >> 8;
    }
    EXPECT_FALSE(ed25519_verify_strict(sig, "", key));

    // The neutral point as key and as R with s = 0 satisfies the equation for every message;
    // only the small-order rule refuses it.
    PublicKey identity{};
    // A point is encoded as its little-endian y coordinate; the neutral point (0, 1) is therefore
    // a 1 followed by zeros.
    identity[0] = 1;
    Signature trivial{};
    trivial[0] = 1;
    EXPECT_FALSE(is_valid_public_key(identity));
    EXPECT_FALSE(ed25519_verify_strict(trivial, "any message", identity));
}

TEST(Digests, KnownAnswers) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex_lower(blake2b_512("abc")),
              "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
              "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
    // The explicit length is needed because the text starts with a zero byte, where a plain C
    // string would end.
    EXPECT_EQ(hex_lower(std::string_view("\x00\x0f\xa0\xff", 4)), "000fa0ff");
}

TEST(Hex, DecodesEitherCaseAndRefusesTheRest) {
    EXPECT_EQ(*hex_decode("00fFa0"), std::string("\x00\xff\xa0", 3));
    // An odd number of digits can't form whole bytes.
    EXPECT_FALSE(hex_decode("abc"));
    EXPECT_FALSE(hex_decode("zz"));
}

TEST(Base64, PaddingIsRequiredAndEveryStrayCharacterRefused) {
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    };
    // "Zg==" holds 12 bits, of which 8 make "f" and the last 4 must be zero. "h" is one above "g"
    // in the alphabet, so "Zh==" leaves 0001 there and is refused, though it would give the same
    // byte.
    const Case cases[] = {
        {"", std::string()},
        {"Zg==", std::string("f")},
        {"Zm8=", std::string("fo")},
        {"Zm9v", std::string("foo")},
        {"+/+/", std::string("\xfb\xff\xbf", 3)},
        {"Zg=", std::nullopt},   // padding short
        {"Zg", std::nullopt},    // no padding
        {"Zg===", std::nullopt}, // surplus padding
        {"Zm9v====", std::nullopt},
        {"Zh==", std::nullopt},  // non-zero trailing bits
        {"Zm9=", std::nullopt},  // non-zero trailing bits
        {"Zm 9v", std::nullopt}, // white space
        {"Zm9v\n", std::nullopt},
        {" Zm9v", std::nullopt},
        {"Zm-v", std::nullopt}, // the URL alphabet
        {"Zm_v", std::nullopt},
        {"====", std::nullopt},
        {"Z===", std::nullopt},
        {"Zg==Zg==", std::nullopt}, // padding in the middle
    };
    for (const auto& c : cases)
        EXPECT_EQ(base64_decode(c.text), c.bytes) << '"' << c.text << '"';
    // Lengths 0 to 4 cover full groups and both kinds of padding.
    for (const std::string& bytes :
         std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string(100, (char)0xfe)})
        EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
}

TEST(Random, StaysBelowTheBound) {
    for (int i = 0; i < 1000; ++i)
        EXPECT_LT(random_below(100), 100u);
}

} // namespace
} // namespace hvn::crypto
