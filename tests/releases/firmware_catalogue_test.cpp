/*
 * Checks how the app fetches, verifies and reads the firmware catalogue, by its answers, error
 * texts and log lines. A test publishes a body on a local server through a FirmwareWorld and then
 * calls fetch_list(). A world remembers the newest list accepted so far: the test of older lists
 * depends on that and keeps one world, while the loops over cases make a new one each time so that
 * no case affects the next. The version check at the end needs no server.
 */
#include <gtest/gtest.h>

#include "support/firmware_helpers.hpp"

namespace hvn::test {
namespace {

// A payload with one release whose image is 100 bytes of 'x'. Tests vary the issue time to make a
// list older or newer than another.
json one_entry_payload(const std::string& issued = "2030-05-01T10:00:00Z") {
    json fw = json::array();
    fw.push_back(catalogue_element("1.4.2", std::string(100, 'x'), "images/a.bin"));
    return payload(fw, issued);
}

TEST(FirmwareCatalogue, AGoodCatalogueIsListed) {
    FirmwareWorld w;
    w.publish(one_entry_payload());
    LogCapture logs;
    auto o = w.fetch_list();
    ASSERT_TRUE(o.ok) << o.value.dump();
    ASSERT_EQ(o.value["entries"].size(), 1u);
    const json& e = o.value["entries"][0];
    // The size and the SHA-256 follow from the 100 'x' bytes of the image, and the relative path
    // "images/a.bin" must come back as a full address next to the catalogue.
    EXPECT_EQ(e.dump(), json::parse(R"({"version":"1.4.2","buildId":"b1d2c3","channel":"stable",
        "released":"2030-04-01","url":")" +
                                    w.url("/firmware/images/a.bin") + R"(","size":100,
        "sha256":")" + crypto::sha256_hex(std::string(100, 'x')) +
                                    R"(","minApp":"1.2",
        "security":false,"notes":"Better brake","signingKey":"hvn-1"})")
                            .dump());
    EXPECT_EQ(o.value["outOfDate"], false);
    EXPECT_EQ(o.value["betaReleases"], false);
    const auto lines = logs.lines(firmware_log_target);
    // Searched for among the lines, so other messages under this target don't matter.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "INFO Firmware catalogue from " + w.url("/firmware/catalogue.json") +
                            ": 1.4.2 (stable)"),
              lines.end());
}

// Each case departs from a good envelope in one respect. The answer must be the exact text, and
// the log must carry the same text after "rejected".
TEST(FirmwareCatalogue, EachTamperingHasItsText) {
    const std::string payload_text = one_entry_payload().dump();
    const std::string sig =
        crypto::base64_encode(fake::sign(fake::test_signing_tag + payload_text));
    auto env = [&](const std::string& key, const std::string& p, const std::string& s) {
        json e = json::object();
        e["keyId"] = key;
        e["payload"] = p;
        e["signature"] = s;
        return e;
    };
    std::string changed = payload_text;
    // Offset 4 from the start of "1.4.2" is its last digit, so the payload now says 1.4.3 while
    // the signature still belongs to 1.4.2.
    changed[changed.find("1.4.2") + 4] = '3';
    const std::string payload_b64 = crypto::base64_encode(payload_text);
    const std::string signature_text = fake::sign(fake::test_signing_tag + payload_text);
    const std::string invalid = "The firmware list's signature is invalid";
    const std::string not_64 = "The firmware list's signature isn't 64 bytes of base64";
    // The first three signatures are well formed but don't fit: the payload was changed, the tag
    // was left out of the signed text, or another tag was used. Key ids must match in case too.
    // The remaining cases break the encoding or the length: a payload one character short,
    // signatures of 63 and 65 bytes, and a space before or inside the signature, which is not
    // skipped over.
    const std::pair<json, std::string> cases[] = {
        {env("catalogue-1", crypto::base64_encode(changed), sig), invalid},
        {env("catalogue-1", payload_b64, crypto::base64_encode(fake::sign(payload_text))), invalid},
        {fake::envelope(payload_text, "catalogue-1", "hvn-firmware-catalogue-v2\n"), invalid},
        {env("catalogue-2", payload_b64, sig),
         "The firmware list is signed with a key this app doesn't trust (\"catalogue-2\")"},
        {env("Catalogue-1", payload_b64, sig),
         "The firmware list is signed with a key this app doesn't trust (\"Catalogue-1\")"},
        {env("catalogue-1", "not base64!", sig), "The firmware list's payload isn't base64"},
        {env("catalogue-1", payload_b64.substr(0, payload_b64.size() - 1), sig),
         "The firmware list's payload isn't base64"},
        {env("catalogue-1", payload_b64, crypto::base64_encode(signature_text.substr(0, 63))),
         not_64},
        {env("catalogue-1", payload_b64, crypto::base64_encode(signature_text + "x")), not_64},
        {env("catalogue-1", payload_b64, " " + sig), not_64},
        {env("catalogue-1", payload_b64, sig.substr(0, 40) + " " + sig.substr(40)), not_64},
    };
    for (const auto& [envelope, text] : cases) {
        FirmwareWorld w;
        w.publish_envelope(envelope);
        LogCapture logs;
        auto o = w.fetch_list();
        ASSERT_FALSE(o.ok) << text;
        EXPECT_EQ(o.value, json(text));
        const auto lines = logs.lines(firmware_log_target);
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "ERROR Firmware catalogue from " + w.url("/firmware/catalogue.json") +
                                " rejected: " + text),
                  lines.end())
            << text;
    }
}

// The order of the fetches matters: the first one sets the time that the later ones are measured
// against.
TEST(FirmwareCatalogue, OlderOrUndatedAfterOneSeenIsRefused) {
    FirmwareWorld w;
    w.publish(one_entry_payload("2030-05-01T10:00:00Z"));
    ASSERT_TRUE(w.fetch_list().ok);
    // Earlier than the list already seen, and the message must repeat its nine decimals in full.
    w.publish(one_entry_payload("2030-04-30T23:59:59.999999999Z"));
    auto older = w.fetch_list();
    ASSERT_FALSE(older.ok);
    EXPECT_EQ(older.value, "The firmware list is older than one this app has already seen (signed "
                           "2030-04-30T23:59:59.999999999Z, seen 2030-05-01T10:00:00Z). The server "
                           "may be serving an outdated copy: try again later. If it stays like "
                           "this, contact HVN support.");
    // A missing date is refused here only because a dated list came before; the format test below
    // accepts an undated one in a new world.
    json undated = one_entry_payload();
    undated.erase("issued");
    w.publish(undated);
    auto none = w.fetch_list();
    ASSERT_FALSE(none.ok);
    EXPECT_EQ(none.value, "The firmware list doesn't say when it was signed, and this app has seen "
                          "one from 2030-05-01T10:00:00Z. Try again later. If it stays like this, "
                          "contact HVN support.");
    // One nanosecond after the accepted list is new enough, and the two refusals in between don't
    // stand in its way.
    w.publish(one_entry_payload("2030-05-01T10:00:00.000000001Z"));
    EXPECT_TRUE(w.fetch_list().ok);
}

TEST(FirmwareCatalogue, EnvelopeAndPayloadFormat) {
    const std::string prefix = "The firmware list isn't in the expected format: ";
    // Signs the text as given, so that a broken payload gets past the signature check and fails on
    // its format.
    auto signed_text = [](const std::string& p) { return fake::envelope(p).dump(); };
    json schema2 = one_entry_payload();
    schema2["schema"] = 2;
    struct Case {
        std::string body;
        std::string text; // exact, or a prefix when it ends in ": "
    };
    // The unsigned bodies test the envelope, the signed ones the payload inside it. Where only the
    // prefix is expected, the rest of the parser's message is left open. Duplicate keys are
    // written as raw text because a JSON object can't hold the same key twice.
    const Case cases[] = {
        {"not json", prefix},
        {"[]", prefix + "invalid type: sequence, expected struct Envelope"},
        {R"({"keyId":"catalogue-1","payload":"e30="})",
         prefix + "missing field `signature` in Envelope"},
        {R"({"keyId":"catalogue-1","keyId":"catalogue-1","payload":"e30=","signature":"e30="})",
         prefix + "duplicate field `keyId`"},
        {R"({"keyId":1,"payload":"e30=","signature":"e30="})",
         prefix + "invalid type: integer `1`, expected a string at `keyId`"},
        {signed_text(schema2.dump()), "The firmware list has format 2; this configurator reads "
                                      "format 1. Update the configurator."},
        {signed_text(R"({"schema":"1","firmware":[]})"), prefix},
        {signed_text(R"({"schema":-1,"firmware":[]})"), prefix},
        {signed_text(R"({"schema":1.5,"firmware":[]})"), prefix},
        {signed_text(R"({"schema":1})"), prefix + "missing field `firmware` in Payload"},
        {signed_text(R"({"schema":1,"firmware":null})"), prefix},
        {signed_text(R"({"schema":1,"firmware":[],"apps":null})"), prefix},
        {signed_text(R"({"schema":1,"schema":1,"firmware":[]})"),
         prefix + "duplicate field `schema`"},
        {signed_text("{\"schema\":1,\"firmware\":[]} x"), prefix},
    };
    for (const auto& c : cases) {
        FirmwareWorld w;
        w.publish_body(c.body);
        auto o = w.fetch_list();
        ASSERT_FALSE(o.ok) << c.body;
        ASSERT_TRUE(o.value.is_string());
        const std::string got = o.value.get<std::string>();
        // The size check comes first because size() - 2 would wrap round for a shorter text. For a
        // prefix, rfind from position 0 returns 0 only when the answer starts with it.
        if (c.text.size() >= 2 && c.text.substr(c.text.size() - 2) == ": ")
            EXPECT_EQ(got.rfind(c.text, 0), 0u) << got;
        else
            EXPECT_EQ(got, c.text);
    }
    // Without withdrawn and apps both lists are empty.
    FirmwareWorld w;
    // Leaving "apps" out is fine, although a null in its place is refused above.
    w.publish_body(signed_text(R"({"schema":1,"firmware":[]})"));
    auto o = w.fetch_list();
    ASSERT_TRUE(o.ok) << o.value;
    EXPECT_EQ(o.value["withdrawn"], json::array());
    EXPECT_EQ(o.value["apps"], json::array());
}

TEST(FirmwareCatalogue, DownloadFailuresAreTheDownloadText) {
    FirmwareWorld w;
    // One byte more than the limit of 1,048,576 (1024 * 1024), so the download stops before the
    // content is looked at.
    w.publish_body(std::string(1'048'577, ' '));
    LogCapture logs;
    auto o = w.fetch_list();
    const std::string url = w.url("/firmware/catalogue.json");
    ASSERT_FALSE(o.ok);
    EXPECT_EQ(o.value, url + " sent more than the expected 1048576 bytes");
    // The whole log is compared: one warning, and no line about a rejected catalogue.
    EXPECT_EQ(logs.lines(firmware_log_target),
              std::vector<std::string>{"WARN Firmware catalogue: " + url +
                                       " sent more than the expected 1048576 bytes"});
    // Replaces the oversized body on the same path, so the second fetch gets the 404.
    w.server->route(std::string(api_path) + "/firmware/catalogue.json", fake::text("no", 404));
    EXPECT_EQ(w.fetch_list().value, url + " answered 404 Not Found");
}

TEST(FirmwareCatalogue, WorksOverHttpsWithTheTestAuthority) {
    FirmwareWorld w(true);
    w.publish(one_entry_payload());
    auto o = w.fetch_list();
    ASSERT_TRUE(o.ok) << o.value;
    // Only the start is compared, since the port comes next. It shows that image addresses take
    // the scheme the catalogue was fetched with.
    EXPECT_EQ(o.value["entries"][0]["url"].get<std::string>().rfind("https://127.0.0.1:", 0), 0u);
}

TEST(FirmwareCatalogue, PlainVersions) {
    // Leading zeros are allowed, and a part may have five digits but not six, as 99999 here and
    // 123456 below show.
    for (const char* v : {"1.2.3", "01.0.99999", "0.0.0"})
        EXPECT_TRUE(is_plain_version(v)) << v;
    // There must be exactly three non-empty parts of digits, with no sign, prefix, suffix or space
    // around them.
    for (const char* v : {"1.2", "1.2.3.4", "1..3", "1.2.123456", "1.2.3-beta", "v1.2.3", "",
                          " 1.2.3", "+1.2.3", "1.2.3 "})
        EXPECT_FALSE(is_plain_version(v)) << v;
}

} // namespace
} // namespace hvn::test
