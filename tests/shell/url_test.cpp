// The URL parser against Node's WHATWG URL (recorded by tools/url_oracle.mjs), a few fields
// checked by hand, and a robustness run over random and mutated bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "shell/json.hpp"
#include "shell/url.hpp"

namespace hvn {
namespace {

json load_cases() {
    std::ifstream in(std::string(HVN_SOURCE_DIR) + "/tests/data/url_cases.json");
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str(), nullptr, false);
}

std::optional<url::Url> parse_case(const json& c) {
    if (c["base"].is_null())
        return url::parse(c["input"].get<std::string>());
    auto base = url::parse(c["base"].get<std::string>());
    if (!base)
        return std::nullopt; // a base that does not parse fails the whole parse
    return url::parse(c["input"].get<std::string>(), &*base);
}

// What differs between our parse and Node's record; empty when they agree.
std::string differences(const json& c, const std::optional<url::Url>& u) {
    if (c.contains("standard_failure"))
        return u ? "ours parsed it as " + u->href() + ", the URL Standard fails it" : "";
    const bool node_failed = c["failure"].get<bool>() || c.contains("refused_here");
    if (node_failed && !u)
        return "";
    if (node_failed)
        return "ours parsed it as " + u->href() + ", Node failed or it is refused here on purpose";
    if (!u)
        return "ours failed, Node gave " + c["href"].get<std::string>();
    std::string out;
    if (c.contains("standard_href")) {
        // The recorded Node version leaves dot segments in place here; the standard's answer
        // is kept.
        if (c["standard_href"].get<std::string>() != u->href())
            out = "href: ours " + u->href() + ", standard " + c["standard_href"].dump();
        return out;
    }
    const auto check = [&](const char* key, const std::string& ours) {
        if (c[key].get<std::string>() != ours)
            out +=
                std::string(key) + ": ours " + json(ours).dump() + ", Node " + c[key].dump() + "; ";
    };
    check("href", u->href());
    check("origin", u->origin());
    check("protocol", u->scheme + ":");
    check("username", u->username);
    check("password", u->password);
    check("hostname", u->host.value_or(""));
    check("port", u->port ? std::to_string(*u->port) : "");
    check("pathname", u->path);
    check("search", u->query && !u->query->empty() ? "?" + *u->query : "");
    check("hash", u->fragment && !u->fragment->empty() ? "#" + *u->fragment : "");
    return out;
}

TEST(UrlOracle, AgreesWithNodeOnEveryRecordedCase) {
    const json data = load_cases();
    ASSERT_TRUE(data.is_object()) << "tests/data/url_cases.json is missing or broken";
    const json& cases = data["cases"];
    // Guards against a truncated file passing with nothing compared.
    ASSERT_GE(cases.size(), 600u);
    std::size_t failures = 0, refused_here = 0;
    for (const auto& c : cases) {
        const auto ours = parse_case(c);
        const std::string diff = differences(c, ours);
        if (!diff.empty())
            ADD_FAILURE() << "input " << c["input"].dump() << " base " << c["base"].dump() << ": "
                          << diff;
        failures += c["failure"].get<bool>() ? 1 : 0;
        refused_here += c.contains("refused_here") ? 1 : 0;
    }
    // The table must exercise both outcomes, and the deliberate refusals (international names
    // that IDNA2008 refuses) stay few.
    EXPECT_GE(failures, 100u);
    EXPECT_LE(refused_here, 16u);
}

TEST(UrlParse, FillsEveryField) {
    auto u = url::parse("HTTPS://us%65r:p%40ss@Sub.EXAMPLE.com:8443/a/./b/%2E%2e/c?q=1#frag");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme, "https");
    EXPECT_EQ(u->username, "us%65r");
    EXPECT_EQ(u->password, "p%40ss");
    EXPECT_EQ(u->host, "sub.example.com");
    EXPECT_EQ(u->port, 8443);
    EXPECT_EQ(u->path, "/a/c");
    EXPECT_FALSE(u->opaque_path);
    EXPECT_EQ(u->query, "q=1");
    EXPECT_EQ(u->fragment, "frag");
    EXPECT_EQ(u->origin(), "https://sub.example.com:8443");

    auto mail = url::parse("mailto:someone@example.com");
    ASSERT_TRUE(mail);
    EXPECT_TRUE(mail->opaque_path);
    EXPECT_FALSE(mail->host);
    EXPECT_EQ(mail->path, "someone@example.com");

    auto bare = url::parse("http://example.com");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->port, std::nullopt);
    EXPECT_EQ(bare->query, std::nullopt);
    EXPECT_EQ(bare->fragment, std::nullopt);
    auto empty_parts = url::parse("http://example.com:80/?#");
    ASSERT_TRUE(empty_parts);
    EXPECT_EQ(empty_parts->port, std::nullopt); // the default port is dropped
    EXPECT_EQ(empty_parts->query, "");
    EXPECT_EQ(empty_parts->fragment, "");
    EXPECT_EQ(empty_parts->href(), "http://example.com/?#");
}

TEST(UrlParse, ResolvesAgainstBaseBuiltByHand) {
    // A base need not come from the parser: the path is split back into segments.
    url::Url base;
    base.scheme = "https";
    base.host = "host.test";
    base.path = "/a/b/c";
    base.query = "q";
    const std::pair<const char*, const char*> table[] = {
        {"d", "https://host.test/a/b/d"},  {"../d", "https://host.test/a/d"},
        {"", "https://host.test/a/b/c?q"}, {"#f", "https://host.test/a/b/c?q#f"},
        {"//other", "https://other/"},     {"/d/./e/..", "https://host.test/d/"},
        {"http://x:80/", "http://x/"},     {"\\\\other\\d", "https://other/d"},
    };
    for (const auto& [input, href] : table) {
        auto u = url::parse(input, &base);
        ASSERT_TRUE(u) << input;
        EXPECT_EQ(u->href(), href) << input;
    }
}

TEST(UrlParse, ReadsBrokenUtf8AsReplacementCharacters) {
    // Each broken sequence becomes U+FFFD, which the path set percent-encodes.
    const std::pair<std::string, std::string> table[] = {
        {"http://h/\xff", "http://h/%EF%BF%BD"},
        {"http://h/\xc3", "http://h/%EF%BF%BD"},
        {"http://h/\xe2\x82x", "http://h/%EF%BF%BDx"},
        {"http://h/\xed\xa0\x80", "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
        {"http://h/\xc3\xa9", "http://h/%C3%A9"},
        {std::string("http://h/a\0b", 12), "http://h/a%00b"},
    };
    for (const auto& [input, href] : table) {
        auto u = url::parse(input);
        ASSERT_TRUE(u) << json(href).dump();
        EXPECT_EQ(u->href(), href);
    }
    EXPECT_FALSE(url::parse("http://h\xff/")); // no host may hold U+FFFD
}

// The bytes with everything outside printable ASCII written as \xHH.
std::string shown(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
    return out;
}

// Parses from an exact-size heap copy so that the address sanitizer sees any read past the end.
std::optional<url::Url> parse_exact(const std::string& bytes, const url::Url* base) {
    auto copy = std::make_unique<char[]>(bytes.size() + (bytes.empty() ? 1 : 0));
    std::copy(bytes.begin(), bytes.end(), copy.get());
    return url::parse(std::string_view(copy.get(), bytes.size()), base);
}

void expect_sound(const std::optional<url::Url>& u, const std::string& input) {
    if (!u)
        return;
    const std::string href = u->href();
    for (unsigned char c : href)
        ASSERT_TRUE(c >= 0x20 && c < 0x7f)
            << "unprintable byte in " << shown(href) << " from " << shown(input);
    // A serialisation reads back as itself.
    auto again = url::parse(href);
    ASSERT_TRUE(again) << href << " from " << shown(input);
    EXPECT_EQ(again->href(), href) << "from " << shown(input);
}

TEST(UrlRobustness, RandomAndMutatedBytesNeverBreakTheParser) {
    std::mt19937 rng(20240611); // fixed: every run sees the same inputs
    const std::string alphabet = "htpsfilewx:/\\?#@[]%.0123456789abcdefABCDEFX|^ \t\n\r\x01\x7f"
                                 "\x80\xc3\xa9\xff\xe2\xed";
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    std::vector<std::string> seeds;
    const json data = load_cases();
    for (const auto& c : data["cases"])
        seeds.push_back(c["input"].get<std::string>());
    seeds.push_back("http://[1:2:3:4:5:6:1.2.3.4]:8080/a/%2e%2E/b?c#d");
    seeds.push_back("file:///C|/a/../../..");
    auto base = url::parse("https://u:p@host.test:444/a/b/c?q#f");
    auto file_base = url::parse("file:///C:/a/b");
    ASSERT_TRUE(base && file_base);

    for (int round = 0; round < 6000; ++round) {
        std::string input;
        if (round % 3 == 0) {
            const std::size_t length = pick(48);
            for (std::size_t i = 0; i < length; ++i)
                input += round % 2 ? static_cast<char>(pick(256)) : alphabet[pick(alphabet.size())];
        } else {
            input = seeds[pick(seeds.size())];
            for (std::size_t edits = 1 + pick(4); edits > 0; --edits) {
                const std::size_t at = input.empty() ? 0 : pick(input.size() + 1);
                const char c = alphabet[pick(alphabet.size())];
                switch (pick(3)) {
                case 0:
                    input.insert(at, 1, c);
                    break;
                case 1:
                    if (at < input.size())
                        input.erase(at, 1);
                    break;
                default:
                    if (at < input.size())
                        input[at] = c;
                }
            }
        }
        expect_sound(parse_exact(input, nullptr), input);
        expect_sound(parse_exact(input, &*base), input);
        expect_sound(parse_exact(input, &*file_base), input);
        if (HasFatalFailure())
            return;
    }
}

} // namespace
} // namespace hvn
