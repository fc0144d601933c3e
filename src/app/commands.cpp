// Every command of the back end, module by module.
#include "app/files.hpp"
#include "app/lib.hpp"
#include "firmware/firmware.hpp"
#include "pedal/hid_service.hpp"
#include "pedal/preset.hpp"
#include "releases/release_channels.hpp"
#include "services/notices.hpp"
#include "services/shares.hpp"
#include "services/stats_commands.hpp"
#include "services/support.hpp"
#include "shell/server.hpp"
#include "update/app_update.hpp"
#include "usb/usb_access.hpp"
#include "usb/usb_drivers_install.hpp"

namespace hvn {

// Fills the caller's table by passing it to one register function per module, each adding its own
// commands. A module left out of this list has no commands in the table, so a new one needs its
// call here. Callers may add more afterwards, as the page benchmark does with bench_report.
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
