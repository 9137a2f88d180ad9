// Restoring an archive as a stream: unlock into a scratch file (nothing of it is used before its tag is
// checked), decode piece by piece into the restored file's temporary, or, when the content starts as a
// bundle does, into a scratch file that is checked whole before its members are copied out.
#include "job_restore.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "bundle_output.h"
#include "file_io.h"
#include "output_file.h"
#include "paths.h"
#include "scratch_file.h"

namespace zomu_gui {
namespace {

using zomu_core::Bytes;
using zomu_core::ByteView;

constexpr const char* RESTORED = "Restored";
constexpr const char* LOCKED_WITHOUT_PASSWORD =
    "This archive is locked — tick “Password-protect” and enter its password.";
// A staged bundle's decode is planned at its own pace once it has staged this much.
constexpr std::uint64_t DECODE_PACE_FROM = std::uint64_t{1} << 20;

// The content's length that the archive's header gives once it has come out of the first piece (not yet
// checked against the tag, so only ever used for planning); nothing when the header cannot be read, since
// planning never ends a job.
std::optional<std::uint64_t> unlocked_length(const JobContext& job, const ScratchFile& scratch) {
    if (!job.publish || scratch.size() < zomu_core::ARCHIVE_HEADER_LEN) return std::nullopt;
    Bytes header(zomu_core::ARCHIVE_HEADER_LEN);
    try {
        scratch.reader()(0, header);
    } catch (const JobFailure&) {
        return std::nullopt;
    }
    return zomu_core::archive_content_length(header);
}

// Plans the rest of an unlocking, of which `done` of `size` bytes are decrypted: what is left of it at
// `rate` bytes a second, and the decode after it of an archive of `length` bytes of content, its copying
// at `copy_rate`.
void plan_unlocking(const JobContext& job, std::uint64_t size, std::uint64_t done, double rate,
                    std::uint64_t length, double copy_rate) {
    const auto locked = static_cast<double>(size);
    job.replan(secs_at(locked - static_cast<double>(done), rate),
               decode_secs(static_cast<double>(length), locked, copy_rate));
}

// Copying an archive's bytes through the restore costs about twice what decrypting them does: the
// decryption streams the file through buffers it reuses into the page cache, where the restore reads each
// block into new memory, has the decoder copy it out again and then writes it (a locked 64 MiB of random
// bytes on 15 cores: 0.04-0.17 s of restore after 0.035 s of decryption; bench/RESULTS.md).
constexpr double RESTORE_COPY_COST = 2;

// The decryption's pace, measured from the end of the key's derivation, which plans the rest of the
// unlocking anew each time the bytes decrypted since then have doubled (SEAL_RATE being a guess). The
// decryption writes the archive into a file as it goes: its pace, at RESTORE_COPY_COST, foretells the
// restore's for the bytes it copies.
struct UnlockPace {
    std::optional<std::uint64_t> length;  // the content's, once the header has come out
    PhaseTimer::Clock::time_point keyed;
    std::uint64_t since = 0;     // bytes decrypted since the key was derived
    std::uint64_t next = 0;      // plan again once `since` reaches this
    std::optional<double> rate;  // bytes a second, once measured

    // The restore's pace for the bytes it copies, once the decryption's is measured.
    double copy_rate() const { return rate ? *rate / RESTORE_COPY_COST : COPY_RATE; }

    void went(const JobContext& job, std::uint64_t size, std::uint64_t done, std::uint64_t bytes) {
        since += bytes;
        if (since < next) return;
        next = 2 * since;
        const double secs = std::chrono::duration<double>(PhaseTimer::Clock::now() - keyed).count();
        if (!(secs > 0)) return;
        rate = static_cast<double>(since) / secs;
        if (length) plan_unlocking(job, size, done, *rate, *length, copy_rate());
    }
};

// Opens the locked file `fd` into a scratch file beside `input`; the plaintext is the archive only when
// this answers no failure. `copy_rate` is set to the restore's pace for copying, as the decryption's
// foretells it, where it could tell.
Result<ScratchFile> unlock(const JobContext& job, const std::string& input, const zomu_core::ReadAt& read,
                           std::uint64_t size, double& copy_rate) {
    auto beside = open_folder(folder_of(input));
    const int folder = error_of(beside) == nullptr ? std::get<Fd>(beside).get() : -1;
    // The scratch file will hold the archive: the locked file less its header and tag.
    using zomu_core::LOCK_OVERHEAD;
    if (folder >= 0) {
        const Status room = check_free_space(folder, size > LOCK_OVERHEAD ? size - LOCK_OVERHEAD : 0);
        if (const Failure* failure = failure_of(room)) return write_error(*failure);
    }
    auto opened = ScratchFile::open(folder);
    if (const Failure* failure = failure_of(opened)) return write_error(*failure);
    ScratchFile scratch = std::move(std::get<ScratchFile>(opened));

    // The content's length is known only once unlocked: taken as that of an archive shrunk threefold. The
    // key's derivation cannot report: it holds the fraction for its own length and takes no share of it.
    const auto locked_size = static_cast<double>(size);
    job.stage(JobStage::UNLOCKING, size, secs_at(locked_size, SEAL_RATE),
              decode_secs(3 * locked_size, locked_size));
    zomu_core::LockOpener opener(job.request.password,
                                 [&scratch](ByteView piece) { must(scratch.write(piece), write_error); });
    bool keyed = false;
    UnlockPace pace;
    std::uint64_t done = 0;
    pump(job, size, read, [&](ByteView piece) {
        done += piece.size();
        if (keyed) {
            opener.write(piece);
            return pace.went(job, size, done, piece.size());
        }
        {
            // The first piece derives the key, which takes far longer than decrypting the piece.
            PhaseTimer key(job.unreported);
            opener.write(piece);
        }
        keyed = true;
        pace.keyed = PhaseTimer::Clock::now();
        pace.next = 4 * piece.size();
        pace.length = unlocked_length(job, scratch);
        if (pace.length) plan_unlocking(job, size, done, SEAL_RATE, *pace.length, COPY_RATE);
    });
    if (pace.rate) copy_rate = pace.copy_rate();
    const Result<std::uint64_t> opened_len = opener.finish();
    if (auto* failure = std::get_if<Failure>(&opened_len)) return std::move(*failure);
    return scratch;
}

// Where the decoded content goes: decided by its first bytes. Content that starts as a bundle does is
// staged in a scratch file until it is known to be a whole bundle; anything else is the restored file,
// written straight into its temporary.
class Restoring {
   public:
    Restoring(const JobContext& job, const std::string& input, std::uint64_t length, double decode_secs)
        : job_(job), input_(input), length_(length), decode_secs_(decode_secs) {}

    void take(ByteView piece) {
        if (!decided_) {
            const std::size_t n = std::min(piece.size(), zomu_core::BUNDLE_START_LEN - head_.size());
            head_.insert(head_.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
            piece = piece.subspan(n);
            if (head_.size() < zomu_core::BUNDLE_START_LEN) return;
            decide();
        }
        put(piece);
    }

    // Whether the content goes to a staged bundle (known once its first bytes have come).
    bool staged() const { return staged_.has_value(); }

    // After the last byte: the job's result.
    JobOutcome finish(JobOk ok) {
        if (!decided_) decide();
        if (staged_) return finish_staged(std::move(ok));
        // A failure to open the output comes only now, once the decode has passed every check.
        if (!out_->is_open()) return write_error(std::get<Failure>(out_->commit()));
        job_.stop_if_asked();
        // The file is written; what is left, its sync, cannot report.
        job_.stage(JobStage::EXTRACTING, 0, 0, 0);
        PhaseTimer write(job_.phases.write);
        const Status committed = out_->commit();
        if (const Failure* failure = failure_of(committed)) return write_error(*failure);
        write.stop();
        ok.saved = pretty(output_);
        ok.open_dir = parent_path(output_);
        return ok;
    }

   private:
    void decide() {
        decided_ = true;
        if (zomu_core::starts_like_bundle(head_)) {
            // Its members are still to be written, as many as its header claims once it has arrived.
            job_.replan(decode_secs_, extract_secs(static_cast<double>(length_), 0));
            // The output folder does not exist yet: its parent's file system is the one to hold the members,
            // and the staged bundle beside them.
            auto parent = open_folder(folder_of(restored_folder_name(input_)));
            const int folder = error_of(parent) == nullptr ? std::get<Fd>(parent).get() : -1;
            if (folder >= 0) must(check_free_space(folder, bytes_needed(length_, true)), extract_error);
            auto scratch = ScratchFile::open(folder);
            if (const Failure* failure = failure_of(scratch)) throw JobFailure(extract_error(*failure));
            staged_ = std::move(std::get<ScratchFile>(scratch));
        } else {
            open_output();
        }
        put(head_);
        head_ = Bytes();
    }

    void open_output() {
        output_ = restored_file_name(input_);
        out_.emplace(output_);
        if (out_->is_open() && out_->folder() >= 0)
            must(check_free_space(out_->folder(), bytes_needed(length_, false)), write_error);
    }

    void put(ByteView piece) {
        if (piece.empty()) return;
        if (staged_) {
            plan_members(piece);
            must(staged_->write(piece), extract_error);
        } else if (out_)
            must(out_->write(piece), write_error);
    }

    // Plans the writing of the members anew once the bundle's header tells how many it claims, and the rest
    // of the decode with them each time the bundle staged has doubled: at the decode's own pace once it has
    // staged DECODE_PACE_FROM bytes, since the nominal pace may be far off (a bundle's blocks decode side by
    // side, and its text may take the decoder much less than the nominal time).
    void plan_members(ByteView piece) {
        if (staged_->size() < zomu_core::BUNDLE_HEAD_LEN) {
            const std::size_t n = std::min(piece.size(), zomu_core::BUNDLE_HEAD_LEN - staged_->size());
            start_.insert(start_.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
            const std::optional<std::uint32_t> entries = zomu_core::bundle_claimed_entries(start_);
            if (!entries) return;
            // A member takes at least a few bytes of the bundle, whatever the header claims.
            members_ = std::min(static_cast<double>(*entries), static_cast<double>(length_) / 4);
            const double done =
                length_ == 0 ? 1 : static_cast<double>(staged_->size()) / static_cast<double>(length_);
            job_.replan(decode_secs_ * (1 - done), extract_secs(static_cast<double>(length_), *members_));
            return;
        }
        const std::uint64_t staged = staged_->size() + piece.size();
        if (!members_ || staged < next_plan_ || staged >= length_) return;
        next_plan_ = 2 * staged;
        const double secs = std::chrono::duration<double>(PhaseTimer::Clock::now() - began_).count();
        const double done = static_cast<double>(staged) / static_cast<double>(length_);
        job_.replan(secs * (1 - done) / done, extract_secs(static_cast<double>(length_), *members_));
    }

    JobOutcome finish_staged(JobOk ok) {
        const zomu_core::ReadAt read = staged_->reader();
        const std::uint64_t size = staged_->size();
        std::uint64_t entries = 0;
        if (!zomu_core::for_each_bundle_entry(size, read,
                                              [&entries](const zomu_core::BundleEntryAt&) { ++entries; }))
            return finish_as_file(std::move(ok));

        const std::string folder = restored_folder_name(input_);
        PhaseTimer write(job_.phases.write);
        // Every member costs as much as ENTRY_BYTES of data besides its own.
        const std::uint64_t work = size + entries * ENTRY_BYTES;
        job_.catch_up(secs_at(static_cast<double>(work), COPY_RATE));
        job_.stage(JobStage::EXTRACTING, work, secs_at(static_cast<double>(work), COPY_RATE), 0);
        BundleOutput output(folder);
        try {
            zomu_core::for_each_bundle_entry(size, read, [&](const zomu_core::BundleEntryAt& member) {
                job_.stop_if_asked();
                job_.advance(ENTRY_BYTES);
                const std::string relative = member_path(member.path);
                if (relative.empty()) return;
                if (member.is_dir) {
                    must(output.add_folder(relative), extract_error);
                    return;
                }
                auto opened = output.open_file(relative);
                if (const Failure* failure = failure_of(opened)) throw JobFailure(extract_error(*failure));
                OutputFile& file = std::get<OutputFile>(opened);
                must(file.copy_from(staged_->fd(), member.data_offset, member.data_len,
                                    [this](std::uint64_t n) { job_.advance(n); }),
                     extract_error);
                must(file.commit(), extract_error);
                ++output.files;
            });
        } catch (const zomu_core::Cancelled&) {
            JobCancelled cancelled;
            if (!output.open_folders.empty()) cancelled.files_written = output.files;
            return cancelled;
        }
        write.stop();
        ok.saved = std::to_string(output.files) + " files in " + pretty(folder);
        ok.open_dir = folder;
        return ok;
    }

    // Content that started as a bundle does but is none: the restored file after all.
    JobOutcome finish_as_file(JobOk ok) {
        open_output();
        if (!out_->is_open()) return write_error(std::get<Failure>(out_->commit()));
        job_.stage(JobStage::WRITING, staged_->size(),
                   secs_at(static_cast<double>(staged_->size()), COPY_RATE), 0);
        must(out_->file()->copy_from(staged_->fd(), 0, staged_->size(),
                                     [this](std::uint64_t n) {
                                         job_.stop_if_asked();
                                         job_.advance(n);
                                     }),
             write_error);
        staged_.reset();
        return finish(std::move(ok));
    }

    const JobContext& job_;
    const std::string& input_;
    std::uint64_t length_;
    bool decided_ = false;
    double decode_secs_;  // expected for the whole decode
    Bytes head_;
    std::optional<ScratchFile> staged_;
    Bytes start_;  // a staged bundle's first bytes, until they tell how many members it claims
    std::optional<double> members_;  // how many members the staged bundle is planned to have, once known
    PhaseTimer::Clock::time_point began_ = PhaseTimer::Clock::now();  // when the decode began
    std::uint64_t next_plan_ = DECODE_PACE_FROM;
    std::string output_;
    std::optional<PendingOutput> out_;
};

}  // namespace

JobOutcome restore_archive(const JobContext& job, const std::string& input, const zomu_core::ReadAt& file,
                           std::uint64_t size, bool locked) {
    JobOk ok;
    ok.verb = RESTORED;
    ok.in_bytes = size;

    PhaseTimer codec(job.phases.codec);
    std::optional<ScratchFile> plain;
    zomu_core::ReadAt archive = file;
    std::uint64_t archive_size = size;
    double copy_rate = COPY_RATE;
    if (locked) {
        if (job.request.password.empty()) return Failure{LOCKED_WITHOUT_PASSWORD};
        auto unlocked = unlock(job, input, file, size, copy_rate);
        if (auto* failure = std::get_if<Failure>(&unlocked)) return std::move(*failure);
        plain = std::move(std::get<ScratchFile>(unlocked));
        archive = plain->reader();
        archive_size = plain->size();
    }
    StreamFileWork files;
    archive = files.timed(std::move(archive));

    std::uint64_t length = 0;
    if (archive_size >= zomu_core::ARCHIVE_HEADER_LEN) {
        Bytes header(zomu_core::ARCHIVE_HEADER_LEN);
        archive(0, header);
        length = zomu_core::archive_content_length(header).value_or(0);
    }
    // What came before (the unlocking) may have taken far more or less than foreseen; its pace is the best
    // guess of this machine's for copying.
    const double decoding =
        decode_secs(static_cast<double>(length), static_cast<double>(archive_size), copy_rate);
    job.catch_up(decoding);
    job.decoding(JobStage::RESTORING, length, archive_size, decoding, 0);
    Restoring restoring(job, input, length, decoding);
    std::uint64_t restored = 0;
    zomu_core::decode_from(
        archive_size, archive,
        [&](ByteView piece) {
            {
                PhaseTimer writing(files.writing);
                restoring.take(piece);
            }
            restored += piece.size();
            job.advance(piece.size());
        },
        job.codec(true));
    ok.secs = codec.stop();
    files.settle(job.phases);
    ok.out_bytes = restored;
    // A bundle's members need the room that the unlocked archive takes; a single file's commit does not,
    // and then letting go of the archive's pages is the last thing the job does, after the commit.
    if (restoring.staged()) plain.reset();
    return restoring.finish(std::move(ok));
}

}  // namespace zomu_gui
