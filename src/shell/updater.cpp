/*
 * Finds a newer release over https, downloads its package and gives the bytes out only once their
 * minisign signature has been verified. Updater::build tests the settings and parses the public
 * key, so check and download can rely on both. check reads the release description into a Release;
 * download takes a Release, fetches the package into memory and passes it with the decoded
 * signature to verify_minisign. Both fetch through get_following, which handles redirects itself.
 */
#include "updater.hpp"

#include <fmt/format.h>

#include <cstring>

#include "http.hpp"
#include "json.hpp"
#include "json_reader.hpp"
#include "log.hpp"
#include "url.hpp"

namespace hvn::updater {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr int max_redirects = 4;

// The results are views into `text`, which must outlive them. A final line feed adds no empty
// line, but blank lines between others are kept, since parse_signature goes by position:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out.push_back(line);
        start = end + 1;
    }
    return out;
}

std::string key_id_text(const std::array<unsigned char, 8>& id) {
    // minisign shows the id as a little-endian number in capital hex.
    std::string out;
    // Runs from the last byte to the first: bytes 01 to 08 come out as 0807060504030201.
    for (std::size_t i = id.size(); i-- > 0;)
        out += fmt::format("{:02X}", id[i]);
    return out;
}

Result<MinisignKey> key_from_line(std::string_view line) {
    auto raw = crypto::base64_decode(line);
    // 42 bytes: the two letters Ed, 8 of key id and 32 of Ed25519 key. The size is tested before
    // the bytes are indexed and copied.
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return err("the updater key isn't a minisign public key");
    MinisignKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.public_key.data(), raw->data() + 10, 32);
    if (!crypto::is_valid_public_key(key.public_key))
        return err("the updater key isn't a usable Ed25519 key");
    return key;
}

// The key line of a public key file's text: the first line that is not a comment.
std::optional<std::string_view> key_line_of_file(std::string_view text) {
    // Only the first line is tested for the comment prefix, and the second is taken as it stands;
    // its content is left to key_from_line.
    const auto lines = lines_of(text);
    if (lines.size() < 2 || !lines[0].starts_with(untrusted_prefix))
        return std::nullopt;
    return lines[1];
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Fetched {
    http::Response response;
    std::string url; // after redirects
};

struct FetchError {
    http::ErrorKind kind;
    std::string text;
};

// One GET with https-only redirects, at most max_redirects of them.
Result<Fetched, FetchError> get_following(http::Request request) {
    request.read_non_2xx_body = false;
    // `hop` is the number of redirects followed so far, so a chain makes at most five requests.
    for (int hop = 0;; ++hop) {
        auto answer = http::perform(request);
        if (!answer)
            return err(
                FetchError{answer.error().kind, fmt::format("could not reach {}: {}", request.url,
                                                            answer.error().message)});
        const long status = answer->status;
        if (is_redirect(status) && hop < max_redirects) {
            // Location may be relative, so it is resolved against the address just asked, not the
            // first one.
            const auto location = answer->header("Location");
            const auto base = url::parse(request.url);
            const auto next = location && base ? url::parse(*location, &*base) : std::nullopt;
            // A redirect to anything but https, or with credentials, isn't followed: the 3xx
            // answer itself goes back, as it does after the fourth hop, and both callers turn it
            // into an error by its status.
            if (next && next->scheme == "https" && next->username.empty() &&
                next->password.empty()) {
                request.url = next->href();
                continue;
            }
        }
        return Fetched{std::move(*answer), request.url};
    }
}

bool is_https(std::string_view text) {
    const auto parsed = url::parse(text);
    return parsed && parsed->scheme == "https" && parsed->username.empty() &&
           parsed->password.empty();
}

} // namespace

// Accepts three forms, tried in turn: the text of a public key file, its bare key line, and base64
// of the whole file. Once the comment line is recognised, the result of the key line after it is
// final; a bare line that fails goes on to the third form.
Result<MinisignKey> parse_public_key(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n'))
        text.remove_prefix(1);
    if (auto line = key_line_of_file(text))
        return key_from_line(*line);
    if (auto direct = key_from_line(text))
        return direct;
    // `decoded` owns the bytes that `line` points into; its scope covers the call, and
    // key_from_line copies what it keeps.
    if (auto decoded = crypto::base64_decode(text))
        if (auto line = key_line_of_file(*decoded))
            return key_from_line(*line);
    return err("the updater key isn't a minisign public key");
}

Result<MinisignSignature> parse_signature(std::string_view text) {
    const auto lines = lines_of(text);
    if (lines.size() < 4)
        return err("the signature isn't a minisign signature: it has fewer than four lines");
    if (!lines[0].starts_with(untrusted_prefix))
        return err("the signature isn't a minisign signature: no untrusted comment");
    for (std::size_t i = 4; i < lines.size(); ++i)
        if (!lines[i].empty())
            return err("the signature isn't a minisign signature: text after its fourth line");
    MinisignSignature sig;
    auto raw = crypto::base64_decode(lines[1]);
    // 74 bytes: two letters of algorithm, 8 of key id and 64 of signature, copied from offsets 2
    // and 10.
    if (!raw || raw->size() != 74)
        return err("the signature isn't a minisign signature: its signature line is unusable");
    // The case of the second letter decides what was signed: Ed the data itself, ED its
    // BLAKE2b-512 digest.
    if ((*raw)[0] == 'E' && (*raw)[1] == 'd')
        sig.form = MinisignForm::legacy;
    else if ((*raw)[0] == 'E' && (*raw)[1] == 'D')
        sig.form = MinisignForm::prehashed;
    else
        return err("the signature isn't a minisign signature: unknown signature algorithm");
    std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
    std::memcpy(sig.signature.data(), raw->data() + 10, 64);
    if (!lines[2].starts_with(trusted_prefix))
        return err("the signature isn't a minisign signature: no trusted comment");
    // The prefix is cut off because the comment signature covers only the text after it.
    sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    auto global = crypto::base64_decode(lines[3]);
    if (!global || global->size() != 64)
        return err("the signature isn't a minisign signature: its comment signature is unusable");
    std::memcpy(sig.global_signature.data(), global->data(), 64);
    return sig;
}

Status verify_minisign(std::string_view data, std::string_view signature_text,
                       const MinisignKey& key) {
    auto sig = parse_signature(signature_text);
    if (!sig)
        return err(std::move(sig).error());
    // Compared first, so a package signed with another key is reported by the two ids and not as a
    // mismatch of the data. The id isn't itself covered by either signature; what proves the key
    // is the verification below.
    if (sig->key_id != key.key_id)
        return err(fmt::format("the signature was made with the key {}, not with the key {}",
                               key_id_text(sig->key_id), key_id_text(key.key_id)));
    bool ok;
    if (sig->form == MinisignForm::prehashed) {
        const auto digest = crypto::blake2b_512(data);
        ok = crypto::ed25519_verify_strict(
            sig->signature,
            std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
            key.public_key);
    } else {
        ok = crypto::ed25519_verify_strict(sig->signature, data, key.public_key);
    }
    if (!ok)
        return err("the signature doesn't match the package");
    // The comment signature covers the 64 raw signature bytes followed directly by the comment,
    // which ties the comment to this one signature: a comment taken from another signature file
    // fails here.
    std::string signed_comment(reinterpret_cast<const char*>(sig->signature.data()),
                               sig->signature.size());
    signed_comment += sig->trusted_comment;
    if (!crypto::ed25519_verify_strict(sig->global_signature, signed_comment, key.public_key))
        return err("the signature's trusted comment isn't signed by the key");
    return {};
}

std::string_view install_kind_name(InstallKind kind) {
    switch (kind) {
    case InstallKind::nsis:
        return "nsis";
    case InstallKind::app_image:
        return "appImage";
    case InstallKind::deb:
        return "deb";
    case InstallKind::rpm:
        return "rpm";
    }
    return "nsis";
}

std::string_view platform_key(InstallKind kind) {
    switch (kind) {
    case InstallKind::nsis:
        return "windows-x86_64";
    case InstallKind::app_image:
        return "linux-x86_64-appimage";
    case InstallKind::deb:
        return "linux-x86_64-deb";
    case InstallKind::rpm:
        return "linux-x86_64-rpm";
    }
    return "windows-x86_64";
}

// check takes the first endpoint, dereferences the target and calls is_newer without testing them,
// so these refusals must stay ahead of the construction.
Result<Updater> Updater::build(Config config) {
    auto key = parse_public_key(config.pubkey);
    if (!key)
        return err(std::move(key).error());
    if (config.endpoints.empty())
        return err("the updater has no release description address");
    for (const auto& endpoint : config.endpoints)
        if (!is_https(endpoint))
            return err(fmt::format("the release description address {} isn't https", endpoint));
    if (!config.target)
        return err("this installation can't install updates itself");
    if (!config.is_newer)
        return err("the updater has no version comparison");
    return Updater(std::move(config), *key);
}

// Three outcomes: an error, an empty optional when there is nothing to install, or a complete
// Release. Only the description is fetched here.
Result<std::optional<Release>> Updater::check() const {
    http::Request request;
    request.url = config_.endpoints.front();
    request.headers.push_back({"Accept", "application/json"});
    request.connect_timeout = config_.connect_timeout;
    request.total_timeout = config_.description_timeout;
    request.max_body_bytes = config_.max_description_bytes;
    request.user_agent = config_.user_agent;
    request.extra_ca_file = config_.extra_ca_file;
    auto fetched = get_following(request);
    if (!fetched)
        return err(std::move(fetched).error().text);
    const long status = fetched->response.status;
    if (status == 204)
        return std::optional<Release>{};
    if (status < 200 || status > 299)
        return err(fmt::format("the release description at {} answered {}", request.url,
                               http::status_text(status)));
    auto read = read_json(fetched->response.body);
    if (!read)
        return err(fmt::format("the release description isn't JSON: {}", read.error()));
    json description = std::move(*read);
    if (!description.is_object() || !description.contains("version") ||
        !description["version"].is_string())
        return err("the release description names no version");
    Release release;
    release.version = description["version"].get<std::string>();
    if (auto notes = description.find("notes"); notes != description.end() && notes->is_string())
        release.notes = notes->get<std::string>();
    // Compared before the installers are looked at, so a description that isn't newer counts as no
    // update even if its platforms are missing.
    if (!config_.is_newer(release.version, config_.current_version))
        return std::optional<Release>{};
    const auto platforms = description.find("platforms");
    if (platforms == description.end() || !platforms->is_object())
        return err("the release description names no installers");
    const auto entry = platforms->find(*config_.target);
    // A newer release without a package for this target is no update, not an error, unlike an
    // entry that is there but incomplete.
    if (entry == platforms->end())
        return std::optional<Release>{};
    if (!entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() ||
        !entry->contains("signature") || !(*entry)["signature"].is_string())
        return err(
            fmt::format("the release description's {} installer is incomplete", *config_.target));
    release.target = *config_.target;
    release.download_url = (*entry)["url"].get<std::string>();
    release.signature = (*entry)["signature"].get<std::string>();
    if (!is_https(release.download_url))
        return err(fmt::format("the package address {} isn't https", release.download_url));
    return std::optional<Release>(std::move(release));
}

Result<std::string, DownloadError> Updater::download(const Release& release,
                                                     const ChunkCallback& on_chunk,
                                                     const CancelToken* cancel) const {
    const auto other = [](std::string text) {
        return err(DownloadError{DownloadErrorKind::other, std::move(text)});
    };
    if (!is_https(release.download_url))
        return other(fmt::format("the package address {} isn't https", release.download_url));
    http::Request request;
    request.url = release.download_url;
    request.headers.push_back({"Accept", "application/octet-stream"});
    request.connect_timeout = config_.connect_timeout;
    request.total_timeout = config_.download_timeout;
    request.max_body_bytes = config_.max_package_bytes;
    request.user_agent = config_.user_agent;
    request.extra_ca_file = config_.extra_ca_file;
    std::uint64_t reported = 0;
    request.on_progress = [&](std::uint64_t received, std::uint64_t total) {
        // Tested before and after on_chunk: the first keeps a cancelled download from reporting
        // more, the second catches a cancel made in the callback itself.
        if (cancel && cancel->cancelled())
            return false;
        // `received` is a running count and on_chunk gets the increase: counts of 1000, 1500 and
        // 1500 report 1000, then 500, then nothing. The comparison also keeps the unsigned
        // subtraction from wrapping if the count falls. A total of 0 is passed on as unknown.
        if (on_chunk && received > reported)
            on_chunk(received - reported,
                     total > 0 ? std::optional<std::uint64_t>(total) : std::nullopt);
        reported = received;
        return !(cancel && cancel->cancelled());
    };
    auto fetched = get_following(request);
    if (!fetched) {
        if (fetched.error().kind == http::ErrorKind::too_large)
            return other(
                fmt::format("the package is larger than {} bytes", config_.max_package_bytes));
        if (fetched.error().kind == http::ErrorKind::aborted)
            return other("the download was stopped");
        return other(std::move(fetched).error().text);
    }
    const long status = fetched->response.status;
    if (status < 200 || status > 299)
        return other(
            fmt::format("Download request failed with status: {}", http::status_text(status)));
    std::string bytes = std::move(fetched->response.body);

    // The signature field is base64 of a whole four-line signature text, not of the bare
    // signature, so it is decoded here once and its inner lines again in parse_signature.
    std::string_view encoded = release.signature;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!encoded.empty() && blank(encoded.front()))
        encoded.remove_prefix(1);
    while (!encoded.empty() && blank(encoded.back()))
        encoded.remove_suffix(1);
    auto signature_text = crypto::base64_decode(encoded);
    if (!signature_text)
        return err(DownloadError{DownloadErrorKind::signature,
                                 "the signature isn't standard base64 of a minisign signature"});
    // The package is held whole in memory and checked here; a failure leaves without handing out
    // its bytes, and its kind tells the caller that the signature, not the transfer, was at fault.
    if (auto verified = verify_minisign(bytes, *signature_text, key_); !verified)
        return err(DownloadError{DownloadErrorKind::signature, verified.error()});
    HVN_LOG_DEBUG(log_target, "{} bytes of {} verified", bytes.size(), release.download_url);
    return bytes;
}

} // namespace hvn::updater
