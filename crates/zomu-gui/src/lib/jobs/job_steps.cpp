// The pump that the jobs hand bytes on with.
#include "job_steps.h"

#include <algorithm>

namespace zomu_gui {

// Both `pump` overloads end in this one loop, which takes each piece from `piece_at`, passes it to
// `write`, and counts it as progress only once written; a `size` of 0 succeeds without a look at
// the stop request.
Status pump_writes(const JobContext& job, std::uint64_t size, const PieceAt& piece_at,
                   const PieceWrite& write) {
    for (std::uint64_t at = 0; at < size;) {
        job.stop_if_asked();
        // The minimum is taken in 64 bits before narrowing; 2.5 MiB goes out as 1, 1 and 0.5 MiB.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(PUMP_PIECE, size - at));
        if (Status written = write(piece_at(at, n)); failure_of(written)) return written;
        at += n;
        job.advance(n);
    }
    return std::monostate{};
}

void pump(const JobContext& job, std::uint64_t size, const PieceAt& piece_at,
          const zomu_core::ByteSink& sink) {
    // The status can be dropped because this wrapper never returns a failure: a sink stops the
    // pump by throwing.
    pump_writes(job, size, piece_at, [&sink](zomu_core::ByteView piece) -> Status {
        sink(piece);
        return std::monostate{};
    });
}

PieceAt pieces_of(zomu_core::ByteView bytes) {
    return [bytes](std::uint64_t at, std::size_t n) -> zomu_core::ByteView {
        return bytes.subspan(static_cast<std::size_t>(at), n);
    };
}

void pump(const JobContext& job, std::uint64_t size, const zomu_core::ReadAt& read,
          const zomu_core::ByteSink& sink, double* reading) {
    // One buffer serves every piece, so a sink must not keep its view past the call.
    zomu_core::Bytes piece(static_cast<std::size_t>(std::min<std::uint64_t>(PUMP_PIECE, size)));
    double untimed = 0;
    const PieceAt read_piece = [&](std::uint64_t at, std::size_t n) {
        PhaseTimer timer(reading != nullptr ? *reading : untimed);
        read(at, {piece.data(), n});
        return zomu_core::ByteView(piece.data(), n);
    };
    pump(job, size, read_piece, sink);
}

}  // namespace zomu_gui
