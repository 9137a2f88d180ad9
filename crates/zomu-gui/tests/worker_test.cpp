// start_job and the per-frame poll: one result per job, picked up without waiting.
#include <gtest/gtest.h>

#include <thread>

#include "app.h"
#include "job_support.h"
#include "jobs/job_progress.h"
#include "jobs/paths.h"
#include "screen_text.h"

namespace zomu_gui {
namespace {

using namespace zomu_test;
using zomu_test::write_all;  // beside the jobs' own write_all of a descriptor

constexpr auto FRAME = std::chrono::milliseconds(5);
constexpr auto PATIENCE = std::chrono::seconds(60);

// Polls once per frame, as the window does, until the job is over; returns the number of busy frames.
int poll_until_idle(ZomuApp& app) {
    int frames = 0;
    const auto give_up = Clock::now() + PATIENCE;
    while (poll_job(app)) {
        EXPECT_TRUE(app.started.has_value());
        if (Clock::now() > give_up) {
            ADD_FAILURE() << "the job never ended";
            break;
        }
        std::this_thread::sleep_for(FRAME);
        ++frames;
    }
    return frames;
}

TEST(Worker, WithoutInputsNothingStarts) {
    ZomuApp app;
    app.path_input = " \t ";
    app.receipt = Receipt{};
    start_job(app);
    EXPECT_EQ(app.error, "Pick a file or folder first.");
    EXPECT_FALSE(app.job_rx.has_value());
    EXPECT_FALSE(app.started.has_value());
    EXPECT_TRUE(app.receipt.has_value());  // nothing else changes
    EXPECT_FALSE(poll_job(app));
}

TEST(Worker, ASuccessBecomesAReceiptWithItsAccent) {
    ScratchDir dir;
    write_text(dir / "a.txt", "some text to shrink");
    ZomuApp app;
    app.path_input = "  " + (dir / "a.txt") + "\n";
    app.verify = true;
    app.error = "an earlier failure";
    start_job(app);
    EXPECT_TRUE(app.error.empty());
    EXPECT_TRUE(app.job_rx.has_value());
    EXPECT_TRUE(app.started.has_value());
    const auto before = Clock::now();
    poll_until_idle(app);
    EXPECT_FALSE(app.started.has_value());  // gone in the frame that shows the result
    EXPECT_TRUE(app.error.empty());
    ASSERT_TRUE(app.receipt.has_value());
    EXPECT_STREQ(app.receipt->job.verb, "Shrunk");
    EXPECT_EQ(app.receipt->job.in_bytes, 19u);
    EXPECT_EQ(app.receipt->job.out_bytes, fs::file_size(dir.path / "a.txt.zomu"));
    EXPECT_TRUE(app.receipt->job.verified);
    EXPECT_EQ(app.receipt->accent, GREEN);
    EXPECT_GE(app.receipt->finished_at, before);

    app.inputs = {dir / "a.txt.zomu"};
    start_job(app);
    EXPECT_FALSE(app.receipt.has_value());
    poll_until_idle(app);
    ASSERT_TRUE(app.receipt.has_value());
    EXPECT_STREQ(app.receipt->job.verb, "Restored");
    EXPECT_EQ(app.receipt->accent, CYAN);
    EXPECT_EQ(text_of(dir.path / "a.txt"), "some text to shrink");
}

TEST(Worker, AFailureBecomesTheErrorText) {
    ScratchDir dir;
    ZomuApp app;
    app.inputs = {dir / "missing"};
    start_job(app);
    poll_until_idle(app);
    EXPECT_EQ(app.error, "read " + (dir / "missing") + ": No such file or directory");
    EXPECT_FALSE(app.receipt.has_value());
    EXPECT_FALSE(app.started.has_value());
}

TEST(Worker, ADropDuringAJobLeavesTheJobItsOwnInputs) {
    ScratchDir dir;
    write_all(dir / "big", sample_text(64 << 10));
    ZomuApp app;
    app.inputs = {dir / "big"};
    app.lock = true;
    app.password = "pw";
    start_job(app);
    app.password = "changed later";  // the job works on its own copy
    take_drop(app, {dir / "other1", dir / "other2"});
    EXPECT_EQ(app.inputs.size(), 2u);
    EXPECT_TRUE(app.job_rx.has_value());
    poll_until_idle(app);
    ASSERT_TRUE(app.receipt.has_value()) << app.error;
    EXPECT_STREQ(app.receipt->job.verb, "Locked & shrunk");
    const auto unlocked = zomu_core::decrypt(read_all(dir.path / "big.zomu"), "pw");
    EXPECT_TRUE(std::holds_alternative<Bytes>(unlocked));
}

TEST(Worker, ASenderThatVanishesEndsTheRunningState) {
    ZomuApp app;
    {
        std::promise<JobOutcome> tx;
        app.job_rx = tx.get_future();
        app.started = Clock::now();
        EXPECT_TRUE(poll_job(app));  // nothing yet
    }
    EXPECT_FALSE(poll_job(app));
    EXPECT_EQ(app.error, "The job ended without a result.");
    EXPECT_FALSE(app.started.has_value());
    EXPECT_FALSE(app.job_rx.has_value());
}

// A job whose outcome the test hands over itself, through a control of its own.
struct FakeJob {
    std::promise<JobOutcome> tx;
    std::shared_ptr<JobControl> control = std::make_shared<JobControl>();

    void start(ZomuApp& app) {
        app.job_rx = tx.get_future();
        app.started = Clock::now();
        app.job_control = control;
        app.progress = ProgressView{};
        app.progress.left.began = *app.started;
    }
};

TEST(Worker, EachOutcomeGoesWhereTheScreenShowsIt) {
    const struct {
        const char* name;
        JobOutcome outcome;
        std::string error;
        bool cancelled;
        Rgba colour;
    } cases[] = {
        {"failure", zomu_core::Failure{"write error: No space left on device"},
         "write error: No space left on device", false, ERROR_RED},
        {"cancelled", JobCancelled{}, "Cancelled — nothing was written.", true, TEXT},
        {"cancelled bundle restore", JobCancelled{3}, "Cancelled — 3 files were written.", true, TEXT},
        {"cancelled before any member", JobCancelled{0}, "Cancelled — 0 files were written.", true, TEXT},
        {"success", JobOk{"x.zomu", std::nullopt, "Shrunk", 1, 1, 0, true, false}, "", false, ERROR_RED},
    };
    for (const auto& c : cases) {
        ZomuApp app;
        // A failure or a cancel sets the flag either way; a success leaves the emptied error box alone.
        if (!std::holds_alternative<JobOk>(c.outcome)) app.cancelled = !c.cancelled;
        FakeJob job;
        job.start(app);
        EXPECT_TRUE(poll_job(app)) << c.name;
        job.tx.set_value(c.outcome);
        EXPECT_FALSE(poll_job(app)) << c.name;
        EXPECT_EQ(app.error, c.error) << c.name;
        EXPECT_EQ(app.cancelled, c.cancelled) << c.name;
        EXPECT_EQ(error_colour(app), c.colour) << c.name;
        EXPECT_EQ(app.receipt.has_value(), std::holds_alternative<JobOk>(c.outcome)) << c.name;
        EXPECT_FALSE(app.job_control) << c.name;
        EXPECT_FALSE(app.started) << c.name;
    }
}

TEST(Worker, ANoticeOfACancelGoesWithItsText) {
    ZomuApp app;
    app.error = "Cancelled — nothing was written.";
    app.cancelled = true;
    take_drop(app, {"/tmp/x"});
    EXPECT_TRUE(app.error.empty());
    EXPECT_FALSE(app.cancelled);

    app.cancelled = true;
    app.error = "Cancelled — nothing was written.";
    app.inputs.clear();
    start_job(app);  // no inputs
    EXPECT_EQ(app.error, "Pick a file or folder first.");
    EXPECT_FALSE(app.cancelled);
    EXPECT_EQ(error_colour(app), ERROR_RED);
}

TEST(Worker, ThePollReadsTheProgressAndTheCancelGoesToTheJob) {
    ZomuApp app;
    cancel_job(app);  // no job: nothing to ask
    FakeJob job;
    job.start(app);
    EXPECT_TRUE(poll_job(app));
    EXPECT_EQ(app.progress.phase, JobPhase::GETTING_READY);
    EXPECT_EQ(progress_line(app.progress), "0% · getting ready");

    // The one stage left, a quarter done: it has all of the job but the commit after it.
    begin_stage(job.control->progress, JobStage::CHECKING, 2000, 0, 1, 0);
    job.control->progress.done = 500;
    EXPECT_TRUE(poll_job(app));
    EXPECT_EQ(app.progress.phase, JobPhase::CHECKING);
    EXPECT_DOUBLE_EQ(app.progress.fraction, 0.25 / (1 + FINISH_SECS));
    EXPECT_EQ(progress_line(app.progress), "24% · checking the result");
    EXPECT_FALSE(app.progress.stopping);

    cancel_job(app);
    EXPECT_TRUE(job.control->cancel);
    EXPECT_TRUE(poll_job(app));  // still running until the job says it stopped
    EXPECT_TRUE(app.progress.stopping);
    EXPECT_EQ(progress_line(app.progress), "24% · stopping…");

    job.tx.set_value(JobCancelled{});
    EXPECT_FALSE(poll_job(app));
    EXPECT_EQ(app.error, "Cancelled — nothing was written.");
}

// A stage whose cost could not be foreseen (a key's derivation, a decryption of bytes that turn out
// stored as they are) is made up for once it is over: the fraction rises to the share of the time spent,
// and the next stage goes on from there. It never lowers the fraction.
TEST(ProgressPlan, CatchingUpRaisesTheFractionToTheTimeSpentAndNeverLowersIt) {
    JobProgress progress;
    // Planned at 1 s with 1 s after it, and half done.
    begin_stage(progress, JobStage::UNLOCKING, 100, 0, 1, 1);
    progress.done = 50;
    EXPECT_DOUBLE_EQ(read_progress(progress).fraction, 0.5 / (2 + FINISH_SECS));
    // It took 3 s, and 1 s is expected after it.
    catch_up(progress, 3, 1);
    const double caught = 3 / (4 + FINISH_SECS);
    EXPECT_DOUBLE_EQ(read_progress(progress).fraction, caught);
    begin_stage(progress, JobStage::RESTORING, 100, 0, 1, 0);
    progress.done = 50;
    EXPECT_DOUBLE_EQ(read_progress(progress).fraction, caught + (1 - caught) * 0.5 / (1 + FINISH_SECS));
    const double before = read_progress(progress).fraction;
    for (const auto& [spent, left] : {std::pair{0.1, 10.0}, {0.0, 0.0}, {-1.0, 1.0}, {1.0, -5.0}}) {
        catch_up(progress, spent, left);
        EXPECT_GE(read_progress(progress).fraction, before) << spent << " s spent, " << left << " s left";
        EXPECT_LT(read_progress(progress).fraction, 1.0) << spent << " s spent, " << left << " s left";
    }
}

// A stage that decodes a file counts the archive's bytes as the codec reads them, each as a copy costs,
// beside the restored bytes, each as decoding costs: reading counts for half of restoring random bytes
// (an archive as large as its content), and for little of restoring text four times smaller.
TEST(ProgressPlan, ADecodingStageCountsTheArchiveReadByWhatReadingCosts) {
    const struct {
        const char* name;
        double archive;  // of the 1 MB content
    } cases[] = {{"random bytes", 1e6}, {"text", 0.25e6}};
    for (const auto& c : cases) {
        JobProgress progress;
        const auto archive = static_cast<std::uint64_t>(c.archive);
        begin_stage(progress, JobStage::RESTORING, 1'000'000, archive, 1, 0);
        progress.codec.read = archive;
        const double reading = READ_COST * c.archive / COPY_RATE;
        const double stage = 1 / (1 + FINISH_SECS);
        EXPECT_NEAR(read_progress(progress).fraction,
                    stage * reading / (reading + decode_secs(1e6, c.archive)), 1e-9)
            << c.name;
        progress.codec.bytes = 1'000'000;
        EXPECT_NEAR(read_progress(progress).fraction, stage, 1e-9) << c.name;
    }
}

TEST(Worker, EveryJobHasAControlOfItsOwn) {
    ScratchDir dir;
    write_text(dir / "a.txt", "first");
    write_text(dir / "b.txt", "second");
    ZomuApp app;
    app.inputs = {dir / "a.txt"};
    start_job(app);
    const std::shared_ptr<JobControl> first = app.job_control;
    ASSERT_TRUE(first);
    cancel_job(app);
    // A new job may start while the first one finishes its cancel: its outcome is dropped, and the
    // request does not reach the new job.
    app.inputs = {dir / "b.txt"};
    start_job(app);
    ASSERT_TRUE(app.job_control);
    EXPECT_NE(app.job_control, first);
    EXPECT_TRUE(first->cancel);
    EXPECT_FALSE(app.job_control->cancel);
    poll_until_idle(app);
    EXPECT_TRUE(app.error.empty()) << app.error;
    ASSERT_TRUE(app.receipt.has_value());
    EXPECT_EQ(app.receipt->job.saved, pretty((dir.path / "b.txt.zomu").string()));
}

// Asks a long job to stop once it shows progress: it ends within a few seconds as cancelled, leaving the
// folder as it was. Needs jobs that publish progress and honour the request.
TEST(Worker, ACancelledJobWritesNothing) {
    ScratchDir dir;
    write_all(dir / "big",
              sample_text(200 << 20));  // the first candidate wins each chunk: progress moves soon
    const std::vector<std::string> before = tree_of(dir.path);
    ZomuApp app;
    app.inputs = {dir / "big"};
    app.verify = true;
    start_job(app);
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    while (poll_job(app) && app.progress.fraction == 0 && Clock::now() < give_up) {
        std::this_thread::sleep_for(FRAME);
    }
    EXPECT_GT(app.progress.fraction, 0.0) << "the job published no progress";
    ASSERT_TRUE(app.job_rx.has_value()) << "the job ended before it could be cancelled";
    cancel_job(app);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (poll_job(app) && Clock::now() < deadline) std::this_thread::sleep_for(FRAME);
    ASSERT_FALSE(app.job_rx.has_value()) << "the job did not stop within 10 s of the request";
    EXPECT_EQ(app.error, "Cancelled — nothing was written.");
    EXPECT_TRUE(app.cancelled);
    EXPECT_FALSE(app.receipt.has_value());
    EXPECT_EQ(tree_of(dir.path), before);
}

}  // namespace
}  // namespace zomu_gui
