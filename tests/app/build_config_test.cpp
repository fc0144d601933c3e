// The configuration the program is built with: the shipped settings reach the executables'
// trust anchors unchanged, automation is off, the automation build's overlay trusts exactly the
// keys the fake server signs with, and the page is built with the settings the program is.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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
#include "shell/process.hpp"
#include "support/test_support.hpp"

namespace hvn {
namespace {

// A file that can't be opened gives an empty string. json::parse throws on that, and the text
// searches below find nothing, so a missing file fails the test either way.
std::string text_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads the source tree while the test runs, so values compiled into the program are compared with
// the file as it is on disk now.
json settings_file(const std::string& name) {
    return json::parse(text_of(std::string(HVN_SOURCE_DIR) + "/config/" + name));
}

// The settings the page's build reads from the configured tree `tree`.
json page_settings(const std::filesystem::path& tree) {
    return json::parse(text_of(tree / "generated" / "build-settings.json"));
}

// Same form as the settings: three hashes in array order with a semicolon between them and none at
// the end, as in "a;b;c".
std::string joined_hashes(const FirmwareKeyHashes& hashes) {
    return hashes[0] + ";" + hashes[1] + ";" + hashes[2];
}

TEST(BuildConfig, ShippedSettingsReachTheProgramAndAutomationIsOff) {
    const json settings = settings_file("build-settings.json");
    EXPECT_FALSE(build::automation);
    EXPECT_EQ(build::version, settings.at("version").get<std::string>());
    EXPECT_EQ(build::server_base, settings.at("serverBase").get<std::string>());
    // The program's tag ends in a newline that the settings leave out: "x" in the file must be
    // "x\n" in the program.
    EXPECT_EQ(build::catalogue_signing_tag,
              settings.at("catalogueSigningTag").get<std::string>() + "\n");

    const CatalogueTrust trust = CatalogueTrust::built_in();
    // Exactly one key is built in. The assertion stops the test before keys[0] would be read from
    // an empty list.
    ASSERT_EQ(trust.keys.size(), 1u);
    // The setting is the id, a colon and the key bytes in lower-case hex: id "k" with bytes 0a ff
    // reads "k:0aff".
    EXPECT_EQ(trust.keys[0].id + ":" + crypto::hex_lower(trust.keys[0].public_key),
              settings.at("catalogueKeys").get<std::string>());
    EXPECT_EQ(joined_hashes(built_in_firmware_key_hashes()),
              settings.at("firmwareKeyHashes").get<std::string>());
}

// Compares the overlay file with the test signer's own keys and uses no build constant, so it
// holds whichever settings this binary was built with. A new test key has to be entered in the
// overlay too.
TEST(BuildConfig, TheAutomationOverlayTrustsTheFakeServersKeys) {
    const json overlay = settings_file("automation-settings.json");
    EXPECT_EQ(overlay.at("catalogueKeys").get<std::string>(),
              std::string(fake::test_catalogue_key_id) + ":" +
                  crypto::hex_lower(fake::test_catalogue_public_key()));
    EXPECT_EQ(overlay.at("firmwareKeyHashes").get<std::string>(),
              joined_hashes(fake::test_key_hashes()));
}

TEST(BuildConfig, ThePageIsBuiltWithTheSettingsOfTheProgram) {
    // This is the tree the running test was built from, so the page's file and the build constants
    // come from the same configuration.
    const json page = page_settings(HVN_BINARY_DIR);
    const json shipped = settings_file("build-settings.json");
    EXPECT_EQ(page.at("version"), build::version);
    EXPECT_EQ(page.at("websiteOrigin"), build::website_origin);
    EXPECT_EQ(page.at("configuratorOrigin"), build::configurator_origin);
    EXPECT_EQ(page.at("serverBase"), build::server_base);
    EXPECT_EQ(page.at("identifier"), build::identifier);
    // These two are compared with the shipped file instead of a build constant.
    EXPECT_EQ(page.at("supportEmail"), shipped.at("supportEmail"));
    EXPECT_EQ(page.at("communityInviteUrl"), shipped.at("communityInviteUrl"));
}

// An override given when the build is configured reaches both sides: the program's settings and
// the file the page's build reads. The settings no option overrides stay the shipped ones.
TEST(BuildConfig, AnOverrideAtConfigureTimeReachesThePageAsWellAsTheProgram) {
    // An empty tree has no CMake cache, so no value from the present build can slip into this one.
    test::TempDir tree;
    const auto cmake = process::find_program_in({}, "cmake", true);
    // Without cmake in PATH the test fails; it isn't skipped.
    ASSERT_TRUE(cmake.ok()) << cmake.error();
    process::Command configure;
    configure.program = *cmake;
    // With -S and -B cmake only configures and compiles nothing, so both generated files read
    // below must be written in that step.
    configure.args = {"-S",
                      HVN_SOURCE_DIR,
                      "-B",
                      tree.path().string(),
                      "-DBUILD_TESTING=OFF",
                      "-DHVN_WEBSITE_ORIGIN=https://site.example",
                      "-DHVN_CONFIGURATOR_ORIGIN=https://configurator.site.example",
                      "-DHVN_VERSION=9.8.7"};
    const auto configured = process::run(configure, std::chrono::minutes(10));
    ASSERT_TRUE(configured.ok()) << configured.error();
    ASSERT_EQ(configured->exit_code, 0) << configured->stderr_text;
    // The program's side is checked in the generated source text. The closing quote and semicolon
    // belong to the search, so a value such as "9.8.70" wouldn't pass for "9.8.7".
    const std::string program = text_of(tree.path() / "generated" / "hvn_config.cpp");
    EXPECT_NE(program.find("website_origin = \"https://site.example\";"), std::string::npos);
    EXPECT_NE(program.find("configurator_origin = \"https://configurator.site.example\";"),
              std::string::npos);
    EXPECT_NE(program.find("version = \"9.8.7\";"), std::string::npos);

    const json page = page_settings(tree.path());
    EXPECT_EQ(page.at("websiteOrigin"), "https://site.example");
    EXPECT_EQ(page.at("configuratorOrigin"), "https://configurator.site.example");
    EXPECT_EQ(page.at("version"), "9.8.7");
    const json shipped = settings_file("build-settings.json");
    // Equal sizes together with the loop below rule out both lost and added keys.
    EXPECT_EQ(page.size(), shipped.size());
    for (const auto& [key, value] : shipped.items()) {
        if (key != "websiteOrigin" && key != "configuratorOrigin" && key != "version") {
            // A key the page lacks reads as null here instead of throwing, so the failure names
            // the key and the loop goes on.
            EXPECT_EQ(page.value(key, json()), value) << key;
        }
    }
}

} // namespace
} // namespace hvn
