// One sampler iteration on values already read: rate, angles, length, local rate and sample age.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "tests/bridge/Payload.h"
#include "bridge/core/SamplerMath.h"

using bridge::BridgeBlock;
using bridge::SamplerReading;
using bridge::SamplerState;

namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1'000'000'000;
// A steady-clock time well away from the clock's zero point.
constexpr std::int64_t kT0 = 5000 * kSecond;

// Leaves raw at its default, so tests that care about it set it themselves.
SamplerReading identityReading(std::array<float, 3> vector) {
    SamplerReading reading;
    reading.vector = vector;
    reading.matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    return reading;
}

// Every test starts with a zeroed block, which means a previous vector of 0 and no pause, and with
// the last tick at kT0. The block and the state together carry what one iteration hands to the
// next.
class SamplerStep : public ::testing::Test {
protected:
    std::unique_ptr<BridgeBlock> block = blockFilledWith(0);
    SamplerState state{kT0};

    // One iteration dt after the previous one, with the latest telemetry sample `age` ago.
    void step(const SamplerReading& reading, std::int64_t dt, std::int64_t age = 10 * kMs) {
        // Counting from the stored tick lets successive calls chain, because samplerStep moves
        // that tick to now.
        const std::int64_t now = state.lastSamplerTick + dt;
        bridge::samplerStep(*block, state, reading, now, now - age);
    }
};

// For x, 0.001 over 0.010 s is 0.1 per second, and times a thousand that is 100.
TEST_F(SamplerStep, RateIsTheVectorsChangePerSecondTimesAThousand) {
    step(identityReading({0.001f, 0.002f, 0.003f}), 10 * kMs);
    EXPECT_FLOAT_EQ(block->sampledRate.x(), 100.0f);
    EXPECT_FLOAT_EQ(block->sampledRate.y(), 200.0f);
    EXPECT_FLOAT_EQ(block->sampledRate.z(), 300.0f);
    EXPECT_EQ(state.lastSamplerTick, kT0 + 10 * kMs);

    // The next rate is taken against the vector this iteration left in the block.
    step(identityReading({0.001f, 0.002f, 0.003f}), 5 * kMs);
    EXPECT_EQ(block->sampledRate.x(), 0.0f);
    EXPECT_EQ(block->sampledRate.y(), 0.0f);
    EXPECT_EQ(block->sampledRate.z(), 0.0f);
}

// The rates are 100000, -50000 and 400000, so the local rate comes out as 400000, -100000, -50000:
// the axes are reordered and one is negated even with an identity matrix.
TEST_F(SamplerStep, IdentityMatrixGivesYaw90NegativeZeroRollAndRotatedLocalRate) {
    step(identityReading({0.5f, -0.25f, 2.0f}), 5 * kMs);

    EXPECT_EQ(block->sampledYaw.load(), 90.0f);
    EXPECT_EQ(block->sampledRoll.load(), 0.0f);
    // The comparison above accepts either zero, since -0.0f equals 0.0f; only the sign bit tells
    // them apart.
    EXPECT_TRUE(std::signbit(block->sampledRoll.load()));
    EXPECT_EQ(bitsOf(block->sampledPitch.load()), bitsOf(0.0f));

    const float r0 = block->sampledRate.x(), r1 = block->sampledRate.y(), r2 = block->sampledRate.z();
    EXPECT_EQ(r0, 100000.0f);
    EXPECT_EQ(block->sampledRateLocal.x(), r2);
    EXPECT_EQ(block->sampledRateLocal.y(), -r0);
    EXPECT_EQ(block->sampledRateLocal.z(), r1);
}

struct AngleCase {
    std::array<float, 9> matrix;
    float yaw, roll, pitch;
};

// The cases agree with yaw = atan2(m0, m2), roll = -atan2(m7, m4) and pitch = asin(m1), in
// degrees. For example, m1 = 0.5 gives a pitch of 30, while m0 = -1 with m2 = 0 gives a yaw of
// -90. EXPECT_FLOAT_EQ treats both zeros as equal, so the sign of a zero roll is pinned by the
// identity test instead.
TEST_F(SamplerStep, AnglesComeFromTheForwardAndUpRows) {
    const AngleCase cases[] = {
        {{1, 0, 0, 0, 1, 0, 0, 0, 1}, 90.0f, -0.0f, 0.0f},   // m0 = 1, m2 = 0
        {{0, 0, 1, 0, 1, 0, 0, 0, 1}, 0.0f, -0.0f, 0.0f},    // m0 = 0, m2 = 1
        {{0, 0, -1, 0, 1, 0, 0, 0, 1}, 180.0f, -0.0f, 0.0f},
        {{-1, 0, 0, 0, 0, 0, 0, 1, 0}, -90.0f, -90.0f, 0.0f},  // up row tipped onto the third axis
        {{0, 0.5f, 1, 0, 1, 0, 0, 0, 1}, 0.0f, -0.0f, 30.0f},
    };
    for (const auto& c : cases) {
        SamplerReading reading;
        reading.matrix = c.matrix;
        step(reading, 5 * kMs);
        EXPECT_FLOAT_EQ(block->sampledYaw.load(), c.yaw) << c.matrix[0] << "," << c.matrix[2];
        EXPECT_FLOAT_EQ(block->sampledRoll.load(), c.roll) << c.matrix[7] << "," << c.matrix[4];
        EXPECT_FLOAT_EQ(block->sampledPitch.load(), c.pitch) << c.matrix[1];
    }
}

// An arbitrary reading whose results depend on each precision rule: the differences and squares in
// single precision, the rate, angles and local rate in double, each result rounded once to f32.
// The expected bits were worked out independently with exact single-precision rounding.
TEST_F(SamplerStep, ArbitraryReadingMatchesTheExactBits) {
    // Seeds the previous vector, since the rate is the difference from what the block holds: x
    // goes from about -312.13 to 56.67, and 368.79 over 0.004376998 s times a thousand is about
    // 8.43e7.
    block->sampledVector.store(floatFromBits(0xC39C1082), floatFromBits(0xC3C948E3), floatFromBits(0x43541C5B));
    SamplerReading reading;
    reading.raw = floatFromBits(0x3F9DF3B6);
    reading.vector = {floatFromBits(0x4262A8DB), floatFromBits(0xC3B769A0), floatFromBits(0xC2A1B8CF)};
    const std::uint32_t m[9] = {0x3E03D386, 0x3E73BB4D, 0xBBEAFACA, 0x3D81ED17, 0x3F0DF0EE,
                                0xBD8CE50F, 0x3F58CD4F, 0xBE8DBD5B, 0xBF00CE3B};
    for (int i = 0; i < 9; ++i) reading.matrix[i] = floatFromBits(m[i]);
    step(reading, 4'376'998);

    EXPECT_EQ(bitsOf(block->sampledValue.load()), 0x3F9DF3B6u);
    EXPECT_EQ(bitsOf(block->sampledVector.x()), 0x4262A8DBu);
    EXPECT_EQ(bitsOf(block->sampledVector.y()), 0xC3B769A0u);
    EXPECT_EQ(bitsOf(block->sampledVector.z()), 0xC2A1B8CFu);
    EXPECT_EQ(bitsOf(block->sampledRate.x()), 0x4CA0B53Du);
    EXPECT_EQ(bitsOf(block->sampledRate.y()), 0x4AF937D9u);
    EXPECT_EQ(bitsOf(block->sampledRate.z()), 0xCC7F559Fu);
    EXPECT_EQ(bitsOf(block->sampledYaw.load()), 0x42BA6062u);
    EXPECT_EQ(bitsOf(block->sampledRoll.load()), 0x41D44296u);
    EXPECT_EQ(bitsOf(block->sampledPitch.load()), 0x415C5087u);
    // With the matrix read as three rows, the local rate is the third row times the rate, then
    // minus the first row times it, then the second row times it. An identity matrix cannot tell
    // rows from columns; this one can.
    EXPECT_EQ(bitsOf(block->sampledRateLocal.x()), 0x4CC4062Eu);
    EXPECT_EQ(bitsOf(block->sampledRateLocal.y()), 0xCB4A7ECEu);
    EXPECT_EQ(bitsOf(block->sampledRateLocal.z()), 0x4B5CEAF6u);
    EXPECT_EQ(bitsOf(block->sampledVectorLength.load()), 0x43BDF0DCu);
}

TEST_F(SamplerStep, VectorLengthIsTheEuclideanNorm) {
    step(identityReading({3.0f, 4.0f, 0.0f}), 5 * kMs);
    EXPECT_EQ(block->sampledVectorLength.load(), 5.0f);
    // The length belongs to the new vector alone: the square root of 4 + 1 + 4 is 3, whatever the
    // previous iteration left behind.
    step(identityReading({-2.0f, 1.0f, -2.0f}), 5 * kMs);
    EXPECT_EQ(block->sampledVectorLength.load(), 3.0f);
}

// Time steps that give no usable rate: the nine derived fields read 0, everything else is still
// written and the tick still advances.
TEST_F(SamplerStep, UnusableTimeStepZeroesTheNineDerivedFields) {
    struct Case {
        const char* name;
        std::int64_t lastTick;
        std::int64_t now;
    };
    const Case cases[] = {
        {"backwards", kT0, kT0 - kMs},
        {"just over 1000 s", kT0, kT0 + 1000 * kSecond + 1},
        {"first iteration after a long uptime", 0, 2000 * kSecond},
        {"no time passed", kT0, kT0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        block = blockFilledWith(0x41);  // every float field reads about 12.1
        // The 0x41 fill also sets this flag, and a paused block would keep its old sample age and
        // fail the 0.020 check below.
        block->gamePaused = 0;
        state.lastSamplerTick = c.lastTick;
        bridge::samplerStep(*block, state, identityReading({3.0f, 4.0f, 0.0f}), c.now, c.now - 20 * kMs);

        for (const auto* v : {&block->sampledRate, &block->sampledRateLocal}) {
            // Comparing bits demands positive zero, which a computed -0 would not pass.
            EXPECT_EQ(bitsOf(v->x()), 0u);
            EXPECT_EQ(bitsOf(v->y()), 0u);
            EXPECT_EQ(bitsOf(v->z()), 0u);
        }
        EXPECT_EQ(bitsOf(block->sampledYaw.load()), 0u);
        EXPECT_EQ(bitsOf(block->sampledRoll.load()), 0u);
        EXPECT_EQ(bitsOf(block->sampledPitch.load()), 0u);
        EXPECT_EQ(block->sampledVector.x(), 3.0f);
        EXPECT_EQ(block->sampledVectorLength.load(), 5.0f);
        EXPECT_DOUBLE_EQ(block->sampleAge.load(), 0.020);
        // The tick follows now even when time ran backwards, so the next step is measured from the
        // new time and one bad step does not spoil later ones.
        EXPECT_EQ(state.lastSamplerTick, c.now);
    }
}

// The limit is inclusive: 1.0 over 1000 s times a thousand is 1.0, while one nanosecond more is
// rejected in the test above.
TEST_F(SamplerStep, ExactlyThousandSecondsStillGivesARate) {
    step(identityReading({1.0f, 0.0f, 0.0f}), 1000 * kSecond);
    EXPECT_EQ(block->sampledRate.x(), 1.0f);
    EXPECT_EQ(block->sampledYaw.load(), 90.0f);
}

TEST_F(SamplerStep, SampleAgeIsPublishedUpTo125Milliseconds) {
    struct Case {
        std::int64_t ageNs;
        double published;
    };
    const Case cases[] = {
        {0, 0.0}, {40 * kMs, 0.040}, {125 * kMs, 0.125}, {125 * kMs + 1, 0.0}, {200 * kMs, 0.0},
    };
    for (const auto& c : cases) {
        // A published age is never negative here, so -1 separates a written 0 from a field left
        // alone. At 125 ms the age is still published; one nanosecond later it becomes 0.
        block->sampleAge.store(-1.0);
        step(identityReading({}), 5 * kMs, c.ageNs);
        EXPECT_EQ(block->sampleAge.load(), c.published) << c.ageNs << " ns";
    }
}

TEST_F(SamplerStep, PauseFreezesSampleAgeOnly) {
    step(identityReading({}), 5 * kMs, 30 * kMs);
    ASSERT_DOUBLE_EQ(block->sampleAge.load(), 0.030);

    // While paused, the age stays at 0.030 although the sample is now 60 ms old. The other fields
    // keep updating: 0.01 over 0.005 s times a thousand gives the rate of 2000.
    block->gamePaused = 1;
    SamplerReading moved = identityReading({0.01f, 0.0f, 0.0f});
    moved.raw = 7.5f;
    step(moved, 5 * kMs, 60 * kMs);
    EXPECT_DOUBLE_EQ(block->sampleAge.load(), 0.030);
    EXPECT_EQ(block->sampledValue.load(), 7.5f);
    EXPECT_EQ(block->sampledVector.x(), 0.01f);
    EXPECT_FLOAT_EQ(block->sampledRate.x(), 2000.0f);

    block->gamePaused = 0;
    // After the pause the age is taken afresh from the two times, with nothing subtracted for the
    // frozen interval.
    step(moved, 5 * kMs, 60 * kMs);
    EXPECT_DOUBLE_EQ(block->sampleAge.load(), 0.060);
}

}  // namespace
