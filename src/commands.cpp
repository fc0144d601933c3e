// Every command of the back end, module by module.
#include "app_update.hpp"
#include "files.hpp"
#include "firmware.hpp"
#include "hid_service.hpp"
#include "lib.hpp"
#include "notices.hpp"
#include "preset.hpp"
#include "release_channels.hpp"
#include "server.hpp"
#include "shares.hpp"
#include "stats.hpp"
#include "support.hpp"
#include "usb_access.hpp"
#include "usb_drivers.hpp"

namespace hvn {

// Runs while command_table() builds the shared table, filling it through one call per module. A
// module's commands can be found by name there only if its register function is called here. The
// flasher's commands have no line of their own: register_firmware_commands adds them.
void register_all_commands(CommandTable& table) {
    register_server_commands(table);
    register_files_commands(table);
    register_lib_commands(table);
    register_hid_service_commands(table);
    register_preset_commands(table);
    register_stats_commands(table);
    register_shares_commands(table);
    register_support_commands(table);
    register_notices_commands(table);
    register_usb_access_commands(table);
    register_usb_driver_commands(table);
    register_firmware_commands(table);
    register_release_channels_commands(table);
    register_app_update_commands(table);
}

} // namespace hvn
