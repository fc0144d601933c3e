// The readers of the application's update files on arbitrary bytes: the update file the server
// offers, and the pending-update and settings files kept beside the application.
#include <cstddef>
#include <cstdint>
#include <string>

#include "releases/release_channels.hpp"
#include "shell/log.hpp"
#include "update/app_update.hpp"
#include "update/app_update_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        (void)hvn::log::configure({.to_stdout = false, .file = std::nullopt});
        return true;
    }();
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)hvn::read_update_file(text);
    (void)hvn::parse_pending(text);
    (void)hvn::parse_update_settings(text);
    (void)hvn::parse_channels_file(text);
    (void)hvn::validate_rollout_file(text);
    return 0;
}
