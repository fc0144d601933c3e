#pragma once
// The download client of every whole-document read from the server (catalogue, rollout file,
// firmware images, notices, application update files): one GET after the URL rule, redirects
// followed by our own loop under redirect_policy, the body read up to the caller's limit.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "app_context.hpp"
#include "result.hpp"

namespace hvn {

struct DownloadClient {
    std::string user_agent;
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{0}; // the whole call, every redirect hop included
    std::string extra_ca_file;
};

inline constexpr std::chrono::milliseconds download_connect_timeout{10'000};

// "HVN-Configurator/<version>", a 10-second connect limit and the caller's total limit; fails
// with "Could not start the download: {}".
Result<DownloadClient> download_client(const AppConfig& config, std::chrono::milliseconds total);

using DownloadProgress = std::function<void(std::uint64_t received)>;

// The whole body, at most `max_bytes` of it, or one error text:
//   "Refusing to download from {} (HTTPS only)", "Could not start the download: {}",
//   "Could not reach {}: {}", "{} answered {}", "The download from {} broke off: {}",
//   "{} sent more than the expected {} bytes".
// Every text names the URL the caller passed, never a redirect target.
Result<std::string> download_bytes(const AppConfig& config, const std::string& url,
                                   std::chrono::milliseconds total, std::uint64_t max_bytes,
                                   const DownloadProgress& progress = {});

} // namespace hvn
