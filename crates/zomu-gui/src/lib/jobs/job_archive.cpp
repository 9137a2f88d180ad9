// The archive job: one file or a bundle of inputs shrunk into one archive.
//
// The inputs travel as a stream: the walk only looks at the files (in order, so that the first failure
// keeps its place and text), then they are read again chunk by chunk while the codec encodes them on every
// core, and the archive goes (locked on the way when asked) into a temporary beside the target that takes
// the target's name only once everything, the check included, has succeeded.
#include "job_archive.h"

#include <algorithm>
#include <optional>

#include "file_io.h"
#include "output_file.h"
#include "paths.h"
#include "scratch_file.h"
#include "test_hooks.h"
#include "walk.h"

namespace zomu_gui {

void (*before_check)() = nullptr;

namespace {

using zomu_core::Bytes;
using zomu_core::ByteSink;
using zomu_core::ByteView;

// Everything a shrink needs to know about its inputs.
struct ShrinkInputs {
    std::vector<SourceFile> files;
    std::vector<zomu_core::BundleEntryHead> heads;  // empty for a single file
    std::uint64_t length = 0;                       // of the content the archive holds
    bool single = false;
};

// The archive's bytes read back and compared with the inputs that `source` reads again. The first byte that
// differs ends the decode with the round-trip failure, thrown as a JobFailure out of the codec's sink.
void check_archive(const JobContext& job, std::uint64_t archive_size, const zomu_core::ReadAt& archive,
                   std::uint64_t length, zomu_core::ChunkSource source) {
    const auto mismatch = [length] { throw JobFailure(zomu_core::safe_check_failure(length, length)); };
    zomu_core::InputChunk expected;
    std::size_t used = 0;
    const ByteSink compare = [&](ByteView restored) {
        while (!restored.empty()) {
            if (used == expected.bytes.size()) {
                expected = {};
                used = 0;
                if (!source(expected)) mismatch();
            }
            const std::size_t n = std::min(restored.size(), expected.bytes.size() - used);
            if (!std::equal(restored.begin(), restored.begin() + static_cast<std::ptrdiff_t>(n),
                            expected.bytes.begin() + static_cast<std::ptrdiff_t>(used)))
                mismatch();
            used += n;
            restored = restored.subspan(n);
            job.advance(n);
        }
    };
    zomu_core::decode_from(archive_size, archive, compare, job.codec(true));
}

// One archive job on a stream of inputs, in its steps: the output opened, the archive encoded into it (or
// into a scratch file that "Double-check" reads back), checked, carried on to the output, committed.
class StreamShrink {
   public:
    StreamShrink(const JobContext& job, const ShrinkInputs& in, const std::string& output)
        : job_(job), in_(in), output_(output), out_(output), lock_(locks(job.request)) {}

    JobOutcome run(JobOk ok);

   private:
    // The codec's chunks of the inputs, read again by `reader`.
    zomu_core::ChunkSource chunks(InputReader& reader);
    // A scratch file for the plain archive, where the check cannot read it back from the output itself.
    Status stage_for_check();
    // Writes one piece of the finished (locked when asked) archive to the output.
    void to_output(ByteView piece);
    // Takes one piece of the plain archive, as the encoder writes it.
    void take_plain(ByteView piece);
    void encode();
    // The seconds expected for carrying a staged archive of `size` bytes on to the output.
    double carry_secs(double size) const {
        return staged_ ? secs_at(size, lock_ ? SEAL_RATE : COPY_RATE) : 0;
    }
    Status check();
    // The checked archive, from its scratch file on to the output, locked on the way when asked.
    void carry_staged();
    JobOutcome commit(JobOk ok);

    const JobContext& job_;
    const ShrinkInputs& in_;
    const std::string& output_;
    PendingOutput out_;
    bool lock_;
    StreamFileWork files_;
    std::optional<ScratchFile> staged_;
    std::optional<zomu_core::LockSealer> sealer_;
    std::uint64_t archive_size_ = 0;
    std::uint64_t out_bytes_ = 0;
    double encode_secs_ = 0;  // measured: what the check's cost is planned from
};

zomu_core::ChunkSource StreamShrink::chunks(InputReader& reader) {
    zomu_core::ChunkSource source = in_.single ? file_chunks(reader) : bundle_chunks(in_.heads, reader);
    return [source = std::move(source), this](zomu_core::InputChunk& chunk) {
        PhaseTimer reading(files_.reading);
        return source(chunk);
    };
}

Status StreamShrink::stage_for_check() {
    // The check reads the plain archive back: from the output itself where it holds exactly that in a
    // temporary, otherwise from a scratch copy kept until the check has passed.
    if (!job_.request.verify || !(lock_ || !out_.is_open() || out_.file()->written_in_place()))
        return std::monostate{};
    auto scratch = ScratchFile::open(out_.folder());
    if (const Failure* failure = failure_of(scratch)) return write_error(*failure);
    staged_ = std::move(std::get<ScratchFile>(scratch));
    return std::monostate{};
}

void StreamShrink::to_output(ByteView piece) {
    out_bytes_ += piece.size();
    PhaseTimer writing(files_.writing);
    must(out_.write(piece), write_error);
}

void StreamShrink::take_plain(ByteView piece) {
    archive_size_ += piece.size();
    if (staged_) {
        PhaseTimer writing(files_.writing);
        must(staged_->write(piece), write_error);
    } else if (sealer_) {
        sealer_->write(piece);
    } else {
        to_output(piece);
    }
}

void StreamShrink::encode() {
    const ByteSink to_output = [this](ByteView piece) { this->to_output(piece); };
    if (lock_ && !staged_) sealer_.emplace(job_.request.password, to_output);
    const double own = secs_at(static_cast<double>(in_.length), ENCODE_RATE);
    const double check = job_.request.verify ? own / CHECK_SPEEDUP : 0;
    job_.encoding(JobStage::SHRINKING, in_.length, own, check + carry_secs(static_cast<double>(in_.length)));
    PhaseTimer timer(encode_secs_);
    InputReader reader(in_.files, in_.single, Pass::ARCHIVE);
    zomu_core::encode_to(
        in_.length, chunks(reader), [this](ByteView piece) { take_plain(piece); }, job_.codec(true));
}

Status StreamShrink::check() {
    if (before_check != nullptr) before_check();
    Fd readable;
    zomu_core::ReadAt archive;
    if (staged_) {
        archive = staged_->reader();
    } else {
        auto reopened = out_.file()->open_for_reading();
        if (const Failure* failure = failure_of(reopened)) return write_error(*failure);
        readable = std::move(std::get<Fd>(reopened));
        archive = file_reader(readable.get(), write_error);
    }
    job_.decoding(JobStage::CHECKING, in_.length, archive_size_, encode_secs_ / CHECK_SPEEDUP,
                  carry_secs(static_cast<double>(archive_size_)));
    InputReader reader(in_.files, in_.single, Pass::CHECK);
    check_archive(job_, archive_size_, files_.timed(std::move(archive)), in_.length, chunks(reader));
    return std::monostate{};
}

void StreamShrink::carry_staged() {
    const ByteSink to_output = [this](ByteView piece) { this->to_output(piece); };
    job_.stage(lock_ ? JobStage::LOCKING : JobStage::WRITING, archive_size_,
               carry_secs(static_cast<double>(archive_size_)), 0);
    if (lock_) sealer_.emplace(job_.request.password, to_output);
    const ByteSink onward = [&](ByteView piece) {
        if (sealer_)
            sealer_->write(piece);
        else
            to_output(piece);
    };
    pump(job_, archive_size_, staged_->reader(), onward, &files_.reading);
}

JobOutcome StreamShrink::commit(JobOk ok) {
    job_.stop_if_asked();
    PhaseTimer write(job_.phases.write);
    const Status committed = out_.commit();
    if (const Failure* failure = failure_of(committed)) return write_error(*failure);
    write.stop();
    ok.open_dir = parent_path(output_);
    ok.out_bytes = out_bytes_;
    ok.shrunk = true;
    ok.verified = job_.request.verify;
    return ok;
}

JobOutcome StreamShrink::run(JobOk ok) {
    PhaseTimer codec(job_.phases.codec);
    if (Status staged = stage_for_check(); failure_of(staged)) return std::get<Failure>(staged);
    encode();
    if (job_.request.verify) {
        if (Status checked = check(); failure_of(checked)) return std::get<Failure>(checked);
        if (staged_) carry_staged();
    }
    if (sealer_) sealer_->finish();
    ok.secs = codec.stop();
    files_.settle(job_.phases);
    // A failure to open or write the output comes only now, after every check that comes before it.
    if (!out_.is_open()) return write_error(std::get<Failure>(out_.commit()));
    return commit(std::move(ok));
}

// The archive locked in memory, piece by piece so that a cancel is seen in between: encrypt's bytes and
// failures.
Bytes lock_in_memory(const JobContext& job, const Bytes& archive) {
    const auto size = static_cast<double>(archive.size());
    job.stage(JobStage::LOCKING, archive.size(), secs_at(size, SEAL_RATE), secs_at(size, COPY_RATE));
    Bytes locked;
    locked.reserve(zomu_core::LOCK_OVERHEAD + archive.size());
    const ByteSink append = [&locked](ByteView piece) {
        locked.insert(locked.end(), piece.begin(), piece.end());
    };
    zomu_core::LockSealer sealer(job.request.password, append, archive.size());
    pump(job, archive.size(), pieces_of(archive), [&sealer](ByteView piece) { sealer.write(piece); });
    sealer.finish();
    return locked;
}

// The whole content of the single input `file`, open as `fd`: what the walk held, or read now, counted
// piece by piece as work of its own, with `rest` seconds of stages after it.
Result<Bytes> whole_input(const JobContext& job, int fd, SourceFile& file, double rest) {
    if (file.held) return std::move(*file.held);
    PhaseTimer gather(job.phases.gather);
    job.stage(JobStage::STARTING, file.seen.size, secs_at(static_cast<double>(file.seen.size), COPY_RATE),
              rest);
    bool first = true;
    const auto between_pieces = [&job, &first] {
        job.stop_if_asked();
        // Called before each piece: the one before it has been read.
        if (!first) job.advance(READ_PIECE);
        first = false;
    };
    auto content = read_unchanged(fd, file.seen, between_pieces);
    if (const Failure* failure = failure_of(content)) return read_error(*failure);
    auto& bytes = std::get<std::optional<Bytes>>(content);
    if (!bytes) return read_failure(file.path, FILE_CHANGED);
    return std::move(*bytes);
}

// Writes the finished archive to `output` in pieces, looking at the window's request between them.
Status write_archive(const JobContext& job, const std::string& output, const Bytes& archive) {
    job.stop_if_asked();
    PhaseTimer write(job.phases.write);
    job.stage(JobStage::WRITING, archive.size(), secs_at(static_cast<double>(archive.size()), COPY_RATE), 0);
    const Status written = replace_file(output, [&](OutputFile& out) {
        return pump_writes(job, archive.size(), pieces_of(archive),
                           [&out](ByteView piece) { return out.write(piece); });
    });
    if (const Failure* failure = failure_of(written)) return write_error(*failure);
    job.reach(archive.size());
    return std::monostate{};
}

// A single WAV or executable, open as `fd` and seen as `file`: its whole-file forms need it whole, so it
// is read, encoded and written from memory. Every step looks at the window's request between its pieces.
JobOutcome shrink_whole(const JobContext& job, int fd, SourceFile file, const std::string& output, JobOk ok) {
    const auto size = static_cast<double>(file.size);
    // The whole-file form passes over the input once more beside the chunks' candidates.
    const double shrinking = secs_at(size, ENCODE_RATE) * (1 + 1.0 / 3);
    const double checking = job.request.verify ? shrinking / CHECK_SPEEDUP : 0;
    const double writing = secs_at(size, COPY_RATE) + (locks(job.request) ? secs_at(size, SEAL_RATE) : 0);
    auto content = whole_input(job, fd, file, shrinking + checking + writing);
    if (const Failure* failure = failure_of(content)) return *failure;
    Bytes input_bytes = std::move(std::get<Bytes>(content));
    ok.in_bytes = input_bytes.size();

    PhaseTimer codec(job.phases.codec);
    job.encoding(JobStage::WHOLE_FILE, input_bytes.size(), shrinking, checking + writing);
    double encode_secs = 0;
    PhaseTimer encoding(encode_secs);
    Bytes archive = zomu_core::encode(input_bytes, job.codec(true));
    encoding.stop();
    if (job.request.verify) {
        job.stage(JobStage::CHECKING, input_bytes.size(), encode_secs / CHECK_SPEEDUP, writing);
        const Bytes restored = zomu_core::decode(archive, job.codec(true));
        if (restored != input_bytes)
            return zomu_core::safe_check_failure(input_bytes.size(), restored.size());
        job.reach(input_bytes.size());
    }
    input_bytes = Bytes();
    if (locks(job.request)) archive = lock_in_memory(job, archive);
    ok.secs = codec.stop();

    if (Status written = write_archive(job, output, archive); failure_of(written))
        return std::get<Failure>(written);
    ok.open_dir = parent_path(output);
    ok.out_bytes = archive.size();
    ok.shrunk = true;
    ok.verified = job.request.verify;
    return ok;
}

}  // namespace

JobOutcome shrink_file(const JobContext& job, int fd, SourceFile file, ByteView head) {
    const std::string output = file_archive_name(file.path);
    JobOk ok;
    ok.saved = pretty(output);
    ok.verb = locks(job.request) ? "Locked & shrunk" : "Shrunk";
    if (zomu_core::may_use_whole_file_form(head))
        return shrink_whole(job, fd, std::move(file), output, std::move(ok));
    ShrinkInputs in;
    in.single = true;
    in.length = file.size;
    ok.in_bytes = file.size;
    in.files.push_back(std::move(file));
    return StreamShrink(job, in, output).run(std::move(ok));
}

JobOutcome shrink_bundle(const JobContext& job) {
    const JobRequest& request = job.request;
    WalkedInputs walked;
    PhaseTimer gather(job.phases.gather);
    for (const std::string& input : request.inputs) {
        job.stop_if_asked();
        if (Status added = add_input(input, walked); failure_of(added)) return std::get<Failure>(added);
    }
    gather.stop();

    ShrinkInputs in;
    in.length = zomu_core::bundle_size(walked.heads);
    in.heads = std::move(walked.heads);
    in.files = std::move(walked.files);
    const std::string output = bundle_archive_name(request.inputs);
    JobOk ok;
    ok.saved = std::to_string(in.files.size()) + " files in " + pretty(output);
    ok.verb = locks(request) ? "Locked & archived" : "Archived";
    ok.in_bytes = in.length;
    return StreamShrink(job, in, output).run(std::move(ok));
}

}  // namespace zomu_gui
