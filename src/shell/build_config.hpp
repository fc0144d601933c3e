#pragma once
// The values the program is built with. They are defined in one source file generated from the
// build settings when the build is configured (config/build_config.cpp.in), and each executable
// links exactly one such file: the shipped one, or the automation build's of the end-to-end tests.
#include <span>

namespace hvn::build {

extern const char* const product_name;
extern const char* const version;
extern const char* const identifier;
extern const char* const server_base;
extern const char* const updater_pubkey;
extern const char* const website_origin;
extern const char* const configurator_origin;
// Web view automation and the test hooks that go with it; false in every shipped build.
extern const bool automation;

// Trust anchors of the firmware update (checked when the build is configured).
struct CatalogueKeyEntry {
    const char* id;
    const char* public_key_hex;
};
extern const std::span<const CatalogueKeyEntry> catalogue_keys;
extern const char* const catalogue_signing_tag;  // with its line feed
extern const char* const firmware_key_hashes[3]; // dev, hvn-1, hvn-2

} // namespace hvn::build
