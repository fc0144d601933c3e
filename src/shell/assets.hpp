#pragma once
// The page's files, packed into the executable as brotli streams and served by path.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace hvn {

struct AssetEntry {
    const char* path; // begins with "/"
    const unsigned char* data;
    std::size_t size;
};

struct ServedAsset {
    std::string path; // the entry that answered
    std::string mime;
    std::string bytes; // decompressed
};

class AssetTable {
public:
    AssetTable(const AssetEntry* entries, std::size_t count) : entries_(entries), count_(count) {}
    const AssetEntry* find(std::string_view path) const;
    std::size_t size() const { return count_; }
    const AssetEntry& at(std::size_t i) const { return entries_[i]; }

private:
    const AssetEntry* entries_;
    std::size_t count_;
};

// The table generated from the built page.
AssetTable embedded_assets();

std::string mime_for_path(std::string_view path);

// The path itself, then with ".html", then followed by "/index.html", else "/index.html"
// (logged at debug). None: not even "/index.html" is there, or its stream is broken.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view path);

// Decompresses one complete brotli stream; none when it is not one.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

} // namespace hvn
