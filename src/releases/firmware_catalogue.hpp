#pragma once
// The signed firmware catalogue: the envelope, its signature over the signing tag and the payload,
// the payload with its three lists read leniently, and the fetch that ties these to the freshness
// rule of the seen file.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_context.hpp"
#include "shell/crypto.hpp"
#include "shell/json.hpp"
#include "shell/result.hpp"
#include "shell/url.hpp"

namespace hvn {

// The firmware module's target, under which the fetch and the freshness rule log too.
inline constexpr const char* firmware_log_target = "hvn_configurator_lib::firmware";
inline constexpr const char* firmware_catalogue_log_target =
    "hvn_configurator_lib::firmware_catalogue";

inline constexpr std::uint64_t max_firmware_size = 204'800;
inline constexpr std::uint64_t max_catalogue_bytes = 1'048'576;
inline constexpr std::uint32_t catalogue_format = 1;

struct CatalogueEntry {
    std::string version;
    std::optional<std::string> build_id;
    std::string channel;
    std::string released;
    std::string url; // resolved against the catalogue's URL, serialised
    std::uint64_t size = 0;
    std::string sha256; // lower case
    std::string min_app;
    bool security = false;
    std::string notes;
    std::string signing_key = "dev";
    json to_json() const;
};

struct WithdrawnEntry {
    std::string version;
    std::optional<std::string> build_id;
    std::string sha256; // lower case
    std::string date;
    std::string reason; // at most 200 code points
    json to_json() const;
};

struct AppWithdrawal {
    std::string date;
    std::string reason; // at most 200 code points
    json to_json() const;
};

struct AppRelease {
    std::string version;
    bool security = false;
    std::optional<AppWithdrawal> withdrawn;
    json to_json() const;
};

struct VerifiedCatalogue {
    std::string key_id;
    std::vector<CatalogueEntry> firmware;
    std::vector<WithdrawnEntry> withdrawn;
    std::vector<AppRelease> apps;
    std::optional<std::string> issued;
    std::optional<std::string> expires;
};

struct TrustedCatalogueKey {
    std::string id;
    crypto::PublicKey public_key{};
};

// The signing arrangement with the server: fixed when the program is built. Tests build their
// own with test keys.
struct CatalogueTrust {
    std::string signing_tag; // 26 bytes, ending in a line feed
    std::vector<TrustedCatalogueKey> keys;
    static CatalogueTrust built_in();
};

struct Payload {
    std::uint32_t schema = 0;
    std::optional<std::string> issued;
    std::optional<std::string> expires;
    json firmware = json::array();
    json withdrawn = json::array();
    json apps = json::array();
};

// Three dot-separated parts of 1 to 5 ASCII digits.
bool is_plain_version(std::string_view text);

Result<CatalogueEntry> read_catalogue_entry(const json& value, const url::Url& catalogue_url);
Result<WithdrawnEntry> read_withdrawn_entry(const json& value);
Result<AppWithdrawal> read_app_withdrawal(const json& value);
Result<AppRelease> read_app_release(const json& value);
// The error is the JSON reader's description.
Result<Payload> read_payload(std::string_view bytes);

// Steps after the download: size, envelope, key, base64, signature, payload, format and the
// lenient lists (rejected elements are logged and left out). No freshness test here.
Result<VerifiedCatalogue> verify_catalogue(std::string_view body, const std::string& catalogue_url,
                                           const CatalogueTrust& trust);

// Downloads "<base>/firmware/catalogue.json", verifies it against `trust` and applies the
// freshness rule while holding `seen_lock`. Both come from the caller's state (FirmwareState's),
// so the firmware list and the application-update check share one lock of the seen file.
Result<VerifiedCatalogue> fetch_catalogue(App& app, std::mutex& seen_lock,
                                          const CatalogueTrust& trust, const std::string& base);

} // namespace hvn
