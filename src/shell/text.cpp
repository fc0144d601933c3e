#include "text.hpp"

#include <fmt/format.h>

namespace hvn {

namespace {

// Length of the valid UTF-8 sequence at the start of `s`; 0 when it is invalid, in which case
// `bad` is the length of its maximal valid prefix (at least 1), which becomes one U+FFFD.
std::size_t utf8_sequence(std::string_view s, std::size_t& bad) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    bad = 1;
    if (c < 0x80)
        return 1;
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
        len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        len = 3;
        if (c == 0xe0)
            lo = 0xa0;
        if (c == 0xed)
            hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        len = 4;
        if (c == 0xf0)
            lo = 0x90;
        if (c == 0xf4)
            hi = 0x8f;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < len; ++i) {
        if (i >= s.size())
            return 0;
        const unsigned char x = b(i);
        const bool ok = i == 1 ? (x >= lo && x <= hi) : (x >= 0x80 && x <= 0xbf);
        if (!ok)
            return 0;
        bad = i + 1;
    }
    return len;
}

} // namespace

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t bad = 0;
        const std::size_t n = utf8_sequence(bytes, bad);
        if (n == 0)
            return false;
        bytes.remove_prefix(n);
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t bad = 0;
        const std::size_t n = utf8_sequence(bytes, bad);
        if (n == 0) {
            out += "\xef\xbf\xbd";
            bytes.remove_prefix(bad);
        } else {
            out.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
        }
    }
    return out;
}

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += fmt::format("\\u{{{:x}}}", c);
            else
                out += ch;
        }
    }
    out += '"';
    return out;
}

} // namespace hvn
