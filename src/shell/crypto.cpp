#include "crypto.hpp"

#include <sodium.h>

#include <cstdlib>
#include <mutex>

namespace hvn::crypto {

namespace {

void ensure_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0)
            std::abort(); // no usable random source: nothing can be verified safely
    });
}

const unsigned char* bytes_of(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

} // namespace

bool is_valid_public_key(const PublicKey& key) {
    ensure_init();
    return crypto_core_ed25519_is_valid_point(key.data()) == 1;
}

bool ed25519_verify_strict(const Signature& signature, std::string_view message,
                           const PublicKey& key) {
    ensure_init();
    // libsodium 1.0.18 built without ED25519_COMPAT checks the canonical s, small-order R and key
    // and a canonical key before the group equation.
    return crypto_sign_verify_detached(signature.data(), bytes_of(message), message.size(),
                                       key.data()) == 0;
}

Sha256 sha256(std::string_view bytes) {
    ensure_init();
    Sha256 out{};
    crypto_hash_sha256(out.data(), bytes_of(bytes), bytes.size());
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    return hex_lower(sha256(bytes));
}

Blake2b512 blake2b_512(std::string_view bytes) {
    ensure_init();
    Blake2b512 out{};
    crypto_generichash(out.data(), out.size(), bytes_of(bytes), bytes.size(), nullptr, 0);
    return out;
}

std::string hex_lower(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0x0f];
    }
    return out;
}

std::optional<std::string> hex_decode(std::string_view text) {
    if (text.size() % 2 != 0)
        return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]);
        const int lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>((hi << 4) | lo);
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    ensure_init();
    // The padded form is always a whole number of 4-character groups; libsodium checks the
    // alphabet, the padding and the trailing bits, and refuses leftovers when no end pointer is
    // asked for.
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out(text.size() / 4 * 3, '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

std::string base64_encode(std::string_view bytes) {
    ensure_init();
    const std::size_t n = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string out(n, '\0');
    sodium_bin2base64(out.data(), n, bytes_of(bytes), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(n - 1); // the terminating zero
    return out;
}

} // namespace hvn::crypto
