#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tool.h"

namespace zomu_tool {
namespace {

std::vector<Command>& registry() {
    static std::vector<Command> commands;
    return commands;
}

int usage() {
    std::fputs("usage: zomu-tool COMMAND [ARGS...]\ncommands:\n", stderr);
    for (const Command& c : registry()) {
        std::fprintf(stderr, "  %.*s %.*s\n", static_cast<int>(c.name.size()), c.name.data(),
                     static_cast<int>(c.usage.size()), c.usage.data());
    }
    return 2;
}

}  // namespace

bool register_command(Command command) {
    registry().push_back(command);
    return true;
}

}  // namespace zomu_tool

int main(int argc, char** argv) {
    using namespace zomu_tool;
    if (argc < 2) return usage();
    const std::string name = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    for (const Command& c : registry()) {
        if (c.name != name) continue;
        try {
            return c.run(args);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "error: %s\n", e.what());
            return 1;
        }
    }
    return usage();
}
