// The entry of every job: the decision by bytes, and the two ways of shrinking inputs into one archive.
//
// The inputs travel as a stream: the walk only looks at the files (in order, so that the first failure
// keeps its place and text), then they are read again chunk by chunk while the codec encodes them on every
// core, and the archive goes (locked on the way when asked) into a temporary beside the target that takes
// the target's name only once everything, the check included, has succeeded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "file_io.h"
#include "input_stream.h"
#include "job_steps.h"
#include "output_file.h"
#include "paths.h"
#include "test_hooks.h"
#include "walk.h"

namespace zomu_gui {

void (*before_check)() = nullptr;

namespace {

using zomu_core::ByteSink;
using zomu_core::Bytes;
using zomu_core::ByteView;
using zomu_core::Failure;
using zomu_core::Result;

// Short enough to be built without allocating, so that it can report a failed allocation.
constexpr const char* OUT_OF_MEMORY = "out of memory";
constexpr const char* UNKNOWN_FAILURE = "unexpected failure";
constexpr const char* CANCELLED = "cancelled";

// The first bytes of a single input, enough for every decision made from its start.
constexpr std::size_t HEAD_LEN = 64;
// Pieces in which a staged archive is locked and written out.
constexpr std::size_t PIECE = 1 << 20;

// Whether the job locks what it writes: the option ticked and a password given.
bool locks(const JobRequest& request) {
    return request.lock && !request.password.empty();
}

// Writes to the job's output, or nowhere when the output could not be opened (the job then still runs
// through every check that comes before the write, whose failure it reports at the end); counts the
// bytes in `count` and the seconds spent writing in `secs`.
ByteSink output_sink(OutputFile* out, std::uint64_t& count, double& secs) {
    return [out, &count, &secs](ByteView piece) {
        count += piece.size();
        if (out == nullptr) return;
        PhaseTimer writing(secs);
        must(out->write(piece), write_error);
    };
}

// The archive's bytes read back and compared with the inputs read again; the round-trip failure when any
// byte differs.
std::optional<Failure> check_archive(const JobContext& job, std::uint64_t archive_size,
                                     const zomu_core::ReadAt& archive, std::uint64_t length,
                                     const std::function<zomu_core::ChunkSource(InputReader&)>& again,
                                     InputReader& reader) {
    struct Mismatch {};
    job.stage(JobStage::CHECKING, length);
    zomu_core::ChunkSource source = again(reader);
    zomu_core::InputChunk expected;
    std::size_t used = 0;
    const ByteSink compare = [&](ByteView restored) {
        while (!restored.empty()) {
            if (used == expected.bytes.size()) {
                expected = {};
                used = 0;
                if (!source(expected)) throw Mismatch{};
            }
            const std::size_t n = std::min(restored.size(), expected.bytes.size() - used);
            if (!std::equal(restored.begin(), restored.begin() + static_cast<std::ptrdiff_t>(n),
                            expected.bytes.begin() + static_cast<std::ptrdiff_t>(used)))
                throw Mismatch{};
            used += n;
            restored = restored.subspan(n);
            job.advance(n);
        }
    };
    try {
        zomu_core::decode_from(archive_size, archive, compare, job.codec());
    } catch (const Mismatch&) {
        return zomu_core::safe_check_failure(length, length);
    }
    return std::nullopt;
}

// Everything a shrink needs to know about its inputs.
struct ShrinkInputs {
    std::vector<SourceFile> files;
    std::vector<zomu_core::BundleEntryHead> heads;  // empty for a single file
    std::uint64_t length = 0;                       // of the content the archive holds
    bool single = false;
};

// Encodes the inputs as a stream into `output` and describes the success in `ok`.
JobOutcome shrink_stream(const JobContext& job, const ShrinkInputs& in, const std::string& output, JobOk ok) {
    const JobRequest& request = job.request;
    StreamFileWork files;
    const auto chunks = [&in, &files](InputReader& reader) -> zomu_core::ChunkSource {
        zomu_core::ChunkSource source = in.single ? file_chunks(reader) : bundle_chunks(in.heads, reader);
        return [source = std::move(source), &files](zomu_core::InputChunk& chunk) {
            PhaseTimer reading(files.reading);
            return source(chunk);
        };
    };

    PhaseTimer codec(job.phases.codec);
    Fd folder;
    auto opened = OutputFile::open_single(output, &folder);
    std::optional<Failure> open_failure;
    OutputFile* out = nullptr;
    if (auto* failure = std::get_if<Failure>(&opened))
        open_failure = std::move(*failure);
    else
        out = &std::get<OutputFile>(opened);

    // The check reads the plain archive back: from the output itself where it holds exactly that in a
    // temporary, otherwise from a scratch copy kept until the check has passed.
    const bool lock = locks(request);
    std::optional<ScratchFile> staged;
    if (request.verify && (lock || out == nullptr || out->written_in_place())) {
        auto scratch = ScratchFile::open(folder.get());
        if (auto* failure = std::get_if<Failure>(&scratch)) return write_error(*failure);
        staged = std::move(std::get<ScratchFile>(scratch));
    }

    std::uint64_t out_bytes = 0;
    const ByteSink to_output = output_sink(out, out_bytes, files.writing);
    std::optional<zomu_core::LockSealer> sealer;
    if (lock && !staged) sealer.emplace(request.password, to_output);
    std::uint64_t archive_size = 0;
    zomu_core::CodecProgress encoded;
    const ByteSink plain = [&](ByteView piece) {
        archive_size += piece.size();
        if (staged) {
            PhaseTimer writing(files.writing);
            must(staged->write(piece), write_error);
        } else if (sealer) {
            sealer->write(piece);
        } else {
            to_output(piece);
        }
    };

    job.stage(JobStage::SHRINKING, in.length);
    encoded.working_too = &job.control.progress.done;
    {
        InputReader reader(in.files, in.single, Pass::ARCHIVE);
        zomu_core::encode_to(in.length, chunks(reader), plain, job.codec(&encoded));
    }
    job.reach(in.length);

    if (request.verify) {
        if (before_check != nullptr) before_check();
        Fd readable;
        zomu_core::ReadAt archive;
        if (staged) {
            archive = staged->reader();
        } else {
            auto reopened = out->open_for_reading();
            if (const Failure* failure = failure_of(reopened)) return write_error(*failure);
            readable = std::move(std::get<Fd>(reopened));
            archive = file_reader(readable.get(), write_error);
        }
        archive = files.timed(std::move(archive));
        InputReader reader(in.files, in.single, Pass::CHECK);
        const std::optional<Failure> mismatch = check_archive(job, archive_size, archive, in.length, chunks, reader);
        if (mismatch) return *mismatch;
        if (staged) {
            // The checked archive goes on to the output, locked on the way when asked.
            if (lock) {
                job.stage(JobStage::LOCKING, archive_size);
                sealer.emplace(request.password, to_output);
            } else {
                job.stage(JobStage::WRITING, archive_size);
            }
            const zomu_core::ReadAt read = staged->reader();
            Bytes piece(static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, archive_size)));
            for (std::uint64_t at = 0; at < archive_size;) {
                job.stop_if_asked();
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), archive_size - at));
                {
                    PhaseTimer reading(files.reading);
                    read(at, {piece.data(), n});
                }
                if (sealer)
                    sealer->write({piece.data(), n});
                else
                    to_output({piece.data(), n});
                at += n;
                job.advance(n);
            }
        }
    }
    if (sealer) sealer->finish();
    ok.secs = codec.stop();
    files.settle(job.phases);
    if (open_failure) return write_error(*open_failure);

    job.stop_if_asked();
    PhaseTimer write(job.phases.write);
    const Status committed = out->commit();
    if (const Failure* failure = failure_of(committed)) return write_error(*failure);
    write.stop();
    ok.open_dir = parent_path(output);
    ok.out_bytes = out_bytes;
    ok.shrunk = true;
    ok.verified = request.verify;
    return ok;
}

// The archive locked in memory, piece by piece so that a cancel is seen in between: encrypt's bytes and
// failures.
Bytes lock_in_memory(const JobContext& job, const Bytes& archive) {
    job.stage(JobStage::LOCKING, archive.size());
    Bytes locked;
    locked.reserve(zomu_core::LOCK_OVERHEAD + archive.size());
    const ByteSink append = [&locked](ByteView piece) { locked.insert(locked.end(), piece.begin(), piece.end()); };
    zomu_core::LockSealer sealer(job.request.password, append, archive.size());
    for (std::size_t at = 0; at < archive.size(); at += PIECE) {
        job.stop_if_asked();
        const std::size_t n = std::min(PIECE, archive.size() - at);
        sealer.write(ByteView(archive).subspan(at, n));
        job.advance(n);
    }
    sealer.finish();
    return locked;
}

// A single WAV or executable, open as `fd` and seen as `file`: its whole-file forms need it whole, so it
// is read, encoded and written from memory. Every step looks at the window's request between its pieces.
JobOutcome shrink_whole(const JobContext& job, int fd, SourceFile file, const std::string& output, JobOk ok) {
    const JobRequest& request = job.request;
    Bytes input_bytes;
    if (file.held) {
        input_bytes = std::move(*file.held);
    } else {
        const auto stop_if_asked = [&job] { job.stop_if_asked(); };
        PhaseTimer gather(job.phases.gather);
        auto content = read_unchanged(fd, file.seen, stop_if_asked);
        if (auto* failure = std::get_if<Failure>(&content)) {
            if (failure->message == FILE_CHANGED) return read_failure(file.path, FILE_CHANGED);
            return read_error(*failure);
        }
        input_bytes = std::move(std::get<Bytes>(content));
    }
    ok.in_bytes = input_bytes.size();

    PhaseTimer codec(job.phases.codec);
    job.stage(JobStage::WHOLE_FILE, 0);
    Bytes archive = zomu_core::encode(input_bytes, job.codec());
    if (request.verify) {
        job.stage(JobStage::CHECKING, input_bytes.size());
        const Bytes restored = zomu_core::decode(archive, job.codec());
        if (restored != input_bytes) return zomu_core::safe_check_failure(input_bytes.size(), restored.size());
    }
    input_bytes = Bytes();
    if (locks(request)) archive = lock_in_memory(job, archive);
    ok.secs = codec.stop();

    job.stop_if_asked();
    PhaseTimer write(job.phases.write);
    job.stage(JobStage::WRITING, archive.size());
    std::uint64_t pieces = 0;
    const Status written = replace_file(output, archive, [&] {
        job.stop_if_asked();
        job.reach(pieces++ * WRITE_PIECE);
    });
    if (const Failure* failure = failure_of(written)) return write_error(*failure);
    job.reach(archive.size());
    write.stop();
    ok.open_dir = parent_path(output);
    ok.out_bytes = archive.size();
    ok.shrunk = true;
    ok.verified = request.verify;
    return ok;
}

// Appends the members of one bundle input; the job's failure "read {path}: …" naming the input, or the
// entry inside a folder, that failed.
Status collect(const std::string& input, WalkedInputs& walked) {
    if (has_nul(input)) return read_failure(input, system_text(EINVAL));
    struct stat st {};
    if (::stat(input.c_str(), &st) != 0) return read_failure(input, system_text(errno));
    if (S_ISDIR(st.st_mode)) {
        const std::string_view base = parent_part(input).value_or(std::string_view());
        const Status walk = walk_fs(input, std::string(base), walked);
        if (auto* failure = std::get_if<Failure>(&walk)) return read_failure(walked.failed_at, failure->message);
        return walk;
    }
    auto file = look_at_file(AT_FDCWD, input.c_str(), input, walked.unsized_left);
    if (auto* failure = std::get_if<Failure>(&file)) return read_failure(input, failure->message);
    walked.heads.push_back({short_name(input), false, std::get<SourceFile>(file).size});
    walked.files.push_back(std::move(std::get<SourceFile>(file)));
    return std::monostate{};
}

JobOutcome shrink_bundle(const JobContext& job) {
    const JobRequest& request = job.request;
    WalkedInputs walked;
    PhaseTimer gather(job.phases.gather);
    for (const std::string& input : request.inputs) {
        job.stop_if_asked();
        Status collected = collect(input, walked);
        if (auto* failure = std::get_if<Failure>(&collected)) return std::move(*failure);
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
    return shrink_stream(job, in, output, std::move(ok));
}

// Reads up to HEAD_LEN bytes from the start of `fd`.
Result<Bytes> read_head(int fd) {
    Bytes head(HEAD_LEN);
    const Result<std::size_t> read = read_fully(fd, 0, head);
    if (const Failure* failure = failure_of(read)) return *failure;
    head.resize(std::get<std::size_t>(read));
    return head;
}

// A reader of `bytes`, which must outlive it.
zomu_core::ReadAt memory_reader(const Bytes& bytes) {
    return [&bytes](std::uint64_t offset, std::span<std::uint8_t> out) {
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    };
}

// The single input, opened and looked at.
struct OpenedInput {
    Fd fd;
    struct stat st {};
};

// Opens the single input `path` as the one regular file it must be. O_NONBLOCK: the file was a regular
// one a moment ago; should it have become a pipe, it must not block.
Result<OpenedInput> opened_input(const std::string& path) {
    OpenedInput in;
    in.fd = Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!in.fd) return system_failure(errno);
    if (::fstat(in.fd.get(), &in.st) != 0) return system_failure(errno);
    if (!S_ISREG(in.st.st_mode)) return Failure{NOT_A_REGULAR_FILE};
    return in;
}

// A single regular file: restored when it is an archive, shrunk otherwise.
JobOutcome run_single(const JobContext& job, const std::string& input) {
    PhaseTimer gather(job.phases.gather);
    auto opened = opened_input(input);
    if (const Failure* failure = failure_of(opened)) return read_error(*failure);
    const int fd = std::get<OpenedInput>(opened).fd.get();
    const struct stat& st = std::get<OpenedInput>(opened).st;
    SourceFile file{input, static_cast<std::uint64_t>(st.st_size), identity_of(st), std::nullopt};
    if (file.size == 0) {
        // A pseudo-file's size says nothing of what it holds: it is read whole now, and only once.
        std::uint64_t budget = UNSIZED_BUDGET;
        auto held = read_unsized(fd, budget);
        if (auto* failure = std::get_if<Failure>(&held)) {
            if (is_system_failure(*failure, EFBIG)) return read_failure(input, failure->message);
            return read_error(*failure);
        }
        file.held = std::move(std::get<Bytes>(held));
        file.size = file.held->size();
    }
    Bytes head;
    if (file.held) {
        head.assign(file.held->begin(), file.held->begin() + static_cast<std::ptrdiff_t>(
                                                              std::min<std::size_t>(HEAD_LEN, file.held->size())));
    } else {
        auto head_read = read_head(fd);
        if (const Failure* failure = failure_of(head_read)) return read_error(*failure);
        head = std::move(std::get<Bytes>(head_read));
    }
    gather.stop();

    const bool locked = zomu_core::is_encrypted(head);
    if (locked || zomu_core::archive_version(head)) {
        const zomu_core::ReadAt archive = file.held ? memory_reader(*file.held) : file_reader(fd, read_error);
        return restore_archive(job, input, archive, file.size, locked);
    }

    const std::string output = file_archive_name(input);
    JobOk ok;
    ok.saved = pretty(output);
    ok.verb = locks(job.request) ? "Locked & shrunk" : "Shrunk";
    if (zomu_core::may_use_whole_file_form(head)) return shrink_whole(job, fd, std::move(file), output, std::move(ok));
    ShrinkInputs in;
    in.single = true;
    in.length = file.size;
    ok.in_bytes = file.size;
    in.files.push_back(std::move(file));
    return shrink_stream(job, in, output, std::move(ok));
}

JobOutcome decide_and_run(const JobContext& job) {
    const std::vector<std::string>& inputs = job.request.inputs;
    if (inputs.empty()) return Failure{NO_INPUTS_TEXT};
    // A path holding NUL would reach the system cut short: the bundle's gathering refuses it by name.
    struct stat st {};
    if (inputs.size() == 1 && !has_nul(inputs.front()) && ::stat(inputs.front().c_str(), &st) == 0 &&
        S_ISREG(st.st_mode))
        return run_single(job, inputs.front());
    return shrink_bundle(job);
}

// The failure of a job that threw `text`; never throws.
JobOutcome caught_failure(const char* text) noexcept {
    try {
        return Failure{text};
    } catch (...) {
        return Failure{OUT_OF_MEMORY};
    }
}

}  // namespace

JobOutcome run_job_phased(JobRequest request, JobControl& control, JobPhases& phases) {
    PhaseTimer total(phases.total);
    JobOutcome result = caught_failure(UNKNOWN_FAILURE);
    try {
        result = decide_and_run(JobContext{request, phases, control});
    } catch (const zomu_core::Cancelled&) {
        result = JobCancelled{};
    } catch (const std::bad_alloc&) {
        result = Failure{OUT_OF_MEMORY};
    } catch (const std::exception& e) {
        result = caught_failure(e.what());
    } catch (...) {
        result = caught_failure(UNKNOWN_FAILURE);
    }
    return result;
}

JobOutcome run_job(JobRequest request, JobControl& control) {
    JobPhases phases;
    return run_job_phased(std::move(request), control, phases);
}

Result<JobOk> run_job_phased(JobRequest request, JobPhases& phases) {
    JobControl control;  // nobody can ask this job to stop
    JobOutcome outcome = run_job_phased(std::move(request), control, phases);
    if (auto* ok = std::get_if<JobOk>(&outcome)) return std::move(*ok);
    if (auto* failure = std::get_if<Failure>(&outcome)) return std::move(*failure);
    return Failure{CANCELLED};
}

Result<JobOk> run_job(JobRequest request) {
    JobPhases phases;
    return run_job_phased(std::move(request), phases);
}

}  // namespace zomu_gui
