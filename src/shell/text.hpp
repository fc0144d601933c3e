#pragma once
// Text helpers for the readers of outside text (tool output, files, server answers, devices).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace hvn {

// White space as the C locale has it: blank, tab, line feed, carriage return, form feed and
// vertical tab.
constexpr bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

constexpr std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

// Unicode White_Space dropped from both ends: the white space of is_space and U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000. Only their well-formed
// encodings count, so the bytes of a broken sequence stay.
std::string trim_unicode_white_space(std::string_view text);
// The same at the end only, as a view into `text`.
std::string_view trim_unicode_white_space_end(std::string_view text);

// Only A-Z change: other bytes, UTF-8 sequences included, stay as they are.
inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A text in double quotes as log lines show it: backslashes, quotes and control characters
// escaped ("\n", "\0", "\u{1b}"), everything else as it is.
std::string debug_quoted(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// Text of bytes that should be UTF-8: each invalid sequence becomes U+FFFD, one per maximal
// invalid subpart (the longest beginning of a valid sequence, or a single byte).
std::string utf8_lossy(std::string_view bytes);
inline std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
    return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Appends code point `c` (at most U+10FFFF; the caller rules out anything else) as UTF-8.
inline void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace hvn
