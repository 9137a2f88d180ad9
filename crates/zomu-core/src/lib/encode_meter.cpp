#include "encode_meter.h"

#include <algorithm>
#include <cmath>

#include "xz_pace.h"

namespace zomu_core {
namespace {

using State = RunSeen::State;

// The most one step of the work clock may take: the runs report many times a second, so a longer gap is a
// stall (the input not yet read, the machine asleep), which counts as no time.
constexpr double MAX_STEP = 0.25;
// How often the plan is made again at most, as the runs report.
constexpr auto COUNT_EVERY = std::chrono::milliseconds(10);
// The part of its pace at which the count goes on while it is ahead of the plan (see count).
constexpr double AHEAD_PACE = 0.25;

// The age at which a run's first checkpoint is taken, and how much older it is at each next (RunMark).
constexpr double FIRST_MARK = 0.1;
constexpr double MARK_GROWTH = 1.5;

// A candidate's output heads for this over its chunk's whole input, once it has taken an eighth of it to
// tell (0 until then).
double heading_of(const CandidateRecord& r, std::size_t size) {
    if (r.state != State::running || r.taken == 0 || r.taken < size / 8) return 0;
    return static_cast<double>(r.produced) * static_cast<double>(size) / static_cast<double>(r.taken);
}

// The chunk as the plan sees it. Its setter is the candidate foreseen to end with the best output: the best
// finished one, or a running one whose output heads below that; each other candidate gives up where its own
// output heads past the setter's (where it cannot tell yet, its stop is not known). A candidate that is over
// keeps the stop last foreseen while it ran: one held until its setter ended may have run past it. Until the
// setter ends, the limit is the best output of the others that are over: a racer is held to the best that
// the others have, or head for.
ChunkSeen chunk_seen(ChunkMeter& m) {
    const auto size = static_cast<double>(m.size);
    const double whole = xz_cost(size) / xz_cost(static_cast<double>(CHUNK_SIZE));
    std::vector<double> heading(m.runs.size());
    std::vector<double> out(m.runs.size());
    double best = INFINITY;
    ChunkSeen seen;
    for (std::size_t i = 0; i < m.runs.size(); ++i) {
        const CandidateRecord& r = m.runs[i];
        heading[i] = heading_of(r, m.size);
        out[i] = r.result ? static_cast<double>(*r.result) : heading[i] > 0 ? heading[i] : INFINITY;
        if (out[i] < best) {
            best = out[i];
            seen.setter = i;
        }
    }
    // The best output of the runs other than the setter and `except`.
    const auto best_other = [&](std::size_t except) {
        double other = INFINITY;
        for (std::size_t j = 0; j < m.runs.size(); ++j)
            if (j != seen.setter && j != except) other = std::min(other, out[j]);
        return other;
    };
    // A racer's output per input byte lies between the setter's and the input's own, and it gives up where
    // its output passes the setter's whole: for one that cannot tell yet, taken as half way between.
    const auto untold_against = [size](double output) {
        const double ratio = std::min(1.0, output / size);
        return xz_cost_share(2 * ratio / (1 + ratio) * size, size);
    };
    if (best < INFINITY && best > 0) seen.untold = untold_against(best);
    if (const double other = best_other(m.runs.size()); other < INFINITY && other > 0)
        seen.untold_held = untold_against(other);
    for (std::size_t i = 0; i < m.runs.size(); ++i) {
        CandidateRecord& r = m.runs[i];
        double stop = 1;
        if (i != seen.setter && heading[i] > best) stop = xz_cost_share(best / heading[i] * size, size);
        if (i != seen.setter && r.state == State::running && heading[i] == 0) stop = RunSeen::UNKNOWN;
        if (r.state == State::running && i != seen.setter && heading[i] > 0) r.stop = stop;
        if (r.state == State::over) stop = r.stop;
        double held = 1;
        if (const double other = best_other(i);
            i != seen.setter && r.state == State::running && other < INFINITY) {
            if (heading[i] == 0) held = RunSeen::UNKNOWN;
            if (heading[i] > other) held = xz_cost_share(other / heading[i] * size, size);
        }
        seen.runs.push_back({r.state, r.from, r.to, xz_cost_share(static_cast<double>(r.taken), size), stop,
                             m.kinds[i], whole, r.mark.at, r.mark.taken, held});
    }
    return seen;
}

}  // namespace

void RunMark::move(double from, double now, double taken_now) {
    if (now - from < std::max(next, FIRST_MARK)) return;
    at = latest_at;
    taken = latest_taken;
    latest_at = now;
    latest_taken = taken_now;
    next = MARK_GROWTH * (now - from);
}

EncodeMeter::EncodeMeter(CodecProgress* progress, std::uint64_t length, unsigned threads, std::size_t window)
    : progress_(progress),
      length_(length),
      threads_(threads),
      window_(window),
      last_event_(Clock::now()),
      last_count_(last_event_) {}

void EncodeMeter::tick(double at_least) {
    const Clock::time_point now = Clock::now();
    const double step = std::chrono::duration<double>(now - last_event_).count();
    clock_ += std::min(step, std::max(MAX_STEP, at_least));
    last_event_ = now;
}

CandidateRecord& EncodeMeter::record(ChunkMeter& chunk, unsigned kind) {
    const auto at = std::find(chunk.kinds.begin(), chunk.kinds.end(), kind) - chunk.kinds.begin();
    return chunk.runs.at(static_cast<std::size_t>(at));
}

void EncodeMeter::pulled(ChunkMeter& chunk, double read_secs) {
    if (!on()) return;
    const std::lock_guard guard(lock_);
    tick(read_secs);  // reading is work too
    chunk.runs.assign(chunk.kinds.size(), CandidateRecord{});
    held_.push_back(&chunk);
    if (!chunk.kinds.empty()) kinds_ = chunk.kinds;
    close_ = chunk.close;
    pulled_bytes_ += chunk.size;
    ++pulled_;
    read_secs_ += read_secs;
    count(true);
}

void EncodeMeter::began(ChunkMeter& chunk, unsigned kind) {
    if (!on()) return;
    const std::lock_guard guard(lock_);
    tick();
    CandidateRecord& r = record(chunk, kind);
    r.state = State::running;
    r.from = clock_;
    count(true);
}

void EncodeMeter::took(ChunkMeter& chunk, unsigned kind, std::size_t taken) {
    if (!on()) return;
    const std::lock_guard guard(lock_);
    tick();
    CandidateRecord& r = record(chunk, kind);
    r.taken = std::max(r.taken, std::min(taken, chunk.size));
    const auto size = static_cast<double>(chunk.size);
    r.mark.move(r.from, clock_, xz_cost_share(static_cast<double>(r.taken), size));
    count(false);
}

void EncodeMeter::wrote(ChunkMeter& chunk, unsigned kind, std::size_t produced) {
    if (!on()) return;
    const std::lock_guard guard(lock_);
    tick();
    CandidateRecord& r = record(chunk, kind);
    r.produced = std::max(r.produced, produced);
    count(false);
}

void EncodeMeter::ended(ChunkMeter& chunk, unsigned kind, std::optional<std::size_t> result) {
    if (!on()) return;
    const std::lock_guard guard(lock_);
    tick();
    CandidateRecord& r = record(chunk, kind);
    r.state = State::over;
    r.to = clock_;
    r.result = result;
    if (result) r.taken = chunk.size;
    count(true);
}

void EncodeMeter::handed_on(ChunkMeter& chunk) {
    if (!on()) return;
    const std::lock_guard guard(lock_);
    tick();
    remember(chunk);
    held_.erase(std::remove(held_.begin(), held_.end(), &chunk), held_.end());
    if (length_ == 0) credit(credited_ + WORK_PER_BYTE * chunk.size);
    count(true);
}

// Under the lock: what the runs of a chunk handed on took, for the runs still to come.
void EncodeMeter::remember(const ChunkMeter& chunk) {
    const auto size = static_cast<double>(chunk.size);
    const double whole = xz_cost(size) / xz_cost(static_cast<double>(CHUNK_SIZE));
    for (std::size_t i = 0; i < chunk.runs.size(); ++i) {
        const CandidateRecord& r = chunk.runs[i];
        const double taken = xz_cost_share(static_cast<double>(r.taken), size);
        if (r.state != State::over || !(taken > 0)) continue;
        PaceSum* sum = &leaders_;
        if (i != 0) {
            if (chunk.kinds[i] >= racers_.size()) racers_.resize(chunk.kinds[i] + 1);
            sum = &racers_[chunk.kinds[i]];
        }
        sum->whole += (r.to - r.from) / taken / whole;
        sum->stop += r.stop >= 0 ? r.stop : taken;
        ++sum->runs;
    }
}

void EncodeMeter::form_began() {
    if (!on()) return;
    const std::lock_guard guard(lock_);
    tick();
    form_from_ = clock_;
    count(true);
}

void EncodeMeter::form_went() {
    if (!on()) return;
    const std::lock_guard guard(lock_);
    tick();
    if (form_from_) form_mark_.move(*form_from_, clock_, form_taken());
    count(false);
}

// The forms' passes, counted at the coder's pace through each, out of what they expect.
double EncodeMeter::form_taken() const {
    if (form_to_) return 1;
    const std::uint64_t total = progress_->whole_file_total.load(std::memory_order_relaxed);
    const std::uint64_t fed = std::min(progress_->whole_file_fed.load(std::memory_order_relaxed), total);
    return total == 0 ? 0 : static_cast<double>(fed) / static_cast<double>(total);
}

void EncodeMeter::form_ended() {
    if (!on()) return;
    const std::lock_guard guard(lock_);
    tick();
    form_to_ = clock_;
    count(true);
}

void EncodeMeter::finish() {
    if (!on()) return;
    const std::lock_guard guard(lock_);
    credit(WORK_PER_BYTE * std::max<std::uint64_t>(length_, pulled_bytes_));
}

void EncodeMeter::credit(std::uint64_t units) {
    if (units <= credited_) return;
    progress_->work.fetch_add(units - credited_, std::memory_order_relaxed);
    credited_ = units;
}

WorkSeen EncodeMeter::seen() {
    WorkSeen w;
    w.now = clock_;
    w.threads = threads_;
    w.window = window_;
    for (ChunkMeter* chunk : held_) w.chunks.push_back(chunk_seen(*chunk));
    if (form_from_) {
        const std::uint64_t total = progress_->whole_file_total.load(std::memory_order_relaxed);
        const double expected = static_cast<double>(total == 0 ? length_ : total);
        w.form = RunSeen{form_to_ ? State::over : State::running,
                         *form_from_,
                         form_to_.value_or(0),
                         form_taken(),
                         1,
                         0,
                         xz_cost(expected) / xz_cost(static_cast<double>(CHUNK_SIZE)),
                         form_mark_.at,
                         form_mark_.taken};
    }
    const std::uint64_t left = length_ - std::min(length_, pulled_bytes_);
    w.to_come = static_cast<std::size_t>((left + CHUNK_SIZE - 1) / CHUNK_SIZE);
    const std::uint64_t last = left % CHUNK_SIZE == 0 ? CHUNK_SIZE : left % CHUNK_SIZE;
    w.last_size = xz_cost(static_cast<double>(last)) / xz_cost(static_cast<double>(CHUNK_SIZE));
    w.kinds = kinds_;
    w.close = close_;
    w.read_secs = pulled_ == 0 ? 0 : read_secs_ / static_cast<double>(pulled_);
    const auto mean = [](const PaceSum& sum) {
        return sum.runs == 0 ? PaceSeen{} : PaceSeen{sum.whole / sum.runs, sum.stop / sum.runs};
    };
    w.leaders = mean(leaders_);
    for (const PaceSum& sum : racers_) w.racers.push_back(mean(sum));
    return w;
}

// Under the lock: the stage's work done, as the part of its foreseen time gone by on the work clock; made
// again at most every COUNT_EVERY unless `now`. Where the plan now foresees a later end than it did, the
// work counted so far is more than its part of the time: the count then goes on at AHEAD_PACE of the pace
// the plan leaves for the rest (what is left over the time left) until the plan's part catches up, rather
// than standing still. It never goes back, and stays short of the whole until every run is over.
void EncodeMeter::count(bool now) {
    if (length_ == 0) return;
    const Clock::time_point t = Clock::now();
    if (!now && t - last_count_ < COUNT_EVERY) return;
    last_count_ = t;
    const std::optional<double> end = foresee_end(seen());
    if (!end || !(*end > 0)) return;
    const auto whole = static_cast<double>(WORK_PER_BYTE * length_ - 1);
    const double counted = static_cast<double>(credited_) / whole;
    double part = std::min(1.0, clock_ / *end);
    if (*end > counted_at_)
        part = std::max(part,
                        counted + AHEAD_PACE * (1 - counted) * (clock_ - counted_at_) / (*end - counted_at_));
    counted_at_ = clock_;
    credit(static_cast<std::uint64_t>(std::min(1.0, part) * whole));
}

}  // namespace zomu_core
