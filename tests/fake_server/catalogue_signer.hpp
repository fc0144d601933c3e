#pragma once
// Signs firmware catalogues with a fixed test key that only tests trust.
#include <string>
#include <string_view>

#include "releases/firmware_catalogue.hpp"
#include "shell/json.hpp"

namespace hvn::fake {

inline constexpr const char* test_catalogue_key_id = "catalogue-1";
inline constexpr const char* test_signing_tag = "hvn-firmware-catalogue-v1\n";

crypto::PublicKey test_catalogue_public_key();
// The trust the tests give the application: the test key under "catalogue-1", the shipped tag.
CatalogueTrust test_catalogue_trust();

// The 64-byte Ed25519 signature of `message` with the test key.
std::string sign(std::string_view message);

// {"keyId", "payload", "signature"} over `tag` + `payload`.
json envelope(std::string_view payload, std::string_view key_id = test_catalogue_key_id,
              std::string_view tag = test_signing_tag);

} // namespace hvn::fake
