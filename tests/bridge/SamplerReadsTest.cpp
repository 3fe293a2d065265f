// The sampler's two reads of the game's memory, and the grid its iterations start on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bridge/core/SamplerPacing.h"
#include "bridge/core/SamplerReads.h"

using bridge::SamplerReading;

namespace {

// The game's memory around the groups: the value on its own, then the span from the vector's first
// byte to the matrix's last, with bytes between them that no group holds.
struct FakeGame {
    float value = 9.5f;
    std::array<float, 3> vector{1.5f, -2.5f, 3.5f};
    std::array<float, 9> matrix{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f};
    std::array<unsigned char, bridge::kSampledSpanSize> span{};
    std::uintptr_t failing = 0;  // offset of a read that fails, 0 for none
    std::vector<std::pair<std::uintptr_t, std::size_t>> calls;

    FakeGame() {
        span.fill(0xEE);
        std::memcpy(span.data() + (bridge::kSampledVectorOffset - bridge::kSampledSpanOffset), vector.data(), 12);
        std::memcpy(span.data() + (bridge::kSampledMatrixOffset - bridge::kSampledSpanOffset), matrix.data(), 36);
    }

    // A failed read has already copied half of what it asked for: what a torn group would publish.
    bool operator()(std::uintptr_t offset, unsigned char* bytes, std::size_t size) {
        calls.emplace_back(offset, size);
        const void* source = offset == bridge::kSampledValueOffset ? static_cast<const void*>(&value)
                                                                   : static_cast<const void*>(span.data());
        if (offset != failing) {
            std::memcpy(bytes, source, size);
            return true;
        }
        std::memcpy(bytes, source, size / 2);
        return false;
    }
};

SamplerReading previousReading() {
    SamplerReading reading;
    reading.raw = -1.0f;
    reading.vector = {-2.0f, -3.0f, -4.0f};
    reading.matrix = {-5.0f, -6.0f, -7.0f, -8.0f, -9.0f, -10.0f, -11.0f, -12.0f, -13.0f};
    return reading;
}

struct GroupCase {
    const char* name;
    std::uintptr_t failing;
};

class SamplerGroups : public ::testing::TestWithParam<GroupCase> {};

TEST_P(SamplerGroups, AFailedReadKeepsAllThePreviousFloatsItCoversAndTheOthersUpdate) {
    FakeGame game;
    game.failing = GetParam().failing;
    const SamplerReading before = previousReading();
    SamplerReading reading = before;

    bridge::readSamplerGroups(reading, game);

    using Call = std::pair<std::uintptr_t, std::size_t>;
    // The vector at 0x8087B8 and the matrix at 0x808804 end 112 bytes after the vector's start.
    EXPECT_THAT(game.calls, ::testing::ElementsAre(Call{0x9A13E0, 4}, Call{0x8087B8, 112}))
        << "two reads: the value, then the vector and the matrix as one span";
    const bool valueFails = game.failing == bridge::kSampledValueOffset;
    const bool spanFails = game.failing == bridge::kSampledSpanOffset;
    EXPECT_EQ(reading.raw, valueFails ? before.raw : game.value);
    EXPECT_EQ(reading.vector, spanFails ? before.vector : game.vector);
    EXPECT_EQ(reading.matrix, spanFails ? before.matrix : game.matrix);
}

INSTANTIATE_TEST_SUITE_P(Cases, SamplerGroups,
                         ::testing::Values(GroupCase{"AllRead", 0}, GroupCase{"ValueFails", bridge::kSampledValueOffset},
                                           GroupCase{"SpanFails", bridge::kSampledSpanOffset}),
                         [](const auto& testInfo) { return std::string{testInfo.param.name}; });

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kUs = 1'000;

struct PacingCase {
    const char* name;
    std::int64_t due, now, next;
};

class SamplerPacing : public ::testing::TestWithParam<PacingCase> {};

TEST_P(SamplerPacing, NextStartIsOnePeriodAfterTheDueOneOrAtOnceWhenLate) {
    const auto& c = GetParam();
    EXPECT_EQ(bridge::nextSamplerStart(c.due, c.now), c.next);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SamplerPacing,
    ::testing::Values(PacingCase{"QuickPass", 100 * kMs, 100 * kMs + 300 * kUs, 105 * kMs},
                      // A pass that began late (the wait's own latency) does not push the grid.
                      PacingCase{"WokenLate", 100 * kMs, 104 * kMs, 105 * kMs},
                      PacingCase{"EndsOnTheNextStart", 100 * kMs, 105 * kMs, 105 * kMs},
                      // Overran: the next starts at once and the grid moves there, no catching up.
                      PacingCase{"Overran", 100 * kMs, 117 * kMs, 117 * kMs}),
    [](const auto& testInfo) { return std::string{testInfo.param.name}; });

// A simulated run of the loop: each wait ends up to 0.9 ms late and each pass takes 0.2 ms, with
// one 17 ms stall. Starts never come closer than the grid allows, and the rate stays 200 a second.
TEST(SamplerPacingRun, HoldsTwoHundredASecondThroughLateWakesAndOneStallWithoutABurst) {
    std::vector<std::int64_t> starts;
    std::int64_t due = 0;
    std::int64_t now = 0;
    for (int i = 0; now < 3000 * kMs; ++i) {
        now = std::max(now, due) + (i * 37 % 10) * 90 * kUs;  // the wait's lateness
        starts.push_back(now);
        now += i == 100 ? 17 * kMs : 200 * kUs;  // the pass
        due = bridge::nextSamplerStart(due, now);
    }
    // No burst: never more than two starts within one period.
    for (std::size_t i = 2; i < starts.size(); ++i)
        EXPECT_GE(starts[i] - starts[i - 2], bridge::kSamplerPeriodNs) << "start " << i;
    // 3 s at 200 a second, less the one period the stall took beyond its own.
    EXPECT_GE(starts.size(), 596u);
    EXPECT_LE(starts.size(), 601u);
}

}  // namespace
