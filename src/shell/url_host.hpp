#pragma once
// Pieces of the URL parser shared by its state machine and its host parser.
#include <optional>
#include <string>
#include <string_view>

namespace hvn::url::detail {

inline bool is_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
inline bool is_hex(int c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline int hex_value(int c) {
    return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}
inline char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// Appends `b`, percent-encoded when it is in `set`.
void append_encoded(std::string& out, unsigned char b, EncodeSet set);
std::string encoded(std::string_view s, EncodeSet set);

// The serialised host (domain, dotted IPv4, "[IPv6]", or opaque host when not `special`); none
// when the host is refused.
std::optional<std::string> parse_host(std::string_view in, bool special);

} // namespace hvn::url::detail
