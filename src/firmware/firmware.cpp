/*
 * Answers the page's requests for the firmware list and for one image from it. A fetch filters the
 * catalogue through the rollout and stores what is left in FirmwareState. A download accepts only
 * a SHA-256 found in that stored list, so a fetch has to come first; it then checks the image,
 * saves it in the cache and records it in verified_images. The list and the image map have a lock
 * each, held for short lookups and updates and not while downloading.
 */
#include "firmware/firmware.hpp"

#include <fmt/format.h>

#include "firmware/firmware_flash.hpp"
#include "releases/firmware_catalogue_seen.hpp"
#include "shell/command.hpp"
#include "shell/crypto.hpp"
#include "shell/download_client.hpp"
#include "shell/file_io.hpp"
#include "shell/log.hpp"
#include "shell/server.hpp"
#include "shell/text.hpp"

namespace hvn {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so January and February belong to the year before and a leap day
    // comes last in its year.
    y -= m <= 2;
    // Whole 400-year blocks, rounded down for negative years too, which plain integer division
    // would round towards zero.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned mp = m > 2 ? m - 3 : m + 9;
    const unsigned doy = (153 * mp + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the year becomes 1969, era is 4, yoe 369, doy 306 and doe 135080; 4 * 146097
    // + 135080 - 719468 gives 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t now_seconds() {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    // A clock set before 1970 reads as 0.
    return s < 0 ? 0 : s;
}

// Text for the log line, such as "1.4.0 (staged, security), 1.3.0 (staged)"; an empty list gives
// empty text.
std::string entries_text(const std::vector<CatalogueEntry>& entries) {
    std::string out;
    for (const auto& e : entries) {
        if (!out.empty())
            out += ", ";
        out += fmt::format("{} ({}{})", e.version, e.channel, e.security ? ", security" : "");
    }
    return out;
}

// Fetches the catalogue and the rollout file, holds entries back, stores the rest and returns them
// to the page. Failing to get the catalogue ends the command and leaves the stored list as it was.
Answer fetch_firmware_catalogue(App& app) {
    auto state = app.state<FirmwareState>();
    const auto base = server_base_url(app);
    if (!base)
        return err(json("No HVN server, so no firmware list"));
    const std::string catalogue_url = *base + "/firmware/catalogue.json";

    std::uint64_t own_generation = 0;
    {
        std::lock_guard lock(state->firmware_list_lock);
        // Takes a number before going to the network, and the lock is released at once so that
        // downloads can search the old list meanwhile. With fetches 1 and 2 under way, 1 finds
        // generation 2 at the end and doesn't store its entries.
        own_generation = ++state->firmware_list.generation;
    }

    auto catalogue =
        fetch_catalogue(app, state->catalogue_seen_lock, state->catalogue_trust, *base);
    if (!catalogue)
        return err(json(catalogue.error()));

    // An expired catalogue is still used: the expiry is logged and passed to the page as
    // "outOfDate".
    const bool out_of_date = catalogue_out_of_date(catalogue->expires, now_seconds());
    if (out_of_date)
        HVN_LOG_WARN(firmware_log_target, "Firmware catalogue from {} is past its expiry {}",
                     catalogue_url, "Some(" + json(*catalogue->expires).dump() + ")");

    auto channels = app.state<ChannelsState>();
    const auto fetched =
        download_bytes(app.config(), *base + "/rollout.json", std::chrono::seconds(10), 65'536);
    // The download result is handed over even when it failed. If no releases come back,
    // held_back_by_rollout keeps staged entries back unless they are security ones.
    const auto releases = apply_rollout_file(app, *channels, fetched);
    const std::uint8_t number = rollout_number(app, *channels);

    std::vector<CatalogueEntry> surviving;
    std::size_t held_back = 0;
    for (const auto& entry : catalogue->firmware) {
        if (held_back_by_rollout(entry, releases, number))
            ++held_back;
        else
            surviving.push_back(entry);
    }
    if (held_back > 0)
        HVN_LOG_INFO(firmware_log_target, "Firmware catalogue: {} entries held back by the rollout",
                     held_back);
    HVN_LOG_INFO(firmware_log_target, "Firmware catalogue from {}: {}", catalogue_url,
                 entries_text(surviving));

    {
        std::lock_guard lock(state->firmware_list_lock);
        // A fetch that started later decides, whichever finishes first.
        if (state->firmware_list.generation == own_generation)
            state->firmware_list.entries = surviving;
    }

    // Built from this fetch's own entries, so the page gets a full answer even when a later fetch
    // owns the stored list. Withdrawn versions and apps aren't subject to the hold-back.
    json view = json::object();
    json entries = json::array();
    for (const auto& e : surviving)
        entries.push_back(e.to_json());
    json withdrawn = json::array();
    for (const auto& w : catalogue->withdrawn)
        withdrawn.push_back(w.to_json());
    json apps = json::array();
    for (const auto& a : catalogue->apps)
        apps.push_back(a.to_json());
    view["entries"] = std::move(entries);
    view["withdrawn"] = std::move(withdrawn);
    view["apps"] = std::move(apps);
    view["outOfDate"] = out_of_date;
    view["betaReleases"] = beta_releases_enabled(app);
    return view;
}

Answer download_listed(App& app, FirmwareState& firmware, const CatalogueEntry& entry,
                       const Channel& channel);

struct DownloadArgs {
    std::string sha256;
    Channel on_progress;
    static constexpr auto fields() {
        return std::tuple{arg_field("sha256", &DownloadArgs::sha256),
                          arg_field("onProgress", &DownloadArgs::on_progress)};
    }
};

struct InspectArgs {
    std::string path;
    static constexpr auto fields() { return std::tuple{arg_field("path", &InspectArgs::path)}; }
};

// The arguments and the lookup in the firmware list answer on the task; the download waits.
Result<Work, json> download_firmware(App& app, const Call& call) {
    auto args = read_args<DownloadArgs>(call);
    if (!args)
        return err(json(args.error()));
    auto state = app.state<FirmwareState>();

    std::optional<CatalogueEntry> listed;
    {
        std::lock_guard lock(state->firmware_list_lock);
        // The page may send the digest in either case; the list's digests are compared as they
        // stand, so they need to be lower case to match.
        const std::string wanted = ascii_lower(args->sha256);
        for (const auto& e : state->firmware_list.entries)
            if (e.sha256 == wanted) {
                // Copied out under the lock, because a fetch may replace the list while this image
                // is still downloading.
                listed = e;
                break;
            }
    }
    if (!listed)
        return err(json("That firmware isn't in the firmware list"));
    return Work([&app, state, entry = std::move(*listed), channel = args->on_progress] {
        return download_listed(app, *state, entry, channel);
    });
}

// Each stage returns on failure, so an image reaches the cache only after all checks passed, and
// verified_images only after it was saved.
Answer download_listed(App& app, FirmwareState& firmware, const CatalogueEntry& entry,
                       const Channel& channel) {
    HVN_LOG_INFO(firmware_log_target, "Downloading firmware {} from {}", entry.version, entry.url);
    const std::uint64_t total = entry.size;
    auto bytes = download_bytes(app.config(), entry.url, std::chrono::seconds(120), entry.size,
                                [&channel, total](std::uint64_t received) {
                                    json message = json::object();
                                    message["received"] = received;
                                    // The total comes from the catalogue entry, so progress is
                                    // measured against the listed size.
                                    message["total"] = total;
                                    channel.send(std::move(message));
                                });
    if (!bytes) {
        HVN_LOG_ERROR(firmware_log_target, "Firmware {} download failed: {}", entry.version,
                      bytes.error());
        return err(json(bytes.error()));
    }

    std::optional<std::string> reason;
    std::optional<ImageInfo> info;
    // The checks go from cheap to costly and the first failure gives the reason. Size and digest
    // tie the bytes to the list before inspect_image parses them, and the version inside the image
    // must equal the listed one. info is set only when all four pass.
    if (bytes->size() != entry.size) {
        reason = fmt::format("{} bytes instead of {}", bytes->size(), entry.size);
    } else if (crypto::sha256_hex(*bytes) != entry.sha256) {
        reason = "its SHA-256 doesn't match the firmware list";
    } else if (auto inspected = inspect_image(*bytes, firmware.key_hashes); !inspected) {
        reason = inspected.error();
    } else if (inspected->version != entry.version) {
        reason = fmt::format("the image says it is {}", inspected->version);
    } else {
        info = std::move(*inspected);
    }
    if (reason) {
        HVN_LOG_ERROR(firmware_log_target, "Firmware {} download rejected: {}", entry.version,
                      *reason);
        return err(json(
            fmt::format("The downloaded firmware {} is not usable: {}", entry.version, *reason)));
    }

    auto cache = app.paths().app_cache_dir();
    if (!cache)
        return err(json(fmt::format("No cache folder: {}", cache.error())));
    const auto folder = *cache / "firmware";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return err(json(
            fmt::format("Could not create {}: {}", utf8_lossy(folder.string()), ec.message())));
    // Version and digest come from the inspected image. Part of the digest is in the name, so two
    // builds of one version normally get separate files.
    const std::string name = firmware_file_name(info->version, info->sha256);
    const auto path = folder / name;
    // Through a temporary of its own and a rename, so a half-written image never has the final
    // name, and two downloads of one image never write into each other's temporary; whatever
    // stood under the name (an older copy, a damaged one) is replaced.
    if (auto saved = replace_file(path, *bytes); !saved)
        return err(json(fmt::format("Could not save {}: {}", utf8_lossy(path.string()),
                                    saved.error().os_text())));
    const std::string path_text = utf8_lossy(path.string());
    HVN_LOG_INFO(firmware_log_target, "Firmware {} verified and saved to {}", info->version,
                 path_text);

    {
        std::lock_guard lock(firmware.verified_images_lock);
        // Keyed by the path just written; downloading the same image again overwrites its record.
        firmware.verified_images[path] = *info;
    }
    json answer = json::object();
    answer["path"] = path_text;
    answer["image"] = info->to_json();
    return answer;
}

// Refuses whatever path it is given and doesn't open the file. Arguments are still read first, so
// a malformed call gets the argument error instead of the refusal.
Result<Work, json> inspect_firmware_file(App&, const Call& call) {
    auto args = read_args<InspectArgs>(call);
    if (!args)
        return err(json(args.error()));
    return err(json("This build only installs firmware from the firmware list"));
}

} // namespace

// The order of the tests is the rule: security entries always pass, even when paused; a paused
// release is held back on any channel; other entries outside "staged" pass; a staged one needs a
// matching release and a number below its share.
bool held_back_by_rollout(const CatalogueEntry& entry,
                          const std::optional<std::vector<RolloutRelease>>& releases,
                          std::uint8_t number) {
    if (entry.security)
        return false;
    const RolloutRelease* match = nullptr;
    if (releases)
        for (const auto& r : *releases)
            if (r.kind == "firmware" && r.version == entry.version && r.sha256 &&
                *r.sha256 == entry.sha256) {
                match = &r;
                break;
            }
    if (match && match->paused)
        return true;
    if (entry.channel != "staged")
        return false;
    if (!match)
        return true;
    // With a share of 25, numbers 0 to 24 get the entry and 25 upwards wait; a share of 0 holds it
    // back from everyone.
    return number >= match->share;
}

// An expiry that is absent or can't be read counts as not out of date.
bool catalogue_out_of_date(const std::optional<std::string>& expires, std::int64_t now) {
    if (!expires)
        return false;
    const auto t = parse_utc_timestamp(*expires);
    // The month has to be in range before days_from_civil, whose unsigned arithmetic relies on it.
    if (!t || t->month < 1 || t->month > 12 || t->day < 1 || t->day > 31)
        return false;
    const std::int64_t expiry = days_from_civil(t->year, t->month, t->day) * 86'400 +
                                std::int64_t{t->hour} * 3'600 + std::int64_t{t->minute} * 60 +
                                std::int64_t{t->second};
    // Strict, so the catalogue is still current during the very second it names.
    return now > expiry;
}

std::string firmware_file_name(const std::string& version, const std::string& sha256) {
    // Version "1.4.0" with a digest starting "0123456789abcdef" gives
    // "korrin-pedal-1.4.0-0123456789ab.bin"; a digest shorter than 12 characters is used whole.
    return fmt::format("korrin-pedal-{}-{}.bin", version, sha256.substr(0, 12));
}

// All three commands here use the blocking form, since fetching and downloading wait on the
// network.
void register_firmware_commands(CommandTable& table) {
    table.add({"fetch_firmware_catalogue", Form::task,
               answering_blocking(without_arguments(fetch_firmware_catalogue))});
    table.add({"download_firmware", Form::task, answering_blocking(download_firmware),
               arg_specs<DownloadArgs>()});
    table.add({"inspect_firmware_file", Form::task, answering_blocking(inspect_firmware_file),
               arg_specs<InspectArgs>()});
    register_flash_commands(table);
}

} // namespace hvn
