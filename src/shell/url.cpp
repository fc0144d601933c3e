/*
 * Turns text into the parts of a Url, alone or relative to a base, in the manner of the WHATWG URL
 * Standard, and writes a Url back as text. parse() cleans the input, splits the base's path into
 * segments and lets Parser::run walk the bytes through a state machine. The states share a
 * position, a buffer for the part being read and a list of path segments, which is joined only at
 * the end. Input that breaks a rule gives no Url at all. href() and origin() work on the finished
 * parts.
 */
#include "url.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "text.hpp"
#include "url_host.hpp"

// The parser works on UTF-8 bytes. Every byte of a non-ASCII character is in every
// percent-encode set, so encoding byte by byte gives the same result as encoding code points,
// and every decision of the state machine looks at ASCII bytes only.
namespace hvn::url {

namespace {

using namespace detail;

// Lies outside 0 to 255, so no input byte, not even zero or 0xFF, can be mistaken for the end.
constexpr int eof = -1;

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

// Input as the parser reads it: leading and trailing C0 controls and spaces trimmed, every tab
// and newline removed.
std::string prepared(std::string_view raw) {
    std::string s = utf8_lossy(raw);
    std::size_t first = 0, last = s.size();
    while (first < last && static_cast<unsigned char>(s[first]) <= 0x20)
        ++first;
    while (last > first && static_cast<unsigned char>(s[last - 1]) <= 0x20)
        --last;
    std::string out;
    out.reserve(last - first);
    for (std::size_t i = first; i < last; ++i)
        if (s[i] != '\t' && s[i] != '\n' && s[i] != '\r')
            out += s[i];
    return out;
}

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
// The path state rewrites "C|" to "C:" in a file URL's first segment, so finished paths are tested
// for this form.
bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}
// The letter must be a whole segment: "C:/x" and "C:" match, "C:x" doesn't.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
        return false;
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}
// An encoded dot counts as a dot, in either letter case, so "%2E" can't slip through as an
// ordinary segment name.
bool is_single_dot(std::string_view s) {
    return s == "." || iequals(s, "%2e");
}
bool is_double_dot(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Undoes the join at the end of Parser::run: "/a/b/" gives "a", "b" and "", "/" gives one empty
// segment, and an empty path gives none.
std::vector<std::string> split_path(const std::string& path) {
    std::vector<std::string> segments;
    if (path.empty())
        return segments;
    std::size_t start = 1; // a list path always begins with '/'
    for (;;) {
        const auto slash = path.find('/', start);
        segments.push_back(path.substr(start, slash == std::string::npos ? slash : slash - start));
        if (slash == std::string::npos)
            return segments;
        start = slash + 1;
    }
}

enum class St {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment
};

// Serves one parse: parse() fills in, base and base_path, then calls run() once. base may be null
// and is only borrowed. When run() returns false, url is half filled and must not be used.
struct Parser {
    std::string in;
    const Url* base;
    std::vector<std::string> base_path;
    Url url;
    std::vector<std::string> path;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    // Signed, because a state can step back from the first byte to -1 before the loop moves on.
    std::ptrdiff_t p = 0;

    int at(std::ptrdiff_t i) const {
        return i >= 0 && static_cast<std::size_t>(i) < in.size()
                   ? static_cast<unsigned char>(in[static_cast<std::size_t>(i)])
                   : eof;
    }
    std::string_view from(std::ptrdiff_t i) const {
        return std::string_view(in).substr(std::min(in.size(), static_cast<std::size_t>(i)));
    }
    bool special() const { return is_special_scheme(url.scheme); }
    void shorten_path() {
        if (url.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]))
            return;
        if (!path.empty())
            path.pop_back();
    }
    void copy_base_authority() {
        url.username = base->username;
        url.password = base->password;
        url.host = base->host;
        url.port = base->port;
    }
    bool run();
};

// Each turn hands one byte, or eof, to the current state. The loop's ++p consumes it; a state that
// wants the next state to see the same byte does --p first. Several states also read ahead with
// at(p + 1).
bool Parser::run() {
    St state = St::scheme_start;
    for (;; ++p) {
        const int c = at(p);
        // The scheme can change within a state, so these are asked when needed.
        const auto special_slash = [&] { return c == '/' || (c == '\\' && special()); };
        const auto ends_authority = [&] {
            return c == eof || c == '?' || c == '#' || special_slash();
        };
        switch (state) {
        case St::scheme_start:
            if (is_alpha(c)) {
                buffer += lower(static_cast<char>(c));
                state = St::scheme;
            } else {
                state = St::no_scheme;
                --p;
            }
            break;
        case St::scheme:
            if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                buffer += lower(static_cast<char>(c));
            } else if (c == ':') {
                // A moved-from string has no specified content, so the buffer is cleared before
                // the next state relies on it being empty.
                url.scheme = std::move(buffer);
                buffer.clear();
                if (url.scheme == "file") {
                    state = St::file;
                } else if (special() && base && base->scheme == url.scheme) {
                    state = St::special_relative_or_authority;
                } else if (special()) {
                    state = St::special_authority_slashes;
                } else if (at(p + 1) == '/') {
                    state = St::path_or_authority;
                    ++p;
                } else {
                    // No slash after the colon, as in "mailto:a": the rest is one plain string
                    // without segments.
                    url.opaque_path = true;
                    state = St::opaque_path;
                }
            } else {
                // No colon ended the supposed scheme, so the text is relative after all. Setting p
                // to -1 makes the loop start again at 0.
                buffer.clear();
                state = St::no_scheme;
                p = -1;
            }
            break;
        case St::no_scheme:
            // Without a base a relative reference has no meaning. An opaque base accepts only a
            // fragment: "#x" against "mailto:a" gives "mailto:a#x".
            if (!base || (base->opaque_path && c != '#'))
                return false;
            if (base->opaque_path) {
                url.scheme = base->scheme;
                url.path = base->path;
                url.opaque_path = true;
                url.query = base->query;
                url.fragment = "";
                state = St::fragment;
            } else {
                state = base->scheme != "file" ? St::relative : St::file;
                --p;
            }
            break;
        case St::special_relative_or_authority:
            if (c == '/' && at(p + 1) == '/') {
                state = St::special_authority_ignore_slashes;
                ++p;
            } else {
                state = St::relative;
                --p;
            }
            break;
        case St::path_or_authority:
            if (c == '/') {
                state = St::authority;
            } else {
                state = St::path;
                --p;
            }
            break;
        case St::relative:
            // Has to be set before special_slash(), which looks at the scheme to decide whether a
            // backslash counts as a slash.
            url.scheme = base->scheme;
            if (special_slash()) {
                state = St::relative_slash;
            } else {
                copy_base_authority();
                path = base_path;
                url.query = base->query;
                if (c == '?') {
                    url.query = "";
                    state = St::query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = St::fragment;
                } else if (c != eof) {
                    url.query.reset();
                    shorten_path();
                    state = St::path;
                    --p;
                }
            }
            break;
        case St::relative_slash:
            if (special() && (c == '/' || c == '\\')) {
                state = St::special_authority_ignore_slashes;
            } else if (c == '/') {
                state = St::authority;
            } else {
                // A single slash keeps the base's host but starts from an empty path.
                copy_base_authority();
                state = St::path;
                --p;
            }
            break;
        case St::special_authority_slashes:
            state = St::special_authority_ignore_slashes;
            if (c == '/' && at(p + 1) == '/')
                ++p;
            else
                --p;
            break;
        case St::special_authority_ignore_slashes:
            if (c != '/' && c != '\\') {
                state = St::authority;
                --p;
            }
            break;
        case St::authority:
            // Only the last "@" ends the credentials, so an earlier one is put back as "%40":
            // "a@b@h" gives the user name "a%40b" and the host "h". The first ":" splits off the
            // password; later ones belong to it.
            if (c == '@') {
                if (at_sign_seen)
                    buffer.insert(0, "%40");
                at_sign_seen = true;
                for (char b : buffer) {
                    if (b == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    append_encoded(password_token_seen ? url.password : url.username,
                                   static_cast<unsigned char>(b), EncodeSet::userinfo);
                }
                buffer.clear();
            } else if (ends_authority()) {
                if (at_sign_seen && buffer.empty())
                    return false;
                p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                buffer.clear();
                state = St::host;
            } else {
                buffer += static_cast<char>(c);
            }
            break;
        case St::host:
            // Inside brackets a colon belongs to an IPv6 address, so in "[::1]:80" only the last
            // one starts the port.
            if (c == ':' && !inside_brackets) {
                if (buffer.empty())
                    return false;
                url.host = parse_host(buffer, special());
                if (!url.host)
                    return false;
                buffer.clear();
                state = St::port;
            } else if (ends_authority()) {
                --p;
                if (special() && buffer.empty())
                    return false;
                url.host = parse_host(buffer, special());
                if (!url.host)
                    return false;
                buffer.clear();
                state = St::path_start;
            } else {
                if (c == '[')
                    inside_brackets = true;
                if (c == ']')
                    inside_brackets = false;
                buffer += static_cast<char>(c);
            }
            break;
        case St::port:
            if (is_digit(c)) {
                buffer += static_cast<char>(c);
            } else if (ends_authority()) {
                if (!buffer.empty()) {
                    unsigned long value = 0;
                    // Checking after each digit keeps the value from overflowing however long the
                    // digits run; it can't pass 65535 * 10 + 9 before it is refused. Leading zeros
                    // are harmless: "0080" is 80.
                    for (char d : buffer) {
                        value = value * 10 + static_cast<unsigned>(d - '0');
                        if (value > 65535)
                            return false;
                    }
                    if (default_port(url.scheme) != value)
                        url.port = static_cast<std::uint16_t>(value);
                    buffer.clear();
                }
                state = St::path_start;
                --p;
            } else {
                return false;
            }
            break;
        case St::file:
            url.scheme = "file";
            url.host = "";
            if (c == '/' || c == '\\') {
                state = St::file_slash;
            } else if (base && base->scheme == "file") {
                url.host = base->host;
                path = base_path;
                url.query = base->query;
                if (c == '?') {
                    url.query = "";
                    state = St::query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = St::fragment;
                } else if (c != eof) {
                    url.query.reset();
                    // A drive letter starts a new path, so the base's segments are dropped
                    // entirely; otherwise only the last one is replaced.
                    if (!starts_with_windows_drive_letter(from(p)))
                        shorten_path();
                    else
                        path.clear();
                    state = St::path;
                    --p;
                }
            } else {
                state = St::path;
                --p;
            }
            break;
        case St::file_slash:
            if (c == '/' || c == '\\') {
                state = St::file_host;
            } else {
                if (base && base->scheme == "file") {
                    url.host = base->host;
                    if (!starts_with_windows_drive_letter(from(p)) && !base_path.empty() &&
                        is_normalized_windows_drive_letter(base_path[0]))
                        path.push_back(base_path[0]);
                }
                state = St::path;
                --p;
            }
            break;
        case St::file_host:
            if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --p;
                if (is_windows_drive_letter(buffer)) {
                    // The buffer is kept: the path state takes it as the drive letter.
                    state = St::path;
                } else if (buffer.empty()) {
                    url.host = "";
                    state = St::path_start;
                } else {
                    auto host = parse_host(buffer, true);
                    if (!host)
                        return false;
                    url.host = *host == "localhost" ? std::string() : *host;
                    buffer.clear();
                    state = St::path_start;
                }
            } else {
                buffer += static_cast<char>(c);
            }
            break;
        case St::path_start:
            if (special()) {
                state = St::path;
                if (c != '/' && c != '\\')
                    --p;
            } else if (c == '?') {
                url.query = "";
                state = St::query;
            } else if (c == '#') {
                url.fragment = "";
                state = St::fragment;
            } else if (c != eof) {
                state = St::path;
                if (c != '/')
                    --p;
            }
            break;
        case St::path:
            if (c == eof || special_slash() || c == '?' || c == '#') {
                // A segment is complete. A dot segment at the very end leaves an empty segment,
                // which keeps the closing slash: "/a/b/.." and "/a/." both give "/a/". With a
                // slash after it, that slash already opens the next segment, so nothing is added.
                if (is_double_dot(buffer)) {
                    shorten_path();
                    if (!special_slash())
                        path.emplace_back();
                } else if (is_single_dot(buffer) && !special_slash()) {
                    path.emplace_back();
                } else if (!is_single_dot(buffer)) {
                    if (url.scheme == "file" && path.empty() && is_windows_drive_letter(buffer))
                        buffer[1] = ':';
                    path.push_back(buffer);
                }
                buffer.clear();
                if (c == '?') {
                    url.query = "";
                    state = St::query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = St::fragment;
                }
            } else {
                append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::path);
            }
            break;
        // Bytes go straight into url.path; slashes and dots have no meaning here.
        case St::opaque_path:
            if (c == '?') {
                url.query = "";
                state = St::query;
            } else if (c == '#') {
                url.fragment = "";
                state = St::fragment;
            } else if (c != eof) {
                append_encoded(url.path, static_cast<unsigned char>(c), EncodeSet::c0_control);
            }
            break;
        case St::query:
            // The query is encoded as a whole once its end is known. Each state that leads here
            // has set url.query first, so dereferencing it is valid.
            if (c == '#' || c == eof) {
                *url.query +=
                    encoded(buffer, special() ? EncodeSet::special_query : EncodeSet::query);
                buffer.clear();
                if (c == '#') {
                    url.fragment = "";
                    state = St::fragment;
                }
            } else {
                buffer += static_cast<char>(c);
            }
            break;
        case St::fragment:
            // Only the end of input ends a fragment, so a further "#" is part of it.
            if (c != eof)
                append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
            break;
        }
        // Stops once a state has handled eof without stepping back. at(-1) is eof too, so p >= 0
        // is needed: empty input steps back to -1 and must still reach no_scheme.
        if (at(p) == eof && p >= 0)
            break;
    }
    // An opaque path is already in url.path. Segments "a" and "" become "/a/", and no segments
    // give an empty path.
    if (!url.opaque_path) {
        url.path.clear();
        for (const auto& segment : path)
            url.path += "/" + segment;
    }
    return true;
}

} // namespace

// Compares exactly, so the scheme must be in lower case, as the parser leaves it.
bool is_special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty())
                out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port)
            out += ":" + std::to_string(*port);
    } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
        // Without this the first empty segment would read back as an authority.
        out += "/.";
    }
    out += path;
    if (query)
        out += "?" + *query;
    if (fragment)
        out += "#" + *fragment;
    return out;
}

std::string Url::origin() const {
    if (scheme == "blob") {
        auto inner = parse(path);
        if (inner && (inner->scheme == "http" || inner->scheme == "https"))
            return inner->origin();
        return "null";
    }
    if (!is_special_scheme(scheme) || scheme == "file" || !host)
        return "null";
    std::string out = scheme + "://" + *host;
    if (port)
        out += ":" + std::to_string(*port);
    return out;
}

// An opaque base has no segments to split. base is only read during the call, so the result
// doesn't depend on its lifetime.
std::optional<Url> parse(std::string_view input, const Url* base) {
    Parser parser;
    parser.in = prepared(input);
    parser.base = base;
    if (base && !base->opaque_path)
        parser.base_path = split_path(base->path);
    if (!parser.run())
        return std::nullopt;
    return std::move(parser.url);
}

} // namespace hvn::url
