// The encoder's two shapes apart, for benchmarks and for seeing why a file got the mode it got: the
// chunked archive alone, and the whole-file archive alone (audio or x86 split).
#include "container.h"
#include "encode.h"
#include "pcm16.h"
#include "tool.h"
#include "x86.h"

namespace zomu_tool {
namespace {

int run_encode_chunked(Args args) {
    expect_args(args, 2);
    const zomu_core::Bytes input = read_file(args[0]);
    write_file(args[1], zomu_core::encode_chunked(input, zomu_core::is_executable(input)));
    return 0;
}

// Fails when the input has no whole-file candidate: neither a qualifying WAV file nor an executable.
int run_encode_whole(Args args) {
    expect_args(args, 2);
    const zomu_core::Bytes input = read_file(args[0]);
    if (auto audio = zomu_core::wav_payload(input)) {
        write_file(args[1], zomu_core::wrap_whole(zomu_core::MODE_PCM16, *audio, input.size()));
    } else if (!zomu_core::is_executable(input)) {
        throw ToolError("no whole-file candidate: neither a 16-bit PCM WAV file nor an executable");
    } else if (auto split = zomu_core::x86_payload(input)) {
        write_file(args[1], zomu_core::wrap_whole(zomu_core::MODE_X86, *split, input.size()));
    } else {
        throw ToolError("the x86 split does not fit in 32 bits");
    }
    return 0;
}

const bool registered = register_command({"encode-chunked", "IN OUT", run_encode_chunked}) &&
                        register_command({"encode-whole", "IN OUT", run_encode_whole});

}  // namespace
}  // namespace zomu_tool
