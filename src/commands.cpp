// Every command of the back end, module by module.
#include "files.hpp"
#include "lib.hpp"
#include "server.hpp"

namespace hvn {

void register_all_commands(CommandTable& table) {
    register_server_commands(table);
    register_files_commands(table);
    register_lib_commands(table);
}

} // namespace hvn
