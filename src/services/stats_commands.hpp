#pragma once
// The statistics commands of the page.

namespace hvn {

class CommandTable;
void register_stats_commands(CommandTable& table);

} // namespace hvn
