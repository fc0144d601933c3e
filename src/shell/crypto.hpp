#pragma once
// Cryptographic and encoding primitives on libsodium: strict Ed25519 verification, SHA-256,
// BLAKE2b-512, standard base64 with padding, and lower-case hex.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hvn::crypto {

using PublicKey = std::array<unsigned char, 32>;
using Signature = std::array<unsigned char, 64>;
using Sha256 = std::array<unsigned char, 32>;
using Blake2b512 = std::array<unsigned char, 64>;

// Whether 32 bytes are the canonical encoding of a curve point of the prime-order subgroup that
// is not of small order: the only keys a strict verifier can ever accept.
bool is_valid_public_key(const PublicKey& key);

// RFC 8032 verification in the strict form: canonical s below the group order, R and the key
// not of small order, and the recomputed R equal to the signature's R.
bool ed25519_verify_strict(const Signature& signature, std::string_view message,
                           const PublicKey& key);

Sha256 sha256(std::string_view bytes);
// The digest as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);
Blake2b512 blake2b_512(std::string_view bytes);

// Two lower-case hex digits a byte.
std::string hex_lower(std::string_view bytes);
template <std::size_t N> std::string hex_lower(const std::array<unsigned char, N>& bytes) {
    return hex_lower(std::string_view(reinterpret_cast<const char*>(bytes.data()), N));
}
// Hex in either case, an even number of digits; none for anything else.
std::optional<std::string> hex_decode(std::string_view text);

// Standard alphabet ("+" and "/"), "=" padding required. Whitespace, a missing or surplus "=",
// characters outside the alphabet and non-zero trailing bits are errors.
std::optional<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

} // namespace hvn::crypto
