/*
 * Parses version text into three numbers plus pre-release identifiers, and ranks two such
 * versions. Parsing is strict and stops with nullopt at the first part that breaks a rule, so the
 * comparison works on parsed values and has no failure case of its own. is_newer_version joins
 * both steps for callers that hold raw text. No state is kept between calls.
 */
#include "update/app_update_version.hpp"

#include <algorithm>

namespace hvn {

namespace {

bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::optional<std::uint64_t> core_number(std::string_view part) {
    // At most nine digits keeps the value below 1,000,000,000, so the loop below needs no overflow
    // test.
    if (part.empty() || part.size() > 9 || !all_digits(part))
        return std::nullopt;
    if (part.size() > 1 && part[0] == '0')
        return std::nullopt;
    std::uint64_t n = 0;
    for (char c : part)
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    return n;
}

// Empty pieces are kept: "1.2." gives "1", "2" and "", and core_number then refuses the last. The
// pieces are views into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(sep, start);
        if (at == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// The value of an identifier made of digits, when it fits in 64 bits.
std::optional<std::uint64_t> numeric_identifier(std::string_view id) {
    if (!all_digits(id))
        return std::nullopt;
    std::uint64_t n = 0;
    for (char c : id) {
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently. With n =
        // 1844674407370955161, a next digit 5 gives a limit equal to n and passes as UINT64_MAX; a
        // 6 lowers the limit by one and is refused.
        if (n > (UINT64_MAX - d) / 10)
            return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    const auto na = numeric_identifier(a);
    const auto nb = numeric_identifier(b);
    if (na && nb)
        return *na <=> *nb;
    // A numeric identifier ranks below a textual one, so "7" comes before "beta".
    if (na)
        return std::strong_ordering::less;
    if (nb)
        return std::strong_ordering::greater;
    const int c = a.compare(b); // bytes in ASCII order; a prefix is less
    return c < 0 ? std::strong_ordering::less
                 : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

} // namespace

std::optional<AppVersion> parse_app_version(std::string_view text) {
    std::string_view core = text;
    std::optional<std::string_view> pre;
    // The first dash ends the core. "1.2.3-" still sets `pre`, to an empty text, which then fails
    // as an empty identifier; a second dash fails ascii_alnum.
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        core = text.substr(0, dash);
        pre = text.substr(dash + 1);
    }
    const auto parts = split(core, '.');
    if (parts.size() != 3)
        return std::nullopt;
    AppVersion v;
    std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto n = core_number(parts[i]);
        if (!n)
            return std::nullopt;
        *fields[i] = *n;
    }
    if (pre) {
        for (std::string_view id : split(*pre, '.')) {
            if (id.empty() || !std::all_of(id.begin(), id.end(), ascii_alnum))
                return std::nullopt;
            v.pre_release.emplace_back(id);
        }
    }
    return v;
}

std::strong_ordering compare_app_versions(const AppVersion& a, const AppVersion& b) {
    if (auto c = a.major <=> b.major; c != 0)
        return c;
    if (auto c = a.minor <=> b.minor; c != 0)
        return c;
    if (auto c = a.patch <=> b.patch; c != 0)
        return c;
    if (a.pre_release.empty() && b.pre_release.empty())
        return std::strong_ordering::equal;
    // With equal numbers the release wins: 2.0.0 ranks above 2.0.0-rc.1.
    if (a.pre_release.empty())
        return std::strong_ordering::greater;
    if (b.pre_release.empty())
        return std::strong_ordering::less;
    const std::size_t shared = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < shared; ++i)
        if (auto c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0)
            return c;
    // When the shared identifiers tie, the longer list ranks higher: 1.0.0-beta.1 is above
    // 1.0.0-beta.
    return a.pre_release.size() <=> b.pre_release.size();
}

bool is_newer_version(std::string_view a, std::string_view b) {
    const auto va = parse_app_version(a);
    const auto vb = parse_app_version(b);
    return va && vb && compare_app_versions(*va, *vb) == std::strong_ordering::greater;
}

} // namespace hvn
