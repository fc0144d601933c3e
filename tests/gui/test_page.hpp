#pragma once
// A small page for the window tests and benchmarks, packed the way the shipped page is: its files
// from tests/gui/page/ (and any made by the test), each a brotli stream served at "/<name>".
#include <brotli/encode.h>

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "shell/assets.hpp"

namespace hvn::test {

// Bytes that differ from one read of a stream to the next, so a read lost, repeated or out of
// order shows: byte i is (i * 31 + i / 512) % 256 (the test page checks the same).
inline std::string varying_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + (i >> 9)) & 255);
    return bytes;
}

class TestPage {
public:
    TestPage(const std::string& source_dir, std::initializer_list<const char*> files,
             const std::vector<std::pair<std::string, std::string>>& made = {}) {
        for (const char* name : files) {
            paths_.push_back(std::string("/") + name);
            streams_.push_back(brotli(read_file(source_dir + "/tests/gui/page/" + name)));
        }
        for (const auto& [name, content] : made) {
            paths_.push_back("/" + name);
            streams_.push_back(brotli(content));
        }
        // Filled once the strings no longer move.
        for (std::size_t i = 0; i < streams_.size(); ++i)
            entries_.push_back({paths_[i].c_str(),
                                reinterpret_cast<const unsigned char*>(streams_[i].data()),
                                streams_[i].size()});
    }
    TestPage(const TestPage&) = delete;
    TestPage& operator=(const TestPage&) = delete;

    AssetTable table() const { return AssetTable(entries_.data(), entries_.size()); }

private:
    static std::string read_file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static std::string brotli(const std::string& plain) {
        std::size_t n = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
        std::string out(n, '\0');
        BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                              reinterpret_cast<const std::uint8_t*>(plain.data()), &n,
                              reinterpret_cast<std::uint8_t*>(out.data()));
        out.resize(n);
        return out;
    }

    std::vector<std::string> paths_;
    std::vector<std::string> streams_;
    std::vector<AssetEntry> entries_;
};

} // namespace hvn::test
