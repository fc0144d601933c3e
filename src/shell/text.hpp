#pragma once
// ASCII text helpers for the readers of outside text (tool output, files, server answers).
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

// Only A-Z change: other bytes, UTF-8 sequences included, stay as they are.
inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace hvn
