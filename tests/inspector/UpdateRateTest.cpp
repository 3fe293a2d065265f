// The update rate from updateCount as frames see it: rate over the window, stalls, wraps, restarts.

#include <gtest/gtest.h>

#include <cstdint>

#include "tools/inspector/core/UpdateRate.h"

namespace {

using inspector::RateStatus;
using inspector::UpdateRate;
using State = RateStatus::State;

// Feeds UpdateRate pairs of a count and a time in seconds and checks the state and rate it
// reports. The times are made up, so nothing sleeps and the results do not depend on the machine.
// An object remembers earlier calls, so the order of the observe calls is part of each case.
TEST(UpdateRate, FirstFrameHasNoRateYet) {
    UpdateRate rate;
    EXPECT_EQ(rate.observe(100, 0.0).state, State::Starting);
}

TEST(UpdateRate, SteadyUpdatesGiveTheirRateAtAnyFrameRate) {
    const struct {
        double frameHz;
        std::uint32_t updatesPerFrame;
        double expected;
    } cases[] = {
        {10, 10, 100},  // frames slower than updates
        {20, 1, 20},
        {200, 1, 200},  // more frames per window than the history holds
        {0.5, 7, 3.5},  // one frame per two seconds
    };
    for (const auto& c : cases) {
        UpdateRate rate;
        std::uint32_t count = 1000;
        RateStatus status;
        // Five seconds of frames, with times divided out rather than summed so that no rounding
        // error builds up. At 0.5 Hz that is frames 0 to 2 at 0, 2 and 4 seconds, and 7 updates
        // per 2 seconds give 3.5.
        for (int frame = 0; frame <= static_cast<int>(c.frameHz * 5); ++frame) {
            status = rate.observe(count, frame / c.frameHz);
            count += c.updatesPerFrame;
        }
        EXPECT_EQ(status.state, State::Updating) << c.frameHz;
        EXPECT_NEAR(status.perSecond, c.expected, c.expected * 1e-9) << c.frameHz;
    }
}

TEST(UpdateRate, RateFollowsAChangeWithinAboutOneWindow) {
    UpdateRate rate;
    std::uint32_t count = 0;
    double t = 0;
    for (; t < 3; t += 0.1) rate.observe(count += 10, t);  // 100/s
    RateStatus status;
    // Runs 1.2 seconds past the change, so the old 100/s frames have left the window and only 2
    // per 0.1 s remain.
    for (const double end = t + 1.2; t < end; t += 0.1) status = rate.observe(count += 2, t);  // 20/s
    EXPECT_NEAR(status.perSecond, 20, 1e-6);
}

TEST(UpdateRate, AnUnchangedCountIsStalledOnceAWindowPassesAndRecoversOnTheNextChange) {
    UpdateRate rate;
    rate.observe(5, 0.0);
    const RateStatus early = rate.observe(5, 0.5);
    EXPECT_EQ(early.state, State::Updating);
    EXPECT_EQ(early.perSecond, 0);

    // One second without a change is the limit, and reaching it exactly already counts as stalled.
    const RateStatus stalled = rate.observe(5, 1.0);
    EXPECT_EQ(stalled.state, State::Stalled);
    EXPECT_DOUBLE_EQ(stalled.secondsSinceChange, 1.0);
    EXPECT_DOUBLE_EQ(rate.observe(5, 3.5).secondsSinceChange, 3.5);

    const RateStatus moving = rate.observe(6, 3.75);
    EXPECT_EQ(moving.state, State::Updating);
    EXPECT_GT(moving.perSecond, 0);
    EXPECT_EQ(moving.secondsSinceChange, 0);
    // Stalled again only a full window after that change.
    EXPECT_EQ(rate.observe(6, 4.5).state, State::Updating);
    EXPECT_EQ(rate.observe(6, 4.75).state, State::Stalled);
}

TEST(UpdateRate, WrapAtTwoToTheThirtyTwoIsProgress) {
    UpdateRate rate;
    // 16 below 2^32: the count passes zero on the sixth step, from 0xFFFFFFFF to 2, and must still
    // count as 3 updates.
    std::uint32_t count = 0xFFFFFFF0u;
    RateStatus status;
    for (int frame = 0; frame < 20; ++frame) {
        status = rate.observe(count, frame * 0.1);
        count += 3;
    }
    EXPECT_EQ(status.state, State::Updating);
    EXPECT_NEAR(status.perSecond, 30, 1e-6);
}

TEST(UpdateRate, ACountThatMovesBackRestartsTheMeasurement) {
    UpdateRate rate;
    // Leaves the count at 5190, so the 3 that follows is a step back.
    for (int frame = 0; frame < 20; ++frame) rate.observe(5000 + 10u * frame, frame * 0.1);
    EXPECT_EQ(rate.observe(3, 2.0).state, State::Starting);  // writer reset its block
    // 10 updates in 0.1 s give 100/s only if the frames before the restart are forgotten.
    const RateStatus after = rate.observe(13, 2.1);
    EXPECT_EQ(after.state, State::Updating);
    EXPECT_NEAR(after.perSecond, 100, 1e-6);  // not a wrap by almost 2^32
}

}  // namespace
