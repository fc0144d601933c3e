/*
 * Checks how a request path is matched to a stored asset, which MIME type goes with it, and that
 * the stored Brotli stream is unpacked. The fixture compresses small bodies, pairs them by index
 * with paths and wraps the entries in an AssetTable, which the tests pass to serve_asset. The
 * entries point into the fixture's own strings, so those must not change after SetUp.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>

#include "shell/assets.hpp"
#include "support/test_support.hpp"

namespace hvn {
namespace {

std::string brotli(const std::string& plain) {
    // Goes in as the buffer's capacity and comes back from the encoder as the length written,
    // which is why the string is cut to it afterwards.
    size_t n = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
    std::string out(n, '\0');
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                          reinterpret_cast<const uint8_t*>(plain.data()), &n,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(n);
    return out;
}

class Assets : public ::testing::Test {
protected:
    std::vector<std::string> streams{brotli("<html>root</html>"), brotli("<svg/>"),
                                     brotli("console.log(1)"), brotli("<html>docs</html>"),
                                     "not brotli at all"};
    std::vector<AssetEntry> entries;
    void SetUp() override {
        const char* paths[] = {"/index.html", "/hvn.svg", "/assets/index-Ab12Cd34.js",
                               "/docs/index.html", "/broken.css"};
        // Pairs by position, so both lists need the same order and length. Growing or reassigning
        // `streams` later would leave the stored pointers dangling.
        for (size_t i = 0; i < streams.size(); ++i)
            entries.push_back({paths[i], reinterpret_cast<const unsigned char*>(streams[i].data()),
                               streams[i].size()});
    }
    AssetTable table() const { return AssetTable(entries.data(), entries.size()); }
};

TEST_F(Assets, LookupOrderAndFallback) {
    struct Case {
        const char* request;
        const char* served;
        const char* mime;
    } cases[] = {
        {"", "/index.html", "text/html"},
        {"/", "/index.html", "text/html"},
        {"/hvn.svg", "/hvn.svg", "image/svg+xml"},
        {"/assets/index-Ab12Cd34.js", "/assets/index-Ab12Cd34.js", "text/javascript"},
        {"/index", "/index.html", "text/html"},
        {"/docs", "/docs/index.html", "text/html"},
        {"/docs/", "/docs/index.html", "text/html"},
        {"/dashboard/system", "/index.html", "text/html"},
        {"/assets/index-OLDHASH1.js", "/index.html", "text/html"},
    };
    // "/docs" finds its own index page, while "/dashboard/system" and the outdated script name
    // match no entry and get the root page.
    for (const auto& c : cases) {
        auto a = serve_asset(table(), c.request);
        ASSERT_TRUE(a) << c.request;
        EXPECT_EQ(a->path, c.served) << c.request;
        EXPECT_EQ(a->mime, c.mime) << c.request;
    }
    EXPECT_EQ(serve_asset(table(), "/hvn.svg")->bytes, "<svg/>");
    EXPECT_EQ(serve_asset(table(), "/dashboard")->bytes, "<html>root</html>");
}

TEST_F(Assets, MissingDocumentAndBrokenStreams) {
    // The path is in the table but its bytes don't decode: the answer is empty, not the root page.
    EXPECT_FALSE(serve_asset(table(), "/broken.css"));
    // Holds just the SVG, so an unknown path has no "/index.html" to fall back on.
    std::vector<AssetEntry> no_index{entries[1]};
    EXPECT_FALSE(serve_asset(AssetTable(no_index.data(), 1), "/anything"));
    EXPECT_TRUE(serve_asset(AssetTable(no_index.data(), 1), "/hvn.svg"));
    EXPECT_EQ(mime_for_path("/a.woff2"), "font/woff2");
    EXPECT_EQ(mime_for_path("/a.woff"), "font/woff");
    EXPECT_EQ(mime_for_path("/a.css"), "text/css");
    // Truncated stream.
    const std::string half = streams[0].substr(0, streams[0].size() / 2);
    EXPECT_FALSE(
        brotli_decompress(reinterpret_cast<const unsigned char*>(half.data()), half.size()));
}

} // namespace
} // namespace hvn
