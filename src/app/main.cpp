#include <cstdlib>

#include "app/lib.hpp"
#include "shell/build_config.hpp"
#include "shell/gtk/run.hpp"
#include "update/app_update.hpp"

namespace {

void register_states(hvn::App& app) {
    hvn::register_states(app);
    // A build run from its build folder is no installation that can update itself. The
    // automation build of the end-to-end tests may be told of a stand-in AppImage to update
    // instead, so that an offered update is downloaded and verified; shipped builds never read it.
    if (hvn::build::automation)
        if (const char* image = std::getenv("HVN_AUTOMATION_APPIMAGE"); image && *image)
            if (auto state = app.state<hvn::AppUpdateState>())
                state->platform.target =
                    hvn::updater::InstallTarget{hvn::updater::InstallKind::app_image, image};
}

} // namespace

int main(int argc, char** argv) {
    return hvn::run(argc, argv, {&hvn::command_table(), register_states, hvn::setup_app});
}
