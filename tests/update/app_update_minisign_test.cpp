// Signatures made by Debian's minisign program, verified by the updater service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_update_helpers.hpp"
#include "shell/updater.hpp"
#include "update/app_update_version.hpp"

namespace hvn {
namespace {

using test::Minisign;

// The key comes from the same configured text that UpdaterServer::config uses, so the direct
// verification tests and the download tests rest on one key.
updater::MinisignKey main_key() {
    auto key = updater::parse_public_key(Minisign::tool().configured_key(Minisign::Key::main));
    EXPECT_TRUE(key) << key.error();
    return *key;
}

// The four lines of a signature file, to tamper with one of them.
std::vector<std::string> lines(const std::string& text) {
    // A final newline adds no empty last entry: "a\nb\n" gives two lines, because the loop ends
    // once start reaches the size. An empty line in the middle is kept.
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        // A last line without a newline runs to the end of the text; start then lands one past the
        // size and the loop stops.
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}
// Undoes lines() for a text that ends in a newline, so a signature taken apart, changed in one
// line and joined again differs from the original in that line alone.
std::string join(const std::vector<std::string>& l) {
    std::string out;
    for (const auto& s : l)
        out += s + "\n";
    return out;
}

TEST(Minisign, SignaturesOfTheRealToolVerifyInBothForms) {
    // The control bytes make this more than plain text. The space after \x03 matters: a hex escape
    // takes in all hex digits that follow it.
    const std::string data = "package bytes \x01\x02\x03 of a test build";
    for (bool legacy : {false, true}) {
        const std::string sig = Minisign::tool().sign(data, Minisign::Key::main, legacy);
        auto parsed = updater::parse_signature(sig);
        ASSERT_TRUE(parsed) << parsed.error();
        // The form is read out of the signature itself. verify_minisign is not told which one to
        // expect, so both must pass through the same call.
        EXPECT_EQ(parsed->form,
                  legacy ? updater::MinisignForm::legacy : updater::MinisignForm::prehashed);
        EXPECT_EQ(parsed->trusted_comment, "file:package");
        EXPECT_TRUE(updater::verify_minisign(data, sig, main_key())) << "legacy " << legacy;
    }
}

// Starts from a valid signature in each form and changes one thing at a time, so that a refusal
// can only be due to that change.
TEST(Minisign, TamperedDataSignaturesAndKeysNeverVerify) {
    const std::string data(5000, 'x');
    const auto key = main_key();
    for (bool legacy : {false, true}) {
        const std::string sig = Minisign::tool().sign(data, Minisign::Key::main, legacy);
        // First, middle and last byte: 0, 2500 and 4999. Flipping the lowest bit turns 'x' into
        // 'y' and keeps the length at 5000.
        for (std::size_t at : {std::size_t{0}, std::size_t{2500}, data.size() - 1}) {
            std::string flipped = data;
            flipped[at] = static_cast<char>(flipped[at] ^ 0x01);
            EXPECT_FALSE(updater::verify_minisign(flipped, sig, key)) << at;
        }
        EXPECT_FALSE(updater::verify_minisign(data + "!", sig, key));
        // All the bytes are equal, so dropping the first one changes nothing but the length, from
        // 5000 to 4999.
        EXPECT_FALSE(updater::verify_minisign(data.substr(1), sig, key));

        // Another key's signature of the same data.
        const std::string other = Minisign::tool().sign(data, Minisign::Key::other, legacy);
        // This signature is sound in itself and only made with a different key. The error has to
        // mention the key, so that this case can be told from damaged data.
        auto refused = updater::verify_minisign(data, other, key);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("key"), std::string::npos) << refused.error();

        auto l = lines(sig);
        ASSERT_EQ(l.size(), 4u);
        // A changed trusted comment.
        auto comment = l;
        comment[2] = "trusted comment: file:something-else";
        EXPECT_FALSE(updater::verify_minisign(data, join(comment), key));
        // The signature line of a signature over other data.
        auto swapped = l;
        // The line comes from the same key, so the key id still matches and the refusal has to
        // come from comparing the signature with the data.
        swapped[1] = lines(Minisign::tool().sign("other data", Minisign::Key::main, legacy))[1];
        EXPECT_FALSE(updater::verify_minisign(data, join(swapped), key));
        // A flipped bit inside the signature itself.
        auto raw = *crypto::base64_decode(l[1]);
        // The decoded line holds two bytes for the algorithm, eight for the key id and then the
        // signature. Index 20 is therefore inside the signature, and the first two parts stay
        // valid.
        raw[20] = static_cast<char>(raw[20] ^ 0x10);
        auto broken = l;
        broken[1] = crypto::base64_encode(raw);
        EXPECT_FALSE(updater::verify_minisign(data, join(broken), key));
        // The same signature bytes read as the other form.
        auto form = *crypto::base64_decode(l[1]);
        // The second byte names the form: 'D' for prehashed, 'd' for legacy. Swapping it leaves
        // key id and signature bytes as they were, so a signature made for one form must not pass
        // as the other.
        form[1] = form[1] == 'D' ? 'd' : 'D';
        auto reformed = l;
        reformed[1] = crypto::base64_encode(form);
        EXPECT_FALSE(updater::verify_minisign(data, join(reformed), key));
    }
    // Texts that fail before any cryptography. The last one has the right number of lines but no
    // usable content.
    for (const char* junk : {"", "untrusted comment: x\n", "a\nb\nc\nd\n"})
        EXPECT_FALSE(updater::verify_minisign(data, junk, key)) << junk;
}

TEST(Minisign, TakesThePublicKeyInItsThreeForms) {
    const std::string file = Minisign::tool().public_key_file(Minisign::Key::main);
    const std::string line = lines(file)[1];
    const std::string data = "abc";
    const std::string sig = Minisign::tool().sign(data);
    // The whole file, the key line alone, and the file wrapped once more in base64. The fourth
    // entry checks that a newline after the key line does no harm.
    for (const std::string& form : {file, line, crypto::base64_encode(file), line + "\n"}) {
        auto key = updater::parse_public_key(form);
        ASSERT_TRUE(key) << form;
        // Parsing without an error would not show that the right key was read; verifying a real
        // signature does.
        EXPECT_TRUE(updater::verify_minisign(data, sig, *key));
    }
    // The second text is the one that KeepsToItsLimitsAndRules uses for a build without a key.
    // "RWQ" begins as a minisign key does but is far too short.
    for (const char* bad : {"", "HVN_UPDATER_PUBKEY_NOT_SET", "RWQ", "untrusted comment: x\nzz"})
        EXPECT_FALSE(updater::parse_public_key(bad)) << bad;
}

// An https server and the updater settings that fit it. The server's certificate and the
// extra_ca_file in config() both come from test_ca(), which lets the updater accept the
// connection. Tests route their paths on the server before they call check() or download().
struct UpdaterServer {
    UpdaterServer() : server(test::test_ca().server) {}
    updater::Config config(const std::string& description_path) const {
        updater::Config c;
        c.pubkey = Minisign::tool().configured_key(Minisign::Key::main);
        c.endpoints = {server.origin() + description_path};
        c.current_version = "1.2.3";
        c.is_newer = [](const std::string& a, const std::string& b) {
            return is_newer_version(a, b);
        };
        c.target = test::appimage_key;
        c.user_agent = "HVN-Configurator/1.2.3";
        c.extra_ca_file = test::test_ca().ca_certificate.string();
        return c;
    }
    // Makes a release by hand, so download() can be tested without check() and with any signature
    // text.
    updater::Release release(const std::string& path, const std::string& signature) const {
        return {"1.3.0", "", test::appimage_key, server.origin() + path, signature};
    }
    fake::FakeServer server;
};

TEST(Updater, ChecksTheDescriptionAndDownloadsAVerifiedPackage) {
    UpdaterServer s;
    const std::string package(3000, 'p');
    s.server.route("/p/HVN.AppImage", fake::text(package));
    auto file = test::UpdateWorld::update_file(
        "1.3.0", {{test::appimage_key, s.server.origin() + "/p/HVN.AppImage",
                   Minisign::tool().update_signature(package)}});
    s.server.route("/latest.json", fake::json_body(file.dump()));
    auto updater = updater::Updater::build(s.config("/latest.json"));
    ASSERT_TRUE(updater) << updater.error();
    auto release = updater->check();
    ASSERT_TRUE(release) << release.error();
    // The outer result tells whether the check worked, the inner one whether there is something
    // newer, so both are tested before the release is used.
    ASSERT_TRUE(*release);
    EXPECT_EQ((*release)->version, "1.3.0");
    std::uint64_t seen = 0;
    std::optional<std::uint64_t> announced;
    // The first argument is the size of the piece just received, not a running total; the sum of
    // the pieces must come to 3000.
    auto bytes = updater->download(**release, [&](std::uint64_t n, std::optional<std::uint64_t> t) {
        seen += n;
        announced = t;
    });
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(*bytes, package);
    EXPECT_EQ(seen, package.size());
    EXPECT_EQ(announced, package.size());
    const auto requests = s.server.requests();
    // One request for the description and one for the package, in that order: download() works
    // from the release that check() returned and does not fetch the description again.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Accept"), "application/octet-stream");
}

TEST(Updater, RefusesTamperedPackagesAsASignatureError) {
    UpdaterServer s;
    const std::string package(3000, 'p');
    std::string flipped = package;
    // One byte changes and the length stays 3000, so only the signature can give the change away.
    flipped[1234] = 'q';
    struct Case {
        std::string served;
        std::string signature;
    };
    // In the first three cases the bytes or the key do not match the signature; in the last two
    // the text is no signature at all. All five must be reported as the signature kind.
    const std::vector<Case> cases = {
        {flipped, Minisign::tool().update_signature(package)},
        {package, Minisign::tool().update_signature(package, Minisign::Key::other)},
        {package, crypto::base64_encode(Minisign::tool().sign(flipped))},
        {package, "bm90IGEgc2lnbmF0dXJl"},
        {package, "%%%"},
    };
    auto u = updater::Updater::build(s.config("/latest.json"));
    ASSERT_TRUE(u);
    for (const auto& c : cases) {
        s.server.route("/p/HVN.AppImage", fake::text(c.served));
        auto bytes = u->download(s.release("/p/HVN.AppImage", c.signature), {});
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error().kind, updater::DownloadErrorKind::signature)
            << bytes.error().message;
    }
    // A missing package is a plain download error.
    auto bytes = u->download(s.release("/p/none", Minisign::tool().update_signature(package)), {});
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().kind, updater::DownloadErrorKind::other);
    EXPECT_EQ(bytes.error().message, "Download request failed with status: 404 Not Found");
}

TEST(Updater, KeepsToItsLimitsAndRules) {
    UpdaterServer s;
    auto c = s.config("/latest.json");
    c.max_package_bytes = 100;
    // One byte over the limit of 100.
    s.server.route("/p/big", fake::text(std::string(101, 'b')));
    auto u = updater::Updater::build(c);
    ASSERT_TRUE(u);
    auto big = u->download(s.release("/p/big", "x"), {});
    ASSERT_FALSE(big);
    // The signature "x" is invalid too, so the kind "other" shows that the size limit stops the
    // download before verification.
    EXPECT_EQ(big.error().kind, updater::DownloadErrorKind::other);
    EXPECT_EQ(big.error().message, "the package is larger than 100 bytes");

    // Plain http is refused for the description and for the package.
    fake::FakeServer plain;
    auto http_config = s.config("/latest.json");
    http_config.endpoints = {plain.origin() + "/latest.json"};
    EXPECT_FALSE(updater::Updater::build(http_config));
    auto http_package =
        u->download({"1.3.0", "", test::appimage_key, plain.origin() + "/p", "x"}, {});
    ASSERT_FALSE(http_package);
    // Neither refusal may come after a connection: the plain server has seen no request.
    EXPECT_EQ(plain.requests().size(), 0u);

    // A description that is not newer, or has no package for this kind, offers nothing.
    for (const auto& file :
         {test::UpdateWorld::update_file("1.2.3", {{test::appimage_key, "https://h/a", "s"}}),
          test::UpdateWorld::update_file("1.3.0", {{test::deb_key, "https://h/a", "s"}})}) {
        s.server.route("/latest.json", fake::json_body(file.dump()));
        auto r = u->check();
        // Nothing to offer is a success with an empty release, not an error. Version 1.2.3 equals
        // the running one and so is not newer; 1.3.0 is newer but comes only as a deb, while the
        // target is an AppImage.
        ASSERT_TRUE(r) << r.error();
        EXPECT_FALSE(*r);
    }
    // Without a key or an install kind there is no updater.
    auto no_key = s.config("/latest.json");
    no_key.pubkey = "HVN_UPDATER_PUBKEY_NOT_SET";
    EXPECT_FALSE(updater::Updater::build(no_key));
    auto no_kind = s.config("/latest.json");
    no_kind.target.reset();
    EXPECT_FALSE(updater::Updater::build(no_kind));
}

TEST(Updater, StopsWhenCancelled) {
    UpdaterServer s;
    fake::Response slow = fake::text(std::string(4000, 's'));
    slow.chunk_bytes = 100;
    // 4000 bytes in pieces of 100 make 40 pieces, about 200 ms in all, which leaves time for a
    // cancel at 500 bytes to take effect.
    slow.chunk_delay = std::chrono::milliseconds(5);
    s.server.route("/p/slow", slow);
    auto u = updater::Updater::build(s.config("/latest.json"));
    ASSERT_TRUE(u);
    CancelToken token;
    std::uint64_t seen = 0;
    auto r = u->download(
        s.release("/p/slow", "x"),
        [&](std::uint64_t n, std::optional<std::uint64_t>) {
            seen += n;
            if (seen >= 500)
                token.cancel();
        },
        &token);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, updater::DownloadErrorKind::other);
    // Not an exact 500, since more data may arrive before the cancel is noticed. The kind above is
    // "other" because the download ends before the signature "x" is looked at.
    EXPECT_LT(seen, 4000u);
}

} // namespace
} // namespace hvn
