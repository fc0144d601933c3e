/*
 * Checks how JSON entries of the firmware catalogue become typed values and what a whole signed
 * catalogue looks like after verification. The first tests call the entry readers directly, giving
 * them a small JSON object and comparing either the parsed fields or the exact refusal text. The
 * later ones pass a complete payload through the fake envelope into verify_catalogue, where a
 * refused entry turns into a log warning instead of failing the list. The last two change the set
 * of trusted keys and compare the two distinct errors for an unknown key and a bad signature.
 */
#include <gtest/gtest.h>

#include "support/firmware_helpers.hpp"

namespace hvn::test {
namespace {

// Lower case on purpose: digests given in capitals are compared with their lower-case form after
// reading.
const std::string sha(64, 'a');

// Builds an entry that the reader accepts and lays the changes over it, so a case states just what
// differs. A null under a key such as "drop:version" removes version, while a null under a plain
// key such as "released" stays in the object as JSON null. That keeps a missing field and a null
// field apart, which give different errors.
json element(json changes = json::object()) {
    json e = json::parse(R"({"version":"1.4.2","channel":"stable","url":"img/a.bin","size":1000,
        "minApp":"1.2"})");
    e["sha256"] = sha;
    for (auto& [k, v] : changes.items()) {
        // The prefix "drop:" is five characters long, hence the substr(5) below.
        if (v.is_null() && k.rfind("drop:", 0) == 0)
            e.erase(k.substr(5));
        else
            e[k] = v;
    }
    return e;
}

// Entry URLs are resolved against this address. The result is dereferenced unchecked because the
// literal is a well-formed URL.
url::Url base() {
    return *url::parse("https://cfg.example.test/configurator/v1/firmware/catalogue.json");
}

// Each case changes one field of a good entry, so the expected reason can come from that field
// alone.
TEST(CatalogueEntries, RulesAndReasons) {
    struct Case {
        json changes;
        std::string reason; // empty: accepted
    };
    // Both ends of the size range are covered: 1 and 204800 pass, 0 and 204801 are refused with
    // the number. A size of -1 or 10.0 isn't a u64 at all, so it gives a type message naming the
    // field instead. minApp takes two parts where version needs three. Plain http passes for
    // localhost but not for example.test, and a key id in capitals is refused.
    const Case cases[] = {
        {json::object(), ""},
        {{{"size", 1}}, ""},
        {{{"size", 204'800}}, ""},
        {{{"size", 0}}, "size 0"},
        {{{"size", 204'801}}, "size 204801"},
        {{{"size", -1}}, "invalid value: integer `-1`, expected u64 at `size`"},
        {{{"size", 10.0}}, "invalid type: floating point `10.0`, expected u64 at `size`"},
        {{{"version", "1.4"}}, "version \"1.4\""},
        {{{"version", "1.4.2-beta"}}, "version \"1.4.2-beta\""},
        {{{"minApp", "1.4"}}, ""},
        {{{"minApp", "1"}}, "minApp \"1\""},
        {{{"minApp", "1.2.3.4"}}, "minApp \"1.2.3.4\""},
        {{{"sha256", std::string(63, 'a')}}, "sha256"},
        {{{"sha256", std::string(64, 'g')}}, "sha256"},
        {{{"url", "http://example.test/a.bin"}}, "url \"http://example.test/a.bin\""},
        {{{"url", "http://localhost:8080/a.bin"}}, ""},
        {{{"url", "https://user:pw@example.test/a.bin"}},
         "url \"https://user:pw@example.test/a.bin\""},
        {{{"url", "ftp://example.test/a.bin"}}, "url \"ftp://example.test/a.bin\""},
        {{{"url", "https://[nope/a.bin"}},
         "url \"https://[nope/a.bin\": not a valid URL reference"},
        {{{"signingKey", "hvn-2"}}, ""},
        {{{"signingKey", "HVN-1"}}, "signingKey \"HVN-1\""},
        {{{"drop:version", nullptr}}, "missing field `version` in CatalogueEntry"},
        {{{"released", nullptr}}, "invalid type: null, expected a string at `released`"},
        {{{"security", "yes"}}, "invalid type: string \"yes\", expected a boolean at `security`"},
    };
    for (const auto& c : cases) {
        auto r = read_catalogue_entry(element(c.changes), base());
        if (c.reason.empty()) {
            EXPECT_TRUE(r.ok()) << c.changes.dump() << ": " << (r.ok() ? "" : r.error());
        } else {
            // ASSERT ends the whole test at this case, because there is no error to compare when
            // the entry was accepted.
            ASSERT_FALSE(r.ok()) << c.changes.dump();
            EXPECT_EQ(r.error(), c.reason) << c.changes.dump();
        }
    }
    // A value that isn't an object is described by its JSON type and has no field path in the
    // message.
    EXPECT_EQ(read_catalogue_entry(json::array(), base()).error(),
              "invalid type: sequence, expected struct CatalogueEntry");
}

// Reads an entry without its optional fields to pin their defaults, then follows the url field
// through resolution.
TEST(CatalogueEntries, DefaultsResolutionAndCase) {
    auto e = read_catalogue_entry(element({{"sha256", std::string(64, 'A')}, {"minApp", "1.4"}}),
                                  base());
    ASSERT_TRUE(e.ok());
    // The input digest was 64 capital A's, so equality with sha shows that it is lowered while
    // reading.
    EXPECT_EQ(e->sha256, sha);
    EXPECT_EQ(e->min_app, "1.4");
    EXPECT_EQ(e->signing_key, "dev");
    EXPECT_EQ(e->build_id, std::nullopt);
    EXPECT_EQ(e->released, "");
    EXPECT_EQ(e->notes, "");
    EXPECT_FALSE(e->security);
    // The relative "img/a.bin" replaces the last segment of the base, catalogue.json, and keeps
    // the folders before it.
    EXPECT_EQ(e->url, "https://cfg.example.test/configurator/v1/firmware/img/a.bin");
    // A leading slash replaces the whole path but keeps the scheme and host of the base.
    EXPECT_EQ(read_catalogue_entry(element({{"url", "/files/a.bin"}}), base())->url,
              "https://cfg.example.test/files/a.bin");
    // An absolute URL ignores the base, and its "x/.." is folded away, so the stored text is the
    // normalised one and not the input.
    EXPECT_EQ(
        read_catalogue_entry(element({{"url", "https://cdn.example.test/x/../a.bin"}}), base())
            ->url,
        "https://cdn.example.test/a.bin");
    // International names are kept in their ASCII form, the form every host check compares.
    const std::pair<const char*, const char*> international[] = {
        {"https://b\u00fccher.example/a.bin", "https://xn--bcher-kva.example/a.bin"},
        {"https://XN--BCHER-KVA.example/a.bin", "https://xn--bcher-kva.example/a.bin"},
        {"//\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444/a.bin",
         "https://xn--e1afmkfd.xn--p1ai/a.bin"},
    };
    // The third text begins with two slashes, so it takes https from the base and its host from
    // itself.
    for (const auto& [text, href] : international) {
        auto entry = read_catalogue_entry(element({{"url", text}}), base());
        ASSERT_TRUE(entry.ok()) << text << ": " << entry.error();
        EXPECT_EQ(entry->url, href);
    }
    // The xn-- prefix alone isn't enough: this host makes the whole URL unparsable, with the same
    // suffix as the "[nope" case above.
    EXPECT_EQ(
        read_catalogue_entry(element({{"url", "https://xn--abc.example/a.bin"}}), base()).error(),
        "url \"https://xn--abc.example/a.bin\": not a valid URL reference");
}

// Covers the two smaller entry kinds, which share the version rule and the shortening of long
// reasons.
TEST(CatalogueEntries, WithdrawnAndAppReleases) {
    const std::string long_reason = std::string(190, 'r') + std::string(30, '\0');
    std::string accents;
    // Gives 500 bytes in all. A cut at 200 bytes would leave 100 characters, so the size expected
    // below tells counting code points from counting bytes.
    for (int i = 0; i < 250; ++i)
        accents += "\xc3\xa9"; // 250 two-byte code points
    auto w = read_withdrawn_entry(
        json{{"version", "1.4.1"}, {"sha256", std::string(64, 'B')}, {"reason", accents}});
    ASSERT_TRUE(w.ok()) << w.error();
    EXPECT_EQ(w->sha256, std::string(64, 'b'));
    EXPECT_EQ(w->reason.size(), 400u); // 200 code points, none split
    EXPECT_EQ(w->date, "");
    EXPECT_EQ(w->build_id, std::nullopt);
    // As in catalogue entries, two version parts are too few, and the digest message doesn't
    // repeat the bad value.
    EXPECT_EQ(
        read_withdrawn_entry(json{{"version", "1.4"}, {"sha256", sha}, {"reason", "x"}}).error(),
        "version \"1.4\"");
    EXPECT_EQ(
        read_withdrawn_entry(json{{"version", "1.4.1"}, {"sha256", "ab"}, {"reason", "x"}}).error(),
        "sha256");
    // The reason is required, unlike the date and build id, which were left out above without an
    // error.
    EXPECT_EQ(read_withdrawn_entry(json{{"version", "1.4.1"}, {"sha256", sha}}).error(),
              "missing field `reason` in WithdrawnEntry");

    auto a = read_app_release(json{{"version", "1.3.0"}, {"withdrawn", {{"reason", accents}}}});
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_FALSE(a->security);
    ASSERT_TRUE(a->withdrawn);
    EXPECT_EQ(a->withdrawn->reason.size(), 400u);
    // The expected text is parsed and dumped again so that the line breaks in the raw string don't
    // matter. The reason can be pasted in as it is because it holds no character that JSON must
    // escape. A date that wasn't given is written as an empty string, not left out.
    EXPECT_EQ(a->to_json().dump(), json::parse(R"({"version":"1.3.0","security":false,
        "withdrawn":{"date":"","reason":")" + a->withdrawn->reason +
                                               R"("}})")
                                       .dump());
    EXPECT_EQ(read_app_release(json{{"version", "1.3.0-beta.1"}}).error(),
              "version \"1.3.0-beta.1\"");
    EXPECT_EQ(read_app_release(json{{"version", "1.3.0"}, {"withdrawn", {{"date", "x"}}}}).error(),
              "missing field `reason` in AppWithdrawal");
    // Here null means the same as an absent member, whereas a null released in a catalogue entry
    // is a type error.
    EXPECT_TRUE(read_app_release(json{{"version", "1.3.0"}, {"withdrawn", nullptr}})->withdrawn ==
                std::nullopt);
}

TEST(CatalogueEntries, ListsAreReadLenientlyWithAWarningEach) {
    json p = payload();
    // Of these five, the first and last are readable. The last is then taken out by the withdrawn
    // list, so one is left.
    p["firmware"] = json::array({element(), element({{"size", 0}}), 42, element({{"version", "x"}}),
                                 element({{"sha256", std::string(64, 'C')}})});
    // The second withdrawn entry carries the digest of the good firmware entry but has a bad
    // version. If it counted despite being skipped, the firmware list would end up empty.
    p["withdrawn"] = json::array(
        {json{{"version", "1.0.0"}, {"sha256", std::string(64, 'c')}, {"reason", "bad brake"}},
         json{{"version", "1.0"}, {"sha256", sha}, {"reason", "x"}}});
    p["apps"] = json::array({json{{"version", "1.2.4"}, {"security", true}}, "nope"});
    LogCapture logs;
    auto v = verify_catalogue(fake::envelope(p.dump()).dump(),
                              "https://cfg.example.test/configurator/v1/firmware/catalogue.json",
                              fake::test_catalogue_trust());
    ASSERT_TRUE(v.ok()) << v.error();
    // The withdrawn digest (written in capitals) removes the matching entry.
    ASSERT_EQ(v->firmware.size(), 1u);
    EXPECT_EQ(v->firmware[0].sha256, sha);
    ASSERT_EQ(v->withdrawn.size(), 1u);
    ASSERT_EQ(v->apps.size(), 1u);
    EXPECT_TRUE(v->apps[0].security);
    EXPECT_EQ(v->key_id, "catalogue-1");
    EXPECT_EQ(v->issued, "2030-05-01T10:00:00Z");
    // The five unreadable elements give five lines, in the order firmware, withdrawn, apps and in
    // list order within each. The entry removed by its withdrawn digest is a normal outcome and
    // gives no line.
    EXPECT_EQ(logs.lines(firmware_catalogue_log_target),
              (std::vector<std::string>{
                  "WARN Firmware catalogue: skipping an entry (size 0)",
                  "WARN Firmware catalogue: skipping an entry (invalid type: integer `42`, "
                  "expected struct CatalogueEntry)",
                  "WARN Firmware catalogue: skipping an entry (version \"x\")",
                  "WARN Firmware catalogue: skipping a withdrawn entry (version \"1.0\")",
                  "WARN Firmware catalogue: skipping a apps entry (invalid type: string \"nope\", "
                  "expected struct AppRelease)",
              }));
}

// A list whose elements are all refused is still a verified catalogue: the result is ok and empty,
// with one warning for each element.
TEST(CatalogueEntries, EveryBadElementGivesAnEmptyList) {
    json p = payload(json::array({element({{"size", 0}}), element({{"signingKey", "x"}})}));
    LogCapture logs;
    auto v = verify_catalogue(fake::envelope(p.dump()).dump(),
                              "https://cfg.example.test/firmware/catalogue.json",
                              fake::test_catalogue_trust());
    ASSERT_TRUE(v.ok());
    EXPECT_TRUE(v->firmware.empty());
    EXPECT_EQ(logs.lines(firmware_catalogue_log_target).size(), 2u);
}

TEST(CatalogueEntries, UndecodableTrustedKeysAreLeftOut) {
    CatalogueTrust trust = fake::test_catalogue_trust();
    crypto::PublicKey identity{};
    identity[0] = 1; // a small-order point: never a usable key
    // Placed in front under the same id, so a lookup that stopped at the first match for the id
    // would fail.
    trust.keys.insert(trust.keys.begin(), {"catalogue-1", identity});
    auto v = verify_catalogue(fake::envelope(payload().dump()).dump(),
                              "https://cfg.example.test/firmware/catalogue.json", trust);
    EXPECT_TRUE(v.ok()) << v.error(); // the first usable key of that id verifies
    // The insert moved the working key to index 1. Erasing it leaves the unusable one, and the id
    // then counts as unknown, not as a key whose signature check failed.
    trust.keys.erase(trust.keys.begin() + 1);
    EXPECT_EQ(verify_catalogue(fake::envelope(payload().dump()).dump(),
                               "https://cfg.example.test/firmware/catalogue.json", trust)
                  .error(),
              "The firmware list is signed with a key this app doesn't trust (\"catalogue-1\")");
}

// Pins the constants that ship with the app, so a change to them has to be made here as well.
TEST(CatalogueEntries, BuiltInTrustIsTheDeploymentKey) {
    const CatalogueTrust built = CatalogueTrust::built_in();
    // The 26 characters include the closing newline checked next.
    EXPECT_EQ(built.signing_tag.size(), 26u);
    EXPECT_EQ(built.signing_tag.back(), '\n');
    ASSERT_EQ(built.keys.size(), 1u);
    EXPECT_EQ(built.keys[0].id, "catalogue-1");
    EXPECT_TRUE(crypto::is_valid_public_key(built.keys[0].public_key));
    // The test key is not among the shipped ones.
    EXPECT_NE(built.keys[0].public_key, fake::test_catalogue_public_key());
    // The test catalogue names the same key id as the built-in key, so the key is found and the
    // failure is the signature itself.
    EXPECT_EQ(verify_catalogue(fake::envelope(payload().dump()).dump(),
                               "https://cfg.example.test/firmware/catalogue.json", built)
                  .error(),
              "The firmware list's signature is invalid");
}

} // namespace
} // namespace hvn::test
