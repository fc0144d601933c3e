#pragma once
// The driver commands: the check and the elevated installers of usb_drivers.hpp.

namespace hvn {

class CommandTable;
void register_usb_driver_commands(CommandTable& table);

} // namespace hvn
