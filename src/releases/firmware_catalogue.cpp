#include "releases/firmware_catalogue.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "releases/firmware_catalogue_seen.hpp"
#include "shell/args.hpp"
#include "shell/build_config.hpp"
#include "shell/download_client.hpp"
#include "shell/json_reader.hpp"
#include "shell/log.hpp"
#include "shell/server.hpp"
#include "shell/text.hpp"

namespace hvn {

namespace {

std::string in_quotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// The first `n` code points of valid UTF-8 text.
std::string first_code_points(const std::string& text, std::size_t n) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) != 0x80) {
            if (count == n)
                return text.substr(0, i);
            ++count;
        }
    }
    return text;
}

bool is_hex64(std::string_view s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// Reads the members of one JSON object with the wording of the JSON reader's errors. A member
// that cannot be read gives a default value and the first such error is kept, so a record's
// fields are read in a row and `status()` is asked once after them.
class Fields {
public:
    Fields(const json& v, const char* record) : v_(v), record_(record) {}
    Status object() const {
        if (!v_.is_object())
            return err("invalid type: " + describe_unexpected(v_) + ", expected struct " + record_);
        return {};
    }
    Status status() const {
        if (error_)
            return err(*error_);
        return {};
    }
    std::string text(const char* name) {
        const json* m = find(name);
        if (!m)
            return fail<std::string>(missing(name));
        return as_text(*m, name);
    }
    std::string text_or(const char* name, const char* fallback) {
        const json* m = find(name);
        if (!m)
            return fallback;
        return as_text(*m, name);
    }
    std::optional<std::string> text_or_null(const char* name) {
        const json* m = find(name);
        if (!m || m->is_null())
            return std::nullopt;
        return as_text(*m, name);
    }
    bool boolean_or(const char* name, bool fallback) {
        const json* m = find(name);
        if (!m)
            return fallback;
        if (!m->is_boolean())
            return fail<bool>(wrong(*m, "a boolean", name));
        return m->get<bool>();
    }
    std::uint64_t u64(const char* name) {
        const json* m = find(name);
        if (!m)
            return fail<std::uint64_t>(missing(name));
        if (m->is_number_unsigned())
            return m->get<std::uint64_t>();
        if (m->is_number_integer()) {
            const auto n = m->get<std::int64_t>();
            if (n >= 0)
                return static_cast<std::uint64_t>(n);
            return fail<std::uint64_t>(
                fmt::format("invalid value: integer `{}`, expected u64 at `{}`", n, name));
        }
        return fail<std::uint64_t>(wrong(*m, "u64", name));
    }
    const json* find(const char* name) const {
        auto it = v_.find(name);
        return it == v_.end() ? nullptr : &*it;
    }
    std::string missing(const char* name) const {
        return fmt::format("missing field `{}` in {}", name, record_);
    }
    static std::string wrong(const json& m, const char* expected, const char* name) {
        return "invalid type: " + describe_unexpected(m) + ", expected " + expected + " at `" +
               name + "`";
    }

private:
    template <class T> T fail(std::string error) {
        if (!error_)
            error_ = std::move(error);
        return T{};
    }
    std::string as_text(const json& m, const char* name) {
        if (!m.is_string())
            return fail<std::string>(wrong(m, "a string", name));
        return m.get<std::string>();
    }
    const json& v_;
    const char* record_;
    std::optional<std::string> error_;
};

} // namespace

json CatalogueEntry::to_json() const {
    json j = json::object();
    j["version"] = version;
    j["buildId"] = json_or_null(build_id);
    j["channel"] = channel;
    j["released"] = released;
    j["url"] = url;
    j["size"] = size;
    j["sha256"] = sha256;
    j["minApp"] = min_app;
    j["security"] = security;
    j["notes"] = notes;
    j["signingKey"] = signing_key;
    return j;
}

json WithdrawnEntry::to_json() const {
    json j = json::object();
    j["version"] = version;
    j["buildId"] = json_or_null(build_id);
    j["sha256"] = sha256;
    j["date"] = date;
    j["reason"] = reason;
    return j;
}

json AppWithdrawal::to_json() const {
    json j = json::object();
    j["date"] = date;
    j["reason"] = reason;
    return j;
}

json AppRelease::to_json() const {
    json j = json::object();
    j["version"] = version;
    j["security"] = security;
    j["withdrawn"] = withdrawn ? withdrawn->to_json() : json(nullptr);
    return j;
}

CatalogueTrust CatalogueTrust::built_in() {
    CatalogueTrust trust;
    trust.signing_tag = build::catalogue_signing_tag;
    for (const auto& entry : build::catalogue_keys) {
        TrustedCatalogueKey key;
        key.id = entry.id;
        // The configure step checked the form: 64 hex digits.
        if (auto bytes = crypto::hex_decode(entry.public_key_hex); bytes && bytes->size() == 32) {
            std::copy(bytes->begin(), bytes->end(), key.public_key.begin());
            trust.keys.push_back(std::move(key));
        }
    }
    return trust;
}

bool is_plain_version(std::string_view text) {
    int parts = 0;
    std::size_t start = 0;
    for (;;) {
        const auto dot = text.find('.', start);
        const std::string_view part = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty() || part.size() > 5 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        ++parts;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return parts == 3;
}

Result<CatalogueEntry> read_catalogue_entry(const json& value, const url::Url& catalogue_url) {
    Fields f(value, "CatalogueEntry");
    if (auto s = f.object(); !s)
        return err(s.error());
    CatalogueEntry e;
    auto version = f.text("version");
    auto build_id = f.text_or_null("buildId");
    auto channel = f.text("channel");
    auto released = f.text_or("released", "");
    auto url_text = f.text("url");
    auto size = f.u64("size");
    auto sha = f.text("sha256");
    auto min_app = f.text("minApp");
    auto security = f.boolean_or("security", false);
    auto notes = f.text_or("notes", "");
    auto signing_key = f.text_or("signingKey", "dev");
    if (auto st = f.status(); !st)
        return err(st.error());

    const auto resolved = url::parse(url_text, &catalogue_url);
    if (!resolved)
        return err("url " + in_quotes(url_text) + ": not a valid URL reference");
    const std::string resolved_text = resolved->href();
    if (!is_plain_version(version))
        return err("version " + in_quotes(version));
    if (!is_plain_version(min_app) && !is_plain_version(min_app + ".0"))
        return err("minApp " + in_quotes(min_app));
    if (size < 1 || size > max_firmware_size)
        return err(fmt::format("size {}", size));
    if (!is_hex64(sha))
        return err("sha256");
    if (!is_allowed_url(resolved_text))
        return err("url " + in_quotes(resolved_text));
    if (signing_key != "dev" && signing_key != "hvn-1" && signing_key != "hvn-2")
        return err("signingKey " + in_quotes(signing_key));

    e.version = std::move(version);
    e.build_id = std::move(build_id);
    e.channel = std::move(channel);
    e.released = std::move(released);
    e.url = resolved_text;
    e.size = size;
    e.sha256 = ascii_lower(std::move(sha));
    e.min_app = std::move(min_app);
    e.security = security;
    e.notes = std::move(notes);
    e.signing_key = std::move(signing_key);
    return e;
}

Result<WithdrawnEntry> read_withdrawn_entry(const json& value) {
    Fields f(value, "WithdrawnEntry");
    if (auto s = f.object(); !s)
        return err(s.error());
    auto version = f.text("version");
    auto build_id = f.text_or_null("buildId");
    auto sha = f.text("sha256");
    auto date = f.text_or("date", "");
    auto reason = f.text("reason");
    if (auto st = f.status(); !st)
        return err(st.error());
    if (!is_plain_version(version))
        return err("version " + in_quotes(version));
    if (!is_hex64(sha))
        return err("sha256");
    return WithdrawnEntry{std::move(version), std::move(build_id), ascii_lower(std::move(sha)),
                          std::move(date), first_code_points(reason, 200)};
}

Result<AppWithdrawal> read_app_withdrawal(const json& value) {
    Fields f(value, "AppWithdrawal");
    if (auto s = f.object(); !s)
        return err(s.error());
    auto date = f.text_or("date", "");
    auto reason = f.text("reason");
    if (auto st = f.status(); !st)
        return err(st.error());
    return AppWithdrawal{std::move(date), first_code_points(reason, 200)};
}

Result<AppRelease> read_app_release(const json& value) {
    Fields f(value, "AppRelease");
    if (auto s = f.object(); !s)
        return err(s.error());
    auto version = f.text("version");
    auto security = f.boolean_or("security", false);
    if (auto st = f.status(); !st)
        return err(st.error());
    std::optional<AppWithdrawal> withdrawn;
    if (const json* w = f.find("withdrawn"); w && !w->is_null()) {
        auto read = read_app_withdrawal(*w);
        if (!read)
            return err(read.error());
        withdrawn = std::move(*read);
    }
    if (!is_plain_version(version))
        return err("version " + in_quotes(version));
    return AppRelease{std::move(version), security, std::move(withdrawn)};
}

Result<Payload> read_payload(std::string_view bytes) {
    auto parsed = read_json(bytes, 1);
    if (!parsed)
        return err(std::move(parsed).error());
    const json& v = *parsed;
    Fields f(v, "Payload");
    if (auto s = f.object(); !s)
        return err(s.error());
    Payload p;
    const json* schema = f.find("schema");
    if (!schema)
        return err(f.missing("schema"));
    if (schema->is_number_unsigned() ||
        (schema->is_number_integer() && schema->get<std::int64_t>() >= 0)) {
        const auto n = schema->get<std::uint64_t>();
        if (n > 0xFFFFFFFFull)
            return err(fmt::format("invalid value: integer `{}`, expected u32 at `schema`", n));
        p.schema = static_cast<std::uint32_t>(n);
    } else if (schema->is_number_integer()) {
        return err(fmt::format("invalid value: integer `{}`, expected u32 at `schema`",
                               schema->get<std::int64_t>()));
    } else {
        return err(Fields::wrong(*schema, "u32", "schema"));
    }
    p.issued = f.text_or_null("issued");
    p.expires = f.text_or_null("expires");
    if (auto st = f.status(); !st)
        return err(st.error());
    const json* firmware = f.find("firmware");
    if (!firmware)
        return err(f.missing("firmware"));
    if (!firmware->is_array())
        return err(Fields::wrong(*firmware, "a sequence", "firmware"));
    p.firmware = *firmware;
    for (const char* name : {"withdrawn", "apps"}) {
        const json* list = f.find(name);
        if (!list)
            continue;
        if (!list->is_array())
            return err(Fields::wrong(*list, "a sequence", name));
        (std::string_view(name) == "withdrawn" ? p.withdrawn : p.apps) = *list;
    }
    return p;
}

Result<VerifiedCatalogue> verify_catalogue(std::string_view body, const std::string& catalogue_url,
                                           const CatalogueTrust& trust) {
    std::vector<const TrustedCatalogueKey*> keys;
    for (const auto& key : trust.keys)
        if (crypto::is_valid_public_key(key.public_key))
            keys.push_back(&key);

    const auto base = url::parse(catalogue_url);
    if (!base)
        return err(
            fmt::format("Invalid firmware list URL {}: not a valid absolute URL", catalogue_url));
    if (body.size() > max_catalogue_bytes)
        return err("The firmware list is too large");

    auto envelope = read_json(body, 1);
    std::string key_id, payload_b64, signature_b64;
    if (envelope) {
        Fields f(*envelope, "Envelope");
        Status shape = f.object();
        if (shape) {
            key_id = f.text("keyId");
            payload_b64 = f.text("payload");
            signature_b64 = f.text("signature");
            if (auto st = f.status(); !st)
                envelope = err(st.error());
        } else {
            envelope = err(shape.error());
        }
    }
    if (!envelope)
        return err("The firmware list isn't in the expected format: " + envelope.error());

    const TrustedCatalogueKey* key = nullptr;
    for (const auto* k : keys)
        if (k->id == key_id) {
            key = k;
            break;
        }
    if (!key)
        return err("The firmware list is signed with a key this app doesn't trust (" +
                   in_quotes(key_id) + ")");

    auto payload = crypto::base64_decode(payload_b64);
    if (!payload)
        return err("The firmware list's payload isn't base64");
    auto signature = crypto::base64_decode(signature_b64);
    if (!signature || signature->size() != 64)
        return err("The firmware list's signature isn't 64 bytes of base64");
    crypto::Signature sig{};
    std::copy(signature->begin(), signature->end(), sig.begin());
    const std::string message = trust.signing_tag + *payload;
    if (!crypto::ed25519_verify_strict(sig, message, key->public_key))
        return err("The firmware list's signature is invalid");

    auto read = read_payload(*payload);
    if (!read)
        return err("The firmware list isn't in the expected format: " + read.error());
    if (read->schema != catalogue_format)
        return err(fmt::format("The firmware list has format {}; this configurator reads format "
                               "{}. Update the configurator.",
                               read->schema, catalogue_format));

    VerifiedCatalogue out;
    out.key_id = key_id;
    out.issued = read->issued;
    out.expires = read->expires;
    for (const auto& element : read->firmware) {
        auto entry = read_catalogue_entry(element, *base);
        if (!entry) {
            HVN_LOG_WARN(firmware_catalogue_log_target,
                         "Firmware catalogue: skipping an entry ({})", entry.error());
            continue;
        }
        out.firmware.push_back(std::move(*entry));
    }
    for (const auto& element : read->withdrawn) {
        auto entry = read_withdrawn_entry(element);
        if (!entry) {
            HVN_LOG_WARN(firmware_catalogue_log_target,
                         "Firmware catalogue: skipping a {} entry ({})", "withdrawn",
                         entry.error());
            continue;
        }
        out.withdrawn.push_back(std::move(*entry));
    }
    for (const auto& element : read->apps) {
        auto entry = read_app_release(element);
        if (!entry) {
            HVN_LOG_WARN(firmware_catalogue_log_target,
                         "Firmware catalogue: skipping a {} entry ({})", "apps", entry.error());
            continue;
        }
        out.apps.push_back(std::move(*entry));
    }
    std::set<std::string> withdrawn_digests;
    for (const auto& w : out.withdrawn)
        withdrawn_digests.insert(w.sha256);
    std::erase_if(out.firmware,
                  [&](const CatalogueEntry& e) { return withdrawn_digests.count(e.sha256) > 0; });
    return out;
}

Result<VerifiedCatalogue> fetch_catalogue(App& app, std::mutex& seen_lock,
                                          const CatalogueTrust& trust, const std::string& base) {
    const std::string catalogue_url = base + "/firmware/catalogue.json";
    auto body =
        download_bytes(app.config(), catalogue_url, std::chrono::seconds(10), max_catalogue_bytes);
    if (!body) {
        HVN_LOG_WARN(firmware_log_target, "Firmware catalogue: {}", body.error());
        return err(std::move(body).error());
    }

    std::lock_guard lock(seen_lock);
    auto fail = [&](std::string text) -> Result<VerifiedCatalogue> {
        HVN_LOG_ERROR(firmware_log_target, "Firmware catalogue from {} rejected: {}", catalogue_url,
                      text);
        return err(std::move(text));
    };
    auto verified = verify_catalogue(*body, catalogue_url, trust);
    if (!verified)
        return fail(std::move(verified).error());

    if (auto fresh = accept_catalogue_issue(app, verified->key_id, verified->issued); !fresh)
        return fail(std::move(fresh).error());
    return std::move(*verified);
}

} // namespace hvn
