#include "race_plan.h"

#include <algorithm>
#include <cmath>

namespace zomu_core {
namespace {

// The part of its input a coder must have taken before its pace stands for its whole run.
constexpr double ENOUGH_TO_TELL = 1.0 / 8;
// Likewise for the leader, whose end every other run is measured against.
constexpr double LEADER_ENOUGH = 1.0 / 20;

// Splits every second from the first start to the last end equally among the runs (`from` to `to`) that
// cover it, adding each run's part to `parts`; returns the seconds that some run covers.
double split_seconds(const std::vector<double>& from, const std::vector<double>& to,
                     std::vector<double>& parts) {
    std::vector<double> points(from);
    points.insert(points.end(), to.begin(), to.end());
    std::sort(points.begin(), points.end());
    double total = 0;
    for (std::size_t k = 1; k < points.size(); ++k) {
        const double mid = (points[k - 1] + points[k]) / 2;
        const double length = points[k] - points[k - 1];
        const auto runs = [&](std::size_t i) { return from[i] < mid && mid < to[i]; };
        std::size_t running = 0;
        for (std::size_t i = 0; i < from.size(); ++i) running += runs(i) ? 1 : 0;
        if (running == 0) continue;
        for (std::size_t i = 0; i < from.size(); ++i)
            if (runs(i)) parts[i] += length / static_cast<double>(running);
        total += length;
    }
    return total;
}

// What the runs are foreseen from.
struct Foresight {
    double now;
    double limit;
    double leader_end;
    double whole_ref = 0;  // the pace (seconds over the whole input) of a run that cannot tell its own
    double ratio_ref = 0;  // and its output per input byte

    // The seconds of a run from `from` by a coder that takes `whole` seconds over the whole input and writes
    // `ratio` output bytes per input byte: to its input's end, or to where its output passes the limit but
    // not before the leader's end.
    double run_of(double from, double whole, double ratio) const {
        const double to_limit = ratio > 0 && limit > 0 ? std::min(1.0, limit / ratio) * whole : whole;
        return std::min(whole, std::max(leader_end - from, to_limit));
    }
    // A coder's seconds over the whole input, by its pace so far.
    double whole_of(const CandidateSeen& s) const { return ((s.running ? now : s.to) - s.from) / s.taken; }
};

// The reference pace: that of the latest racer that has gone far enough to tell, or else the leader's.
void take_reference(Foresight& f, const std::vector<CandidateSeen>& seen, std::size_t leader) {
    f.whole_ref = f.leader_end - seen[leader].from;
    double latest = -INFINITY;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const CandidateSeen& s = seen[i];
        if (i == leader || !s.begun || s.taken < ENOUGH_TO_TELL || s.from < latest) continue;
        latest = s.from;
        f.whole_ref = f.whole_of(s);
        f.ratio_ref = s.ratio;
    }
}

}  // namespace

std::optional<RacePlan> plan_race(const std::vector<CandidateSeen>& seen, std::size_t leader, double now,
                                  double limit) {
    const CandidateSeen& lead = seen.at(leader);
    if (!lead.begun || (lead.running && lead.taken < LEADER_ENOUGH)) return std::nullopt;
    Foresight f{now, limit, lead.running ? lead.from + (now - lead.from) / lead.taken : lead.to};
    take_reference(f, seen, leader);

    // The runs begun: over, or foreseen to end from their own pace once it can tell.
    const std::size_t n = seen.size();
    std::vector<double> from(n);
    std::vector<double> to(n);
    std::vector<double> cores;  // where each running one is foreseen to end
    for (std::size_t i = 0; i < n; ++i) {
        const CandidateSeen& s = seen[i];
        if (!s.begun) continue;
        from[i] = s.from;
        if (!s.running) {
            to[i] = s.to;
            continue;
        }
        if (i == leader)
            to[i] = f.leader_end;
        else if (s.taken >= ENOUGH_TO_TELL)
            to[i] = s.from + f.run_of(s.from, f.whole_of(s), s.ratio);
        else
            to[i] = s.from + f.run_of(s.from, f.whole_ref, f.ratio_ref);
        to[i] = std::max(to[i], now);
        cores.push_back(to[i]);
    }
    if (cores.empty()) return std::nullopt;

    // The runs still waiting, each on the core that comes free first.
    RacePlan plan{std::vector<double>(n), std::vector<double>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        if (seen[i].begun) continue;
        const auto core = std::min_element(cores.begin(), cores.end());
        from[i] = *core;
        to[i] = from[i] + f.run_of(from[i], f.whole_ref, f.ratio_ref);
        *core = to[i];
        if (to[i] > from[i])
            plan.before[i] = std::clamp((f.leader_end - from[i]) / (to[i] - from[i]), 0.0, 1.0);
    }

    const double total = split_seconds(from, to, plan.share);
    if (!(total > 0) || !std::isfinite(total)) return std::nullopt;
    for (double& share : plan.share) share /= total;
    return plan;
}

}  // namespace zomu_core
