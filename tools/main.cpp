/*
 * Finds the command named by the first argument, runs it with the remaining ones, and turns an
 * exception into one error line and status 1. Commands add themselves through register_command
 * during static initialization, so the registry is filled before main searches it.
 */
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tool.h"

namespace zomu_tool {
namespace {

// A local static is built on first use, so a command file may register before this file's own
// globals are initialized.
std::vector<Command>& registry() {
    static std::vector<Command> commands;
    return commands;
}

// The command main is running, for usage_error.
const Command* running = nullptr;

int usage(const char* given) {
    std::string known;
    for (const Command& c : registry()) known += (known.empty() ? "" : ", ") + std::string(c.name);
    std::fprintf(stderr, "error: unknown command '%s' (commands: %s)\n", given, known.c_str());
    return 1;
}

}  // namespace

bool register_command(Command command) {
    registry().push_back(command);
    return true;
}

ToolError usage_error() {
    return ToolError("usage: " + std::string(running != nullptr ? running->usage : ""));
}

void expect_args(Args args, std::size_t count) {
    if (args.size() != count) throw usage_error();
}

}  // namespace zomu_tool

int main(int argc, char** argv) {
    using namespace zomu_tool;
    // Without this check, `argv + 2` below would start past the end of the range.
    if (argc < 2) return usage("");
    const std::string name = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    for (const Command& c : registry()) {
        if (c.name != name) continue;
        running = &c;
        try {
            return c.run(args);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "error: %s\n", e.what());
            return 1;
        }
    }
    return usage(argv[1]);
}
