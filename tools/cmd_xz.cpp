// xz stage commands, for checking the stage against the real xz command.
#include "tool.h"
#include "xz.h"

namespace zomu_tool {
namespace {

template <zomu_core::Bytes (*Stage)(zomu_core::ByteView)>
int run_stage(Args args) {
    expect_args(args, 2);
    write_file(args[1], Stage(read_file(args[0])));
    return 0;
}

const bool registered = register_command({"xz-c", "IN OUT", run_stage<zomu_core::xz_c>}) &&
                        register_command({"xz-x86-c", "IN OUT", run_stage<zomu_core::xz_x86_c>}) &&
                        register_command({"xz-d", "IN OUT", run_stage<zomu_core::xz_d>});

}  // namespace
}  // namespace zomu_tool
