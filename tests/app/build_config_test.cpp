// The configuration the program is built with: the shipped settings reach the executables'
// trust anchors unchanged, automation is off, and the automation build's overlay trusts exactly
// the keys the fake server signs with.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "catalogue_signer.hpp"
#include "firmware/firmware_image.hpp"
#include "mcuboot_builder.hpp"
#include "releases/firmware_catalogue.hpp"
#include "shell/build_config.hpp"
#include "shell/crypto.hpp"
#include "shell/json.hpp"

namespace hvn {
namespace {

json settings_file(const std::string& name) {
    std::ifstream in(std::string(HVN_SOURCE_DIR) + "/config/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
}

std::string joined_hashes(const FirmwareKeyHashes& hashes) {
    return hashes[0] + ";" + hashes[1] + ";" + hashes[2];
}

TEST(BuildConfig, ShippedSettingsReachTheProgramAndAutomationIsOff) {
    const json settings = settings_file("build-settings.json");
    EXPECT_FALSE(build::automation);
    EXPECT_EQ(build::version, settings.at("version").get<std::string>());
    EXPECT_EQ(build::server_base, settings.at("serverBase").get<std::string>());
    EXPECT_EQ(build::catalogue_signing_tag,
              settings.at("catalogueSigningTag").get<std::string>() + "\n");

    const CatalogueTrust trust = CatalogueTrust::built_in();
    ASSERT_EQ(trust.keys.size(), 1u);
    EXPECT_EQ(trust.keys[0].id + ":" + crypto::hex_lower(trust.keys[0].public_key),
              settings.at("catalogueKeys").get<std::string>());
    EXPECT_EQ(joined_hashes(built_in_firmware_key_hashes()),
              settings.at("firmwareKeyHashes").get<std::string>());
}

TEST(BuildConfig, TheAutomationOverlayTrustsTheFakeServersKeys) {
    const json overlay = settings_file("automation-settings.json");
    EXPECT_EQ(overlay.at("catalogueKeys").get<std::string>(),
              std::string(fake::test_catalogue_key_id) + ":" +
                  crypto::hex_lower(fake::test_catalogue_public_key()));
    EXPECT_EQ(overlay.at("firmwareKeyHashes").get<std::string>(),
              joined_hashes(fake::test_key_hashes()));
}

} // namespace
} // namespace hvn
