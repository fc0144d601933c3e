/*
 * Turns the host text of a URL into its serialised form or refuses it, and percent-encodes bytes
 * by named sets. A bracketed host goes through the IPv6 reader and writer, and a host of a
 * non-special scheme is only checked and encoded. Any other host is percent-decoded, taken to
 * ASCII label by label, checked for forbidden bytes and, if its last label is numeric, read as
 * IPv4. That order matters, since each step relies on the form the one before it leaves. A refusal
 * at any stage is an empty optional that parse_host passes on; no state is kept between calls.
 */
#include "url_host.hpp"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace hvn::url::detail {

namespace {

constexpr int eof = -1;

// The query, path and userinfo sets build on one another, so a byte added to query_like reaches
// them all. The fragment set stands apart: it has '`' but not '#'. '%' is in none of the sets, so
// text that already holds "%20" keeps it and does not become "%2520".
bool in_encode_set(unsigned char b, EncodeSet set) {
    // Control bytes, DEL and every byte of a non-ASCII UTF-8 sequence are encoded in every set, so
    // the switch decides only about printable ASCII.
    if (b < 0x20 || b > 0x7e)
        return true;
    const auto query_like = [b] {
        return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    };
    const auto path_like = [&] {
        return query_like() || b == '?' || b == '`' || b == '{' || b == '}';
    };
    switch (set) {
    case EncodeSet::c0_control:
        return false;
    case EncodeSet::fragment:
        return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::query:
        return query_like();
    case EncodeSet::special_query:
        return query_like() || b == '\'';
    case EncodeSet::path:
        return path_like();
    case EncodeSet::userinfo:
        // The range '[' to '^' takes in the backslash and ']' as well.
        return path_like() || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
               (b >= '[' && b <= '^') || b == '|';
    }
    return true;
}

} // namespace

// The escape uses upper-case digits, high nibble first: byte 0xE9 becomes "%E9".
void append_encoded(std::string& out, unsigned char b, EncodeSet set) {
    static constexpr char hex[] = "0123456789ABCDEF";
    if (in_encode_set(b, set)) {
        out += '%';
        out += hex[b >> 4];
        out += hex[b & 0xf];
    } else {
        out += static_cast<char>(b);
    }
}

std::string encoded(std::string_view s, EncodeSet set) {
    std::string out;
    for (char c : s)
        append_encoded(out, static_cast<unsigned char>(c), set);
    return out;
}

namespace {

// Decodes in a single pass, so "%2541" gives "%41" and not "A". A '%' without two hex digits after
// it stays as it is.
std::string percent_decoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The bytes refused in an opaque host. '%' is not among them, because escapes stay undecoded
// there.
bool is_forbidden_host(unsigned char c) {
    switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}
// For a domain the escapes are already decoded, so a '%' still present is refused too, along with
// the remaining control bytes and DEL.
bool is_forbidden_domain(unsigned char c) {
    return is_forbidden_host(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

// Gives at least one part even for an empty string, which is why callers may use back() unchecked.
// "a." gives "a" and "". The parts are views into `s`, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos)
            return parts;
        start = dot + 1;
    }
}

// An IPv4 part in decimal, octal ("0" prefix) or hexadecimal ("0x" prefix). Values past 2^32 are
// held at 2^32 + 1, which every caller refuses just the same.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    if (s.empty())
        return std::nullopt;
    unsigned radix = 10;
    // A lone "0" is too short for either prefix and is read as decimal. "0x" with nothing after it
    // is 0, since the loop then has no digit to refuse.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    constexpr std::uint64_t cap = (std::uint64_t{1} << 32) + 1;
    std::uint64_t value = 0;
    for (char c : s) {
        unsigned digit = 0;
        if (radix == 16 && is_hex(c))
            digit = static_cast<unsigned>(hex_value(c));
        else if (is_digit(c) && static_cast<unsigned>(c - '0') < radix)
            digit = static_cast<unsigned>(c - '0');
        else
            return std::nullopt;
        // Capping at every digit keeps the product within 64 bits however long the part is.
        value = std::min(cap, value * radix + digit);
    }
    return value;
}

// Decides whether a host must be an IPv4 address, looking only at the last label and ignoring one
// trailing dot. Digits alone are enough even when they make no valid number: "a.09" counts, and
// parse_ipv4 then refuses it instead of letting it pass as a name.
bool ends_in_a_number(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos)
        return true;
    return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = ipv4_number(part);
        if (!n)
            return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255)
            return std::nullopt;
    // With n parts the last one has 5 - n bytes to fill, so its limit is 2^32 for one part, 2^24
    // for two and 256 for four.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size()))))
        return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
           std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

// Reads the text between the brackets. `piece` is the next slot to fill; `compress` is the slot
// just after the one "::" takes, so "::" stands for at least one zero piece. Pieces after it are
// stored right behind it and moved to the end once the count is known.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6_pieces(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0, p = 0;
    std::optional<std::size_t> compress;
    const auto at = [&](std::size_t i) { return i < in.size() ? in[i] : eof; };
    if (at(p) == ':') {
        if (at(p + 1) != ':')
            return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != eof) {
        if (piece == 8)
            return std::nullopt;
        if (at(p) == ':') {
            if (compress)
                return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0, length = 0;
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        // The digits just read were the first part of a dotted IPv4 tail, so they are read again
        // as decimal. The tail fills two pieces, hence the limit of 6.
        if (at(p) == '.') {
            if (length == 0 || piece > 6)
                return std::nullopt;
            p -= length;
            int numbers_seen = 0;
            while (at(p) != eof) {
                if (numbers_seen > 0) {
                    if (at(p) != '.' || numbers_seen >= 4)
                        return std::nullopt;
                    ++p;
                }
                if (!is_digit(at(p)))
                    return std::nullopt;
                // An empty `part` tells "no digit yet" from a leading zero: "0" is accepted, "01"
                // is refused.
                std::optional<unsigned> part;
                while (is_digit(at(p))) {
                    const auto n = static_cast<unsigned>(at(p) - '0');
                    if (!part)
                        part = n;
                    else if (*part == 0)
                        return std::nullopt;
                    else
                        part = *part * 10 + n;
                    if (*part > 255)
                        return std::nullopt;
                    ++p;
                }
                // Two decimal parts share one piece: 1 and then 2 give 1 * 0x100 + 2 = 0x0102.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece;
            }
            if (numbers_seen != 4)
                return std::nullopt;
            break;
        }
        // A single colon must be followed by something, so "1:" is refused. In "1::" the second
        // colon is left for the next round, which records the compression. A fifth hex digit ends
        // up in the refusal below.
        if (at(p) == ':') {
            ++p;
            if (at(p) == eof)
                return std::nullopt;
        } else if (at(p) != eof) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces after "::" to the end, last one first, and the zeros swap into their
        // place. For "1::2:3", `compress` is 2 and `piece` is 4, so slot 3 goes to 7 and slot 2 to
        // 6.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
    // The first longest run of two or more zero pieces is written as "::".
    std::optional<std::size_t> compress;
    // Starting at 1 leaves a lone zero piece written as "0", and the strict comparison below keeps
    // the first of equally long runs.
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && a[j] == 0)
            ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j == i ? i + 1 : j;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && a[i] == 0)
            continue;
        ignore_zero = false;
        if (compress == i) {
            // Past the start, the piece before has already written one ':', so one more completes
            // the "::".
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned nibble = (a[i] >> shift) & 0xf;
            // Drops leading zeros but keeps the last digit, so 0x00a0 is "a0" and zero is "0".
            if (leading && nibble == 0 && shift > 0)
                continue;
            leading = false;
            out += hex[nibble];
        }
        if (i != 7)
            out += ':';
    }
    return out + "]";
}

// The label separators of domain to ASCII: "." and the three full stops that map to it.
std::size_t separator_length(std::string_view s, std::size_t at) {
    // Returns the separator's length in bytes, or 0 if there is none. `at` must be inside `s`.
    if (s[at] == '.')
        return 1;
    for (std::string_view stop : {"\xe3\x80\x82", "\xef\xbc\x8e", "\xef\xbd\xa1"})
        if (s.substr(at, stop.size()) == stop)
            return stop.size();
    return 0;
}

// An ASCII label that begins with "xn--" in any letter case claims to be encoded already, so it
// goes through libidn2 to be checked as well.
bool needs_idna(std::string_view label) {
    if (std::any_of(label.begin(), label.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return true;
    return label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' &&
           label[2] == '-' && label[3] == '-';
}

// One label outside ASCII, or in the "xn--" form, to its A-label through libidn2's
// non-transitional processing: mapped, normalised and checked as IDNA2008 asks, which is stricter
// than the URL Standard in places (symbols and emoji, hyphens at the ends or in the third and
// fourth place, labels over 63 bytes, right-to-left rules for a label of digits alone). A refusal
// there is kept: such a name is not one a registry hands out.
std::optional<std::string> label_to_ascii(std::string_view label) {
    // libidn2 reads a C string; a NUL byte is a forbidden domain code point anyway.
    if (label.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::string input(label);
    char* output = nullptr;
    const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(input.c_str()),
                                  reinterpret_cast<std::uint8_t**>(&output),
                                  IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    // libidn2 allocates the result, so it goes back through idn2_free on every return below.
    const std::unique_ptr<char, decltype(&idn2_free)> owned(output, &idn2_free);
    if (rc != IDN2_OK || !output)
        return std::nullopt;
    std::string ascii(output);
    // The name has been split already, so a dot here would slip an extra label into it.
    if (ascii.find('.') != std::string::npos)
        return std::nullopt;
    for (char& c : ascii)
        c = lower(c);
    return ascii;
}

// Domain to ASCII as the URL Standard sets it (no hyphen or DNS length checks): labels that are
// plain ASCII are only lower-cased, the others go through libidn2 one by one, so that a refusal of
// its own for an ASCII label (hyphens, length) does not spread to the whole name.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    std::string out;
    std::size_t start = 0;
    // Runs one step past the end so that the last label is handled like the others. Empty labels
    // are kept: "a..b" stays "a..b".
    for (std::size_t i = 0;; ++i) {
        const std::size_t separator = i < domain.size() ? separator_length(domain, i) : 0;
        if (i < domain.size() && separator == 0)
            continue;
        const auto label = domain.substr(start, i - start);
        if (needs_idna(label)) {
            auto ascii = label_to_ascii(label);
            if (!ascii)
                return std::nullopt;
            out += *ascii;
        } else {
            for (char c : label)
                out += lower(c);
        }
        if (i >= domain.size())
            break;
        out += '.';
        // The loop's own increment adds the last byte: a three-byte separator at 5 sets `i` to 7
        // and `start` to 8.
        i += separator - 1;
        start = i + 1;
    }
    if (out.empty())
        return std::nullopt;
    return out;
}
} // namespace

std::optional<std::string> parse_host(std::string_view in, bool special) {
    if (!in.empty() && in[0] == '[') {
        if (in.size() < 2 || in.back() != ']')
            return std::nullopt;
        auto pieces = parse_ipv6_pieces(in.substr(1, in.size() - 2));
        if (!pieces)
            return std::nullopt;
        return serialize_ipv6(*pieces);
    }
    // An opaque host keeps its letter case and its escapes, and an empty one is accepted, while an
    // empty special host is refused in domain_to_ascii.
    if (!special) {
        for (char c : in)
            if (is_forbidden_host(static_cast<unsigned char>(c)))
                return std::nullopt;
        return encoded(in, EncodeSet::c0_control);
    }
    auto ascii = domain_to_ascii(percent_decoded(in));
    if (!ascii)
        return std::nullopt;
    // Checked after decoding and mapping, so an escaped delimiter is caught too: "a%2Fb" has
    // become "a/b" and is refused.
    for (char c : *ascii)
        if (is_forbidden_domain(static_cast<unsigned char>(c)))
            return std::nullopt;
    if (ends_in_a_number(*ascii))
        return parse_ipv4(*ascii);
    return ascii;
}

} // namespace hvn::url::detail
