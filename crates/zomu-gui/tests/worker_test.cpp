// start_job and the per-frame poll: one result per job, picked up without waiting.
#include <gtest/gtest.h>

#include <thread>

#include "app.h"
#include "job_support.h"

namespace zomu_gui {
namespace {

using namespace zomu_test;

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
        std::promise<zomu_core::Result<JobOk>> tx;
        app.job_rx = tx.get_future();
        app.started = Clock::now();
        EXPECT_TRUE(poll_job(app));  // nothing yet
    }
    EXPECT_FALSE(poll_job(app));
    EXPECT_EQ(app.error, "The job ended without a result.");
    EXPECT_FALSE(app.started.has_value());
    EXPECT_FALSE(app.job_rx.has_value());
}

}  // namespace
}  // namespace zomu_gui
