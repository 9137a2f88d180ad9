// Archive codec commands: encode, verified encode, decode, and a listing of an archive's blocks.
#include <cstdio>
#include <string>
#include <variant>

#include "container.h"
#include "le.h"
#include "tool.h"

namespace zomu_tool {
namespace {

using zomu_core::Bytes;

int run_encode(Args args) {
    expect_args(args, 2);
    write_file(args[1], zomu_core::encode(read_file(args[0])));
    return 0;
}

int run_verify(Args args) {
    expect_args(args, 2);
    zomu_core::Result<Bytes> result = zomu_core::encode_verified(read_file(args[0]));
    if (const auto* failure = std::get_if<zomu_core::Failure>(&result)) throw ToolError(failure->message);
    write_file(args[1], std::get<Bytes>(result));
    return 0;
}

int run_decode(Args args) {
    expect_args(args, 2);
    write_file(args[1], zomu_core::decode(read_file(args[0])));
    return 0;
}

// Prints the header and then every block that the framing holds, to the end of the file.
int run_info(Args args) {
    expect_args(args, 1);
    const Bytes archive = read_file(args[0]);
    if (archive.size() < zomu_core::HEADER_SIZE || !zomu_core::archive_version(archive)) {
        throw ToolError("not a ZOMU archive");
    }
    std::printf("version %u\n", static_cast<unsigned>(*zomu_core::archive_version(archive)));
    std::printf("content length %llu\n", static_cast<unsigned long long>(
                                             zomu_core::read_u64_le(archive, zomu_core::CONTENT_LENGTH_AT)));
    const zomu_core::ByteView blocks = zomu_core::ByteView(archive).subspan(zomu_core::HEADER_SIZE);
    std::size_t at = 0;
    for (std::size_t index = 0; at < blocks.size(); ++index) {
        const auto block = zomu_core::frame_block(blocks, at);
        if (!block) throw ToolError("block " + std::to_string(index) + " is truncated");
        std::printf("block %zu: mode %u, payload %zu\n", index, static_cast<unsigned>(block->mode),
                    block->payload.size());
        at = block->next;
    }
    return 0;
}

const bool registered = register_command({"encode", "IN OUT", run_encode}) &&
                        register_command({"verify", "IN OUT", run_verify}) &&
                        register_command({"decode", "IN OUT", run_decode}) &&
                        register_command({"info", "ARCHIVE", run_info});

}  // namespace
}  // namespace zomu_tool
