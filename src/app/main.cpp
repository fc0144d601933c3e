#include "shell/gtk/shell_app.hpp"

int main(int argc, char** argv) {
    return hvn::run(argc, argv);
}
