#include "app/lib.hpp"
#include "shell/gtk/shell_app.hpp"

int main(int argc, char** argv) {
    return hvn::run(argc, argv, {&hvn::command_table(), hvn::register_states, hvn::setup_app});
}
