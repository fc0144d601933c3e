#pragma once
// The desktop shell: starts the back end, opens window `main` with the page and runs the GTK main
// loop until the window closes.
#include "shell/app_context.hpp"
#include "shell/command.hpp"

namespace hvn {

// What the application assembles: its commands, its managed states and its start-up step.
struct Backend {
    const CommandTable* commands;
    void (*register_states)(App& app);
    void (*setup)(App& app);
};

int run(int argc, char** argv, const Backend& backend);

} // namespace hvn
