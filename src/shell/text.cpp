/*
 * Checks and repairs UTF-8, trims Unicode white space and quotes text for logs, working on bytes
 * throughout. is_valid_utf8 and utf8_lossy walk the input with the same decoder, one sequence at a
 * time, and differ in what they do with a bad one: the first stops, the second writes a
 * replacement and goes on. The trimmers share one matcher for both ends.
 */
#include "text.hpp"

#include <fmt/format.h>

namespace hvn {

namespace {

// Length of the valid UTF-8 sequence at the start of `s`; 0 when it is invalid, in which case
// `bad` is the length of its maximal valid prefix (at least 1), which becomes one U+FFFD.
std::size_t utf8_sequence(std::string_view s, std::size_t& bad) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // Reads the first byte unchecked, so `s` must not be empty; both callers loop only while bytes
    // are left.
    const unsigned char c = b(0);
    bad = 1;
    if (c < 0x80)
        return 1;
    std::size_t len = 0;
    // Bounds of the second byte, narrowed below for four lead bytes: after E0 and F0 a lower one
    // would be an overlong form, after ED a higher one a surrogate, after F4 a higher one a code
    // point past U+10FFFF.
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
        // Bytes E2 82 41 pass at i = 1, so `bad` is 2, and fail at i = 2: the first two become one
        // U+FFFD and 41 is read afresh as A.
        bad = i + 1;
    }
    return len;
}

// The White_Space characters beyond ASCII, as UTF-8.
constexpr std::string_view wide_white_space[] = {
    "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81",
    "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86",
    "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8",
    "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};

// Length of the white space character that starts `s` (or, `at_end`, ends it); 0 when none does.
std::size_t white_space_at(std::string_view s, bool at_end) {
    if (s.empty())
        return 0;
    if (is_space(at_end ? s.back() : s.front()))
        return 1;
    // Each entry begins with a lead byte, so a match at the end can't start inside another
    // character.
    for (const auto w : wide_white_space)
        if (at_end ? s.ends_with(w) : s.starts_with(w))
            return w.size();
    return 0;
}

} // namespace

std::string_view trim_unicode_white_space_end(std::string_view text) {
    while (const std::size_t n = white_space_at(text, true))
        text.remove_suffix(n);
    return text;
}

std::string trim_unicode_white_space(std::string_view text) {
    while (const std::size_t n = white_space_at(text, false))
        text.remove_prefix(n);
    return std::string(trim_unicode_white_space_end(text));
}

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
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters below; as unsigned they go through unescaped.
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
