#pragma once
// A URL parser for the parts of the WHATWG URL Standard that the back end uses: special schemes
// (http, https, ws, wss, ftp, file) and opaque-path URLs, host parsing with IPv4 and IPv6
// normalisation and lower-casing, percent-encoding sets, dot-segment removal, and resolving a
// reference against a base.
//
// International host names are taken to their ASCII form (A-labels) through libidn2, one label at
// a time, so every host compares in that form; where IDNA2008 is stricter than the URL Standard
// (symbols and emoji, hyphens at a label's ends, labels over 63 bytes) the name is refused. Input
// that is not valid UTF-8 is read with each broken sequence replaced by U+FFFD, as a browser reads
// it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hvn::url {

struct Url {
    std::string scheme;   // lower case, without ':'
    std::string username; // percent-encoded as serialised
    std::string password;
    std::optional<std::string> host;     // serialised: domain lower case, IPv4 dotted, IPv6 "[...]"
    std::optional<std::uint16_t> port;   // none when absent or the scheme's default
    std::string path;                    // serialised path ("/a/b", or the opaque path)
    std::optional<std::string> query;    // without '?'
    std::optional<std::string> fragment; // without '#'
    bool opaque_path = false;            // `path` is one opaque string (e.g. "mailto:x")

    std::string href() const;   // the serialisation
    std::string origin() const; // "scheme://host[:port]" for special schemes, "null" otherwise
};

// Parses `input` (absolute, or relative to `base` when one is given). None: failure.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

bool is_special_scheme(std::string_view scheme);

} // namespace hvn::url
