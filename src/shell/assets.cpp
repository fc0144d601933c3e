/*
 * Finds a page file for a requested path and unpacks it. serve_asset tries several spellings of
 * the path against the table, takes the first entry that matches and decompresses it anew on each
 * request, as nothing is cached here. The MIME type follows the entry that answered and not the
 * request.
 */
#include "assets.hpp"

#include <brotli/decode.h>

#include "log.hpp"

namespace hvn {

const AssetEntry* AssetTable::find(std::string_view path) const {
    // Entries without data are passed over, and of two with the same path the first wins.
    for (std::size_t i = 0; i < count_; ++i)
        if (entries_[i].data && path == entries_[i].path)
            return &entries_[i];
    return nullptr;
}

// The comparison is case-sensitive: a name ending in .PNG gets the octet-stream default.
std::string mime_for_path(std::string_view path) {
    auto ends = [&](std::string_view ext) {
        return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
    };
    if (ends(".html"))
        return "text/html";
    if (ends(".js") || ends(".mjs"))
        return "text/javascript";
    if (ends(".css"))
        return "text/css";
    if (ends(".svg"))
        return "image/svg+xml";
    if (ends(".woff2"))
        return "font/woff2";
    if (ends(".woff"))
        return "font/woff";
    if (ends(".png"))
        return "image/png";
    if (ends(".json"))
        return "application/json";
    if (ends(".ico"))
        return "image/x-icon";
    return "application/octet-stream";
}

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
    BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!s)
        return std::nullopt;
    std::string out;
    std::size_t avail_in = size;
    const uint8_t* next_in = data;
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // All input is handed over at once, so a request for more input means a cut-off stream; it
    // ends the loop and counts as failure below.
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        uint8_t buf[65536];
        std::size_t avail_out = sizeof buf;
        uint8_t* next_out = buf;
        r = BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
    }
    BrotliDecoderDestroyInstance(s);
    // Bytes left after a complete stream are refused too.
    if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0)
        return std::nullopt;
    return out;
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view requested) {
    std::string path(requested);
    if (path.empty() || path == "/")
        path = "/index.html";
    if (path.front() != '/')
        path.insert(path.begin(), '/');
    const AssetEntry* entry = table.find(path);
    if (!entry)
        entry = table.find(path + ".html");
    if (!entry) {
        // Trailing slashes go first, so /docs/ and /docs both lead to /docs/index.html, and a path
        // of slashes alone to /index.html.
        std::string dir = path;
        while (!dir.empty() && dir.back() == '/')
            dir.pop_back();
        entry = table.find(dir + "/index.html");
    }
    if (!entry) {
        HVN_LOG_DEBUG("hvn_shell::assets", "Asset `{}` not found; fallback to index.html", path);
        entry = table.find("/index.html");
    }
    if (!entry)
        return std::nullopt;
    auto bytes = brotli_decompress(entry->data, entry->size);
    if (!bytes)
        return std::nullopt;
    return ServedAsset{entry->path, mime_for_path(entry->path), std::move(*bytes)};
}

} // namespace hvn
