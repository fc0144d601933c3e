/*
 * Reads a whole document into memory, following redirects in its own loop so that each target can
 * be judged before it is requested. download_client turns the configuration into the agent text,
 * the time limits and the certificate file; download_bytes then makes one request per hop until a
 * 2xx status, an error or a redirect it does not follow ends the loop. The hops share one deadline
 * and one list of visited URLs.
 */
#include "download_client.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <vector>

#include "http.hpp"
#include "server.hpp"
#include "url.hpp"

namespace hvn {

Result<DownloadClient> download_client(const AppConfig& config, std::chrono::milliseconds total) {
    if (!config.extra_ca_file.empty()) {
        // With an error code the check does not throw: a path that is missing or cannot be looked
        // up simply counts as no regular file.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(config.extra_ca_file, ec))
            return err(fmt::format("Could not start the download: the certificate file {} "
                                   "cannot be read",
                                   config.extra_ca_file));
    }
    return DownloadClient{"HVN-Configurator/" + config.version, download_connect_timeout, total,
                          config.extra_ca_file};
}

namespace {

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

Result<std::string> download_bytes(const AppConfig& config, const std::string& url,
                                   std::chrono::milliseconds total, std::uint64_t max_bytes,
                                   const DownloadProgress& progress) {
    if (!is_allowed_url(url))
        return err(fmt::format("Refusing to download from {} (HTTPS only)", url));
    auto client = download_client(config, total);
    if (!client)
        return err(std::move(client).error());

    using clock = std::chrono::steady_clock;
    // Fixed once for all hops: with a total of 30000 ms, of which the first hop used 12000, the
    // second request gets at most 18000.
    const auto deadline = clock::now() + client->total_timeout;
    std::vector<std::string> visited{url};
    std::string current = url;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        // The cast drops fractions, so less than one millisecond left counts as 0 and ends here;
        // no request is ever made with a zero or negative limit.
        if (left.count() <= 0)
            return err(fmt::format("Could not reach {}: the time limit of {} ms ran out", url,
                                   client->total_timeout.count()));
        http::Request request;
        request.url = current;
        request.connect_timeout = client->connect_timeout;
        request.total_timeout = left;
        request.max_body_bytes = max_bytes;
        request.user_agent = client->user_agent;
        request.extra_ca_file = client->extra_ca_file;
        request.read_non_2xx_body = false;
        // Calling an empty std::function throws, so the callback is set only when the caller gave
        // one.
        if (progress)
            request.on_progress = [&progress](std::uint64_t received, std::uint64_t) {
                progress(received);
                return true;
            };
        auto response = http::perform(request);
        if (!response) {
            const http::Error& e = response.error();
            switch (e.kind) {
            case http::ErrorKind::setup:
                return err(fmt::format("Could not start the download: {}", e.message));
            case http::ErrorKind::connect:
            case http::ErrorKind::timeout:
                return err(fmt::format("Could not reach {}: {}", url, e.message));
            case http::ErrorKind::too_large:
                return err(fmt::format("{} sent more than the expected {} bytes", url, max_bytes));
            case http::ErrorKind::broke_off:
            case http::ErrorKind::aborted:
                return err(fmt::format("The download from {} broke off: {}", url, e.message));
            }
        }
        const long status = response->status;
        if (status >= 200 && status <= 299)
            return std::move(response->body);
        if (is_redirect(status)) {
            if (auto location = response->header("Location")) {
                // Location may be relative, so it is resolved against the hop that sent it, not
                // the caller's URL: `b.bin` from a hop at path /fw/a.bin leads to /fw/b.bin. A
                // missing or unparsable one falls through to the error below.
                const auto base = url::parse(current);
                const auto target = base ? url::parse(*location, &*base) : std::nullopt;
                if (target) {
                    const std::string next = target->href();
                    // The policy judges the same resolved text that is requested next, and adding
                    // it to `visited` lets later hops be checked against it.
                    if (redirect_policy(next, visited) == RedirectDecision::follow) {
                        visited.push_back(next);
                        current = next;
                        continue;
                    }
                }
            }
        }
        // A declined redirect, or any other status, is the answer.
        return err(fmt::format("{} answered {}", url, http::status_text(status)));
    }
}

} // namespace hvn
