// Archive codec commands: encode, verified encode, decode, and a listing of an archive's blocks.
#include <cstdio>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "container.h"
#include "le.h"
#include "tool.h"

namespace zomu_tool {
namespace {

using zomu_core::Bytes;

constexpr std::string_view THREADS_FLAG = "--threads";
constexpr unsigned long MAX_THREADS = 1024;

// Takes "--threads N" off the front of `args` (N at least 1; all cores when absent).
zomu_core::CodecOptions codec_options(Args& args) {
    zomu_core::CodecOptions options;
    if (args.empty() || args[0] != THREADS_FLAG) return options;
    if (args.size() < 2) throw ToolError("--threads needs a number");
    const std::string& count = args[1];
    std::size_t used = 0;
    unsigned long threads = 0;
    try {
        threads = std::stoul(count, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != count.size() || threads < 1 || threads > MAX_THREADS)
        throw ToolError("--threads needs a number from 1 to " + std::to_string(MAX_THREADS) + ", not '" +
                        count + "'");
    options.threads = static_cast<unsigned>(threads);
    args = args.subspan(2);
    return options;
}

int run_encode(Args args) {
    const zomu_core::CodecOptions options = codec_options(args);
    expect_args(args, 2);
    write_file(args[1], zomu_core::encode(read_file(args[0]), options));
    return 0;
}

int run_verify(Args args) {
    expect_args(args, 2);
    zomu_core::Result<Bytes> result = zomu_core::encode_verified(read_file(args[0]));
    if (const auto* failure = std::get_if<zomu_core::Failure>(&result)) throw ToolError(failure->message);
    write_file(args[1], std::get<Bytes>(result));
    return 0;
}

// Streams: the archive is read a block at a time and the restored bytes are written as they come.
int run_decode(Args args) {
    const zomu_core::CodecOptions options = codec_options(args);
    expect_args(args, 2);
    const std::unique_ptr<InputFile> archive = open_input(args[0]);
    if (is_same_file(args[1], *archive)) {
        // The output replaces the archive itself, which a write in place would cut while it is read.
        write_file(args[1], zomu_core::decode(read_file(args[0]), options));
        return 0;
    }
    OutputStream out(args[1]);
    zomu_core::decode_from(
        archive->size,
        [&](std::uint64_t offset, std::span<std::uint8_t> bytes) { archive->read_at(offset, bytes); },
        [&](zomu_core::ByteView piece) { out.write(piece); }, options);
    out.commit();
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

const bool registered = register_command({"encode", "[--threads N] IN OUT", run_encode}) &&
                        register_command({"verify", "IN OUT", run_verify}) &&
                        register_command({"decode", "[--threads N] IN OUT", run_decode}) &&
                        register_command({"info", "ARCHIVE", run_info});

}  // namespace
}  // namespace zomu_tool
