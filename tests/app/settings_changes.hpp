#pragma once
// The settings commands that change a settings file, each with arguments that change it and the
// file it changes, for the tests of several instances and of what is planted under a file's name.
#include <vector>

#include "shell/json.hpp"

namespace hvn::test {

struct SettingsChange {
    const char* cmd;
    json args;
    const char* file;
};

inline const std::vector<SettingsChange>& settings_changes() {
    static const std::vector<SettingsChange> changes = {
        {"app_update_set_auto_download", {{"on", false}}, "app-update.json"},
        {"app_update_skip", {{"version", "1.2.3"}}, "app-update.json"},
        {"set_beta_releases", {{"on", true}}, "release-channels.json"},
    };
    return changes;
}

} // namespace hvn::test
