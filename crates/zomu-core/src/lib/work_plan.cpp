#include "work_plan.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <queue>

namespace zomu_core {
namespace {

using State = RunSeen::State;

// The part of its way a candidate's coder must have come before its pace stands for its whole run.
constexpr double ENOUGH_TO_TELL = 1.0 / 8;
// Likewise for a leader, whose pace stands for every run that cannot tell its own.
constexpr double LEADER_ENOUGH = 1.0 / 100;
// A form's pace so far stands for all of its way once it has come this far, and for a part of it in
// proportion before that.
constexpr double FORM_OWN_FROM = 0.5;
// The plan follows at most this many chunks to come one by one (its cost grows with each); the chunks after
// them are all alike, and each is foreseen to add what each of the second half of these added to the end.
constexpr std::size_t PLANNED_AHEAD = 64;

// A kind's pace: its seconds over a whole chunk, where it gives up, and when the run it comes from began.
struct Pace {
    double whole = 0;
    double stop = 1;
    double from = -INFINITY;
};

bool can_tell(const RunSeen& r, double enough) {
    if (r.state == State::over) return r.taken > 0;
    return r.state == State::running && r.taken >= enough;
}

// A begun run's seconds over its whole input: those behind it, and the rest of its way at its pace since its
// mark (or since it began).
double own_whole(const RunSeen& r, double now) {
    if (r.state == State::over) return (r.to - r.from) / r.taken;
    const bool marked = r.mark_at > r.from && r.taken > r.mark_taken;
    const double since = marked ? r.mark_at : r.from;
    const double way = r.taken - (marked ? r.mark_taken : 0);
    return (now - r.from) + (1 - r.taken) * (now - since) / way;
}

// The paces that runs which cannot tell their own go by.
struct References {
    std::vector<Pace> kinds;  // per kind, from its latest racer that can tell
    Pace racer;               // from the latest racer of any kind that can tell
    Pace leader;              // from the latest leader that can tell (or the form, before any can)
    Pace setter;              // from the latest setter that can tell (or else the leader)

    void take(Pace& into, const RunSeen& r, double now, double stop) {
        if (r.from < into.from) return;
        into = Pace{own_whole(r, now) / r.size, stop, r.from};
    }
    std::vector<PaceSeen> done;  // per kind, of the chunks handed on

    std::optional<unsigned> close;  // WorkSeen's

    // A racer's pace and stop: as its kind's in the chunks handed on, else as its kind's latest, else (the
    // close kind) at the leader's pace to its end, else as the latest racer's, else at the leader's pace and
    // with its stop not known.
    Pace of(unsigned kind) const {
        if (kind < done.size() && done[kind].whole > 0) return Pace{done[kind].whole, done[kind].stop, 0};
        if (kind < kinds.size() && kinds[kind].whole > 0) return kinds[kind];
        if (close == kind && leader.whole > 0) return Pace{leader.whole, 1, leader.from};
        if (racer.whole > 0) return racer;
        return Pace{leader.whole, RunSeen::UNKNOWN, leader.from};
    }
};

// A racer's stop, where none can tell it yet: begun beside its setter, while the setter had come no further
// than BESIDE of its way, it ends with it (it either gives up then or runs beside it at a like pace); begun
// later, it gives up at `untold`, or half way where that is not known either.
constexpr double BESIDE = 1.0 / 8;
constexpr double UNTOLD_STOP = 0.5;
double known_stop(double stop, double from, double setter_from, double setter_end, double untold) {
    if (stop >= 0) return stop;
    if (from - setter_from <= BESIDE * (setter_end - setter_from) && from < setter_end) return 0;
    return untold >= 0 ? untold : UNTOLD_STOP;
}

References references_of(const WorkSeen& seen) {
    References refs;
    refs.done = seen.racers;
    refs.close = seen.close;
    for (const ChunkSeen& c : seen.chunks) {
        for (std::size_t i = 0; i < c.runs.size(); ++i) {
            const RunSeen& r = c.runs[i];
            if (r.kind >= refs.kinds.size()) refs.kinds.resize(r.kind + 1);
            if (i == 0 && can_tell(r, LEADER_ENOUGH)) refs.take(refs.leader, r, seen.now, 1);
            if (i == c.setter && can_tell(r, LEADER_ENOUGH)) refs.take(refs.setter, r, seen.now, 1);
            // A run that is over stopped where it was last foreseen to, or else where it gave up. A leader
            // that a racer heads below is no racer: nothing holds it back until its setter ends, and it runs
            // past its stop (as the chunks handed on count them, the leaders apart).
            const double stop = r.state == State::over && r.stop < 0 ? r.taken : r.stop;
            if (i != 0 && i != c.setter && can_tell(r, ENOUGH_TO_TELL) && stop >= 0) {
                refs.take(refs.kinds[r.kind], r, seen.now, stop);
                refs.take(refs.racer, r, seen.now, stop);
            }
        }
    }
    // The leaders of the chunks handed on stand for those still to come.
    if (seen.leaders.whole > 0) refs.leader = Pace{seen.leaders.whole, 1, refs.leader.from};
    if (refs.leader.whole > 0 || !seen.form || !can_tell(*seen.form, LEADER_ENOUGH)) {
        if (!(refs.setter.whole > 0)) refs.setter = refs.leader;
        return refs;
    }
    // On a single thread the forms run first: until a leader can tell, they stand for its pace.
    refs.take(refs.leader, *seen.form, seen.now, 1);
    refs.setter = refs.leader;
    return refs;
}

// A run's end: at `whole` seconds over its input, giving up at `stop` of its way but not before its chunk's
// setter ends at `setter_end` (the setter's result is the limit only then), unless it passes, at `held` of
// its way, the best output that another run of its chunk has by then.
double end_of(double from, double whole, double stop, double setter_end, double held) {
    const double until_setter = std::min(setter_end - from, std::clamp(held, 0.0, 1.0) * whole);
    return from + std::min(whole, std::max(until_setter, std::clamp(stop, 0.0, 1.0) * whole));
}

// A chunk in the plan: when each of its runs is foreseen to end, once begun.
struct PlanChunk {
    std::vector<RunSeen> runs;
    std::vector<double> begins, ends;  // per run, NAN until it begins
    std::size_t setter = 0;
    std::size_t next = 0;  // the first run still to begin; they begin in order
    double untold = RunSeen::UNKNOWN;
    double untold_held = 1;

    bool leader_over_by(double t) const { return next > 0 && ends[0] <= t; }
    bool all_begun() const { return next == runs.size(); }
    double done() const { return ends.empty() ? -INFINITY : *std::max_element(ends.begin(), ends.end()); }
};

// The plan of the runs still to begin, on the threads and in the window.
struct Plan {
    // `to_come` of the chunks still to be read, whole ones unless they are all.
    Plan(const WorkSeen& seen, std::size_t to_come)
        : seen(seen), refs(references_of(seen)), to_come(to_come), all(to_come == seen.to_come) {}

    const WorkSeen& seen;
    References refs;
    std::deque<PlanChunk> held;     // read, in order
    std::size_t handed = 0;         // of `held`, how many have been handed on
    std::size_t to_come = 0;        // chunks not yet read
    bool all = true;                // and the last of them is the input's last
    std::deque<double> slots;       // when each free place in the window came free
    double read_until = -INFINITY;  // when the chunk being read is in
    double handed_at = -INFINITY;
    double untold = RunSeen::UNKNOWN;  // the latest chunk's, for the chunks to come
    double last = 0;                   // the latest end so far

    // Foresees the runs begun.
    void hold(const ChunkSeen& c) {
        PlanChunk p{c.runs,
                    std::vector<double>(c.runs.size(), NAN),
                    std::vector<double>(c.runs.size(), NAN),
                    c.setter,
                    0,
                    c.untold,
                    c.untold_held};
        if (c.untold >= 0) untold = c.untold;
        while (p.next < p.runs.size() && p.runs[p.next].state != State::waiting) {
            p.begins[p.next] = p.runs[p.next].from;
            ++p.next;
        }
        // A chunk of repeated words is coded as it is read: it holds no runs at all.
        const double setter_end = p.runs.empty() ? -INFINITY : begun_end(p, p.setter, INFINITY);
        for (std::size_t i = 0; i < p.next; ++i)
            p.ends[i] = i == p.setter ? setter_end : begun_end(p, i, setter_end);
        for (double end : p.ends)
            if (!std::isnan(end)) last = std::max(last, end);
        held.push_back(std::move(p));
    }
    double begun_end(const PlanChunk& p, std::size_t i, double setter_end) const {
        const RunSeen& r = p.runs[i];
        if (r.state == State::over) return r.to;
        const bool own = can_tell(r, i == 0 ? LEADER_ENOUGH : ENOUGH_TO_TELL);
        const double whole = own ? own_whole(r, seen.now) : refs.of(r.kind).whole * r.size;
        if (i == p.setter) return std::max(seen.now, r.from + whole);
        const double stop = r.stop >= 0 ? r.stop : refs.of(r.kind).stop;
        const double beside = known_stop(stop, r.from, p.runs[p.setter].from, setter_end, p.untold);
        const double held = r.held >= 0 ? r.held : p.untold_held;
        return std::max(seen.now, end_of(r.from, whole, beside, setter_end, held));
    }
    // Begins the next run of `p` at `t`; returns its end.
    double begin(PlanChunk& p, double t) {
        const std::size_t i = p.next++;
        const RunSeen& r = p.runs[i];
        const Pace pace = refs.of(r.kind);
        const double whole = pace.whole * r.size;
        p.begins[i] = t;
        const double setter_end = p.ends[p.setter];
        p.ends[i] = i == p.setter
                        ? t + whole
                        : end_of(t, whole, known_stop(pace.stop, t, p.begins[p.setter], setter_end, p.untold),
                                 setter_end, p.untold_held);
        last = std::max(last, p.ends[i]);
        return p.ends[i];
    }
    // Hands on the chunks at the front whose runs are all foreseen, in order, each freeing a place in the
    // window.
    void hand_on() {
        while (handed < held.size() && held[handed].all_begun()) {
            handed_at = std::max(handed_at, held[handed].done());
            slots.push_back(handed_at);
            ++handed;
        }
    }
    // Reads the chunks to come that are in by `t`, one at a time, each into a free place.
    void read_by(double t) {
        while (next_read() <= t) {
            read_until = next_read();
            slots.pop_front();
            --to_come;
            held.push_back(chunk_to_come());
        }
    }
    double next_read() const {
        if (to_come == 0 || slots.empty()) return INFINITY;
        return std::max(slots.front(), read_until) + seen.read_secs;
    }
    PlanChunk chunk_to_come() const {
        PlanChunk p;
        const double size = to_come == 0 && all ? seen.last_size : 1;
        for (const unsigned kind : seen.kinds)
            p.runs.push_back(RunSeen{State::waiting, 0, 0, 0, 1, kind, size});
        p.begins.assign(p.runs.size(), NAN);
        p.ends.assign(p.runs.size(), NAN);
        p.untold = untold;
        return p;
    }
    // The chunk whose next run a thread free at `t` takes: first the candidates of a chunk whose leader is
    // over, then the leader of a chunk not begun, then a candidate racing a running leader.
    PlanChunk* pick(double t) {
        const auto first = [this](const auto& wanted) -> PlanChunk* {
            for (std::size_t k = handed; k < held.size(); ++k)
                if (!held[k].all_begun() && wanted(held[k])) return &held[k];
            return nullptr;
        };
        if (PlanChunk* p = first([t](const PlanChunk& c) { return c.leader_over_by(t); })) return p;
        if (PlanChunk* p = first([](const PlanChunk& c) { return c.next == 0; })) return p;
        return first([](const PlanChunk&) { return true; });
    }
};

std::optional<double> plan_end(const WorkSeen& seen, std::size_t to_come) {
    Plan plan(seen, to_come);
    if (!(plan.refs.leader.whole > 0)) return std::nullopt;
    std::priority_queue<double, std::vector<double>, std::greater<>> free_at;
    std::size_t busy = 0;
    for (const ChunkSeen& c : seen.chunks) {
        plan.hold(c);
        for (const RunSeen& r : c.runs) busy += r.state == State::running ? 1 : 0;
    }
    for (const PlanChunk& p : plan.held)
        for (std::size_t i = 0; i < p.next; ++i)
            if (p.runs[i].state == State::running) free_at.push(p.ends[i]);
    if (seen.form) {
        const RunSeen& f = *seen.form;
        double end = f.to;
        if (f.state == State::running) {
            // Its passes work through other bytes than the candidates', at a pace that changes with them
            // from one part of its way to the next: its pace so far counts the more, the further it has
            // come, and for the rest that of the candidate foreseen to end best (whose coder is likeliest
            // to be like its own: the executable form's like the x86 candidate's).
            const double lead = plan.refs.setter.whole * f.size;
            const double own = std::min(1.0, f.taken / FORM_OWN_FROM);
            const double whole = f.taken > 0 ? own * (seen.now - f.from) / f.taken + (1 - own) * lead : lead;
            end = std::max(seen.now, f.from + whole);
            free_at.push(end);  // its thread then takes candidates
            ++busy;
        }
        plan.last = std::max(plan.last, end);
    }
    for (std::size_t k = busy; k < seen.threads; ++k) free_at.push(seen.now);
    for (std::size_t k = seen.chunks.size(); k < seen.window; ++k) plan.slots.push_back(seen.now);

    while (!free_at.empty()) {
        const double t = free_at.top();
        free_at.pop();
        plan.hand_on();
        plan.read_by(t);
        if (PlanChunk* p = plan.pick(t)) {
            free_at.push(plan.begin(*p, t));
            continue;
        }
        // Every run held has begun, so every hand-on is foreseen: the thread waits for the next chunk to be
        // read, or ends with the plan.
        plan.hand_on();
        if (const double next = plan.next_read(); std::isfinite(next)) free_at.push(next);
    }
    return plan.last;
}

}  // namespace

std::optional<double> foresee_end(const WorkSeen& seen) {
    if (seen.to_come <= PLANNED_AHEAD) return plan_end(seen, seen.to_come);
    const std::optional<double> far = plan_end(seen, PLANNED_AHEAD);
    const std::optional<double> near = plan_end(seen, PLANNED_AHEAD / 2);
    if (!far || !near) return far;
    const double each =
        std::max(0.0, (*far - *near) / static_cast<double>(PLANNED_AHEAD - PLANNED_AHEAD / 2));
    const auto beyond = static_cast<double>(seen.to_come - PLANNED_AHEAD);
    return *far + (beyond - 1 + seen.last_size) * each;
}

}  // namespace zomu_core
