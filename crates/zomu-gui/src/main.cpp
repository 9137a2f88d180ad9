// The desktop program. It takes no arguments: it opens its window and runs until the window is closed.

#include <unistd.h>

#include <cstdio>

#include "shell.h"

int main() {
    const std::optional<std::string> failure = zomu_gui::run_desktop();
    if (failure) std::fprintf(stderr, "Error: %s\n", failure->c_str());
    std::fflush(stderr);
    std::fflush(stdout);
    // A job may still be running on a detached thread: end the process here, without static destructors or
    // library clean-up handlers that could pull memory or state out from under it.
    _exit(failure ? 1 : 0);
}
