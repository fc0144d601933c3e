/*
 * Signs catalogue payloads with one fixed Ed25519 key pair and wraps them in JSON envelopes. The
 * public half goes into the trust record under the default key id, so envelopes made with the
 * default arguments match it.
 */
#include "catalogue_signer.hpp"

#include "fuzz_seeds.hpp"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace hvn::fake {

namespace {

struct KeyPair {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
};

const KeyPair& test_key() {
    static const KeyPair pair = [] {
        // sodium_init returns 1 when already initialised, so only a negative result is a failure.
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium did not start");
        KeyPair p;
        // The SHA-256 digest gives the 32 bytes a seed needs; changing this text changes the key
        // and every signature.
        const auto seed = crypto::sha256("hvn test catalogue key: trusted by tests only");
        crypto_sign_seed_keypair(p.pk.data(), p.sk.data(), seed.data());
        return p;
    }();
    return pair;
}

} // namespace

crypto::PublicKey test_catalogue_public_key() {
    crypto::PublicKey key{};
    std::copy(test_key().pk.begin(), test_key().pk.end(), key.begin());
    return key;
}

CatalogueTrust test_catalogue_trust() {
    CatalogueTrust trust;
    trust.signing_tag = test_signing_tag;
    trust.keys.push_back({test_catalogue_key_id, test_catalogue_public_key()});
    return trust;
}

std::string sign(std::string_view message) {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         test_key().sk.data());
    return sig;
}

json envelope(std::string_view payload, std::string_view key_id, std::string_view tag) {
    json e = json::object();
    e["keyId"] = std::string(key_id);
    e["payload"] = crypto::base64_encode(payload);
    // The signature covers the tag and raw payload, not the base64 text. The tag is not stored in
    // the envelope, so a verifier must supply the same one.
    e["signature"] = crypto::base64_encode(sign(std::string(tag) + std::string(payload)));
    keep_fuzz_seed("catalogue", payload);
    keep_fuzz_seed("catalogue", e.dump());
    return e;
}

} // namespace hvn::fake
