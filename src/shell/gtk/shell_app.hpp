#pragma once
// The desktop shell: starts the back end, opens window `main` with the page and runs the GTK main
// loop until the window closes.
namespace hvn {
int run(int argc, char** argv);
}
