// The catalogue reader on arbitrary bytes: the envelope (with its signature check), the payload
// and every list element. Nothing here may crash, whatever the server sends.
#include <cstddef>
#include <cstdint>
#include <string>

#include "releases/firmware_catalogue.hpp"
#include "releases/firmware_catalogue_seen.hpp"
#include "shell/log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        (void)hvn::log::configure({.to_stdout = false, .file = std::nullopt});
        return true;
    }();
    (void)quiet;
    // An exact-size copy, so that a read past the end is seen by the address sanitizer.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    static const hvn::CatalogueTrust trust = hvn::CatalogueTrust::built_in();
    (void)hvn::verify_catalogue(
        bytes, "https://cfg.example.test/configurator/v1/firmware/catalogue.json", trust);
    const auto base =
        hvn::url::parse("https://cfg.example.test/configurator/v1/firmware/catalogue.json");
    auto payload = hvn::read_payload(bytes);
    if (payload.ok()) {
        for (const auto& e : payload->firmware)
            (void)hvn::read_catalogue_entry(e, *base);
        for (const auto& e : payload->withdrawn)
            (void)hvn::read_withdrawn_entry(e);
        for (const auto& e : payload->apps)
            (void)hvn::read_app_release(e);
        if (payload->issued) {
            (void)hvn::parse_utc_timestamp(*payload->issued);
            (void)hvn::check_catalogue_freshness("catalogue-1", payload->issued, payload->expires);
        }
    }
    (void)hvn::is_plain_version(bytes);
    return 0;
}
