// Completed samples: payloads copied into the block, car entries of kind 65, speed and g-forces.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "tests/bridge/Payload.h"
#include "bridge/core/SampleHandlers.h"

using bridge::BridgeBlock;
using bridge::CarEntry;

namespace {

constexpr std::int64_t kMs = 1'000'000;

struct Vec {
    float x, y, z;
};

Payload<20> kind0(std::uint32_t sampleId, double sampleTime) {
    Payload<20> p;
    p.fill(0x5C).put(bridge::kind0::kSampleId, sampleId).put(bridge::kind0::kSampleTime, sampleTime);
    return p;
}

Payload<76> kind1(Vec velocity, float yaw = 0.0f, float pitch = 0.0f, float roll = 0.0f) {
    Payload<76> p;
    p.fill(0x1C);
    p.put(bridge::kind1::kVelocity, velocity.x).put(bridge::kind1::kVelocity + 4, velocity.y);
    p.put(bridge::kind1::kVelocity + 8, velocity.z);
    p.put(bridge::kind1::kYaw, yaw).put(bridge::kind1::kPitch, pitch).put(bridge::kind1::kRoll, roll);
    return p;
}

Payload<44> carEntry(std::uint32_t carIdx, unsigned char pattern) {
    Payload<44> p;
    p.fill(pattern).put(bridge::kind65::kCarIdx, carIdx);
    return p;
}

constexpr std::size_t offsetOfCar(std::size_t car) { return offsetof(BridgeBlock, cars) + car * sizeof(CarEntry); }
constexpr FieldRange kSpeed{offsetof(BridgeBlock, speed), 4};
constexpr FieldRange kKind0{offsetof(BridgeBlock, kind0Data), 20};
constexpr FieldRange kKind1{offsetof(BridgeBlock, kind1Data), 76};

class SampleHandlers : public ::testing::Test {
protected:
    std::unique_ptr<BridgeBlock> block = blockFilledWith(0);
    std::unique_ptr<gameclient::DataSlotTable> slots = std::make_unique<gameclient::DataSlotTable>();
    bridge::MotionState motion;
    std::atomic<std::int64_t> sampleTimeBase{0};
    std::int64_t clockNs = 7000 * 1000 * kMs;

    // One completed sample as the message loop handles it: both handlers, then the data slots emptied.
    void handleSample() {
        bridge::copySampleRecords(*block, *slots);
        bridge::deriveMotion(*block, *slots, motion, sampleTimeBase, clockNs);
        slots->clearDataSlots();
        clockNs += 20 * kMs;
    }
    void sample(std::uint32_t id, double time, Vec velocity, float yaw = 0, float pitch = 0, float roll = 0) {
        kind0(id, time).storeInto(*slots, 0);
        kind1(velocity, yaw, pitch, roll).storeInto(*slots, 1);
        handleSample();
    }
    void expectAccel(float x, float y, float z) {
        EXPECT_EQ(bitsOf(block->localAccelG.x()), bitsOf(x)) << block->localAccelG.x();
        EXPECT_EQ(bitsOf(block->localAccelG.y()), bitsOf(y)) << block->localAccelG.y();
        EXPECT_EQ(bitsOf(block->localAccelG.z()), bitsOf(z)) << block->localAccelG.z();
    }
};

struct PassThrough {
    int kind;
    std::size_t offset, size;
};
constexpr PassThrough kPassThrough[] = {
    {64, 26, 25}, {0, 6, 20}, {2, 127, 64}, {3, 191, 64}, {4, 255, 12}, {5, 267, 20}, {1, 51, 76},
};

// A payload shorter than its slot still replaces the whole field: the rest of the slot is zero
// after the previous sample's clear, and that is what the field shows.
TEST_F(SampleHandlers, CopiesEachDataKindOverItsWholeField) {
    block = blockFilledWith(0xEE);
    for (const auto& k : kPassThrough) {
        Payload<76> p;
        p.fill(static_cast<unsigned char>(k.kind + 1));
        p.storeInto(*slots, k.kind, k.size / 2);
    }
    bridge::copySampleRecords(*block, *slots);

    const unsigned char* bytes = bytesOf(block.get());
    for (const auto& k : kPassThrough) {
        for (std::size_t i = 0; i < k.size; ++i) {
            const unsigned char expected = i < k.size / 2 ? static_cast<unsigned char>(k.kind + 1) : 0;
            ASSERT_EQ(bytes[k.offset + i], expected) << "kind " << k.kind << " byte " << i;
        }
    }
    const auto before = blockFilledWith(0xEE);
    EXPECT_EQ(firstChangeOutside(*before, *block, {{6, 20}, {26, 25}, {51, 76}, {127, 64}, {191, 64}, {255, 12}, {267, 20}}),
              -1);
}

TEST_F(SampleHandlers, KindsMissingFromASampleKeepTheirFields) {
    for (const auto& k : kPassThrough) {
        Payload<76> p;
        p.fill(0xA0).storeInto(*slots, k.kind, k.size);
    }
    handleSample();
    Payload<12> onlyKind4;
    onlyKind4.fill(0x44).storeInto(*slots, 4);
    handleSample();

    const unsigned char* bytes = bytesOf(block.get());
    for (const auto& k : kPassThrough) {
        const unsigned char expected = k.kind == 4 ? 0x44 : 0xA0;
        for (std::size_t i = 0; i < k.size; ++i) ASSERT_EQ(bytes[k.offset + i], expected) << "kind " << k.kind;
    }
}

TEST_F(SampleHandlers, CarEntriesGoToTheirCarsAndOutOfRangeOnesAreSkipped) {
    // An earlier sample named car 7; this one does not.
    carEntry(7, 0x77).storeInto(*slots, 65);
    handleSample();

    // 90 bytes: two whole entries, car 48 (skipped) then car 3, and two bytes that make no entry.
    Payload<90> payload;
    payload.fill(0xDD);
    std::memcpy(payload.bytes.data(), carEntry(48, 0x48).bytes.data(), 44);
    std::memcpy(payload.bytes.data() + 44, carEntry(3, 0x33).bytes.data(), 44);
    const auto before = std::make_unique<BridgeBlock>(*block);
    payload.storeInto(*slots, 65);
    handleSample();

    EXPECT_EQ(block->cars[3].carDataPresent, 1);
    EXPECT_EQ(0, std::memcmp(block->cars[3].carData.data(), payload.bytes.data() + 44, 44));
    EXPECT_EQ(block->cars[7].carDataPresent, 1);
    EXPECT_EQ(0, std::memcmp(block->cars[7].carData.data(), carEntry(7, 0x77).bytes.data(), 44));
    const std::size_t car3 = offsetOfCar(3) + offsetof(CarEntry, carDataPresent);
    EXPECT_EQ(firstChangeOutside(*before, *block, {{car3, 45}}), -1);
}

TEST_F(SampleHandlers, AFullKind65PayloadFillsEveryCar) {
    Payload<2112> payload;
    for (std::uint32_t i = 0; i < 48; ++i) {
        const std::uint32_t car = 47 - i;
        std::memcpy(payload.bytes.data() + i * 44, carEntry(car, static_cast<unsigned char>(car)).bytes.data(), 44);
    }
    payload.storeInto(*slots, 65);
    handleSample();
    for (std::uint32_t car = 0; car < 48; ++car) {
        ASSERT_EQ(block->cars[car].carDataPresent, 1) << car;
        ASSERT_EQ(bridge::loadAt<std::uint32_t>(block->cars[car].carData.data(), 0), car);
        ASSERT_EQ(block->cars[car].carData[43], car);
    }
}

TEST_F(SampleHandlers, Kind65ShorterThanOneEntryStoresNothing) {
    const auto before = std::make_unique<BridgeBlock>(*block);
    carEntry(3, 0x33).storeInto(*slots, 65, 43);
    handleSample();
    EXPECT_EQ(firstChangeOutside(*before, *block, {}), -1);
}

TEST_F(SampleHandlers, SpeedIsTheLengthOfTheVelocity) {
    const struct {
        Vec velocity;
        float speed;
    } cases[] = {{{3, 4, 0}, 5.0f}, {{0, 0, 0}, 0.0f}, {{-1, 2, -2}, 3.0f}, {{0, -30, 40}, 50.0f}};
    for (const auto& c : cases) {
        kind1(c.velocity).storeInto(*slots, 1);
        handleSample();
        EXPECT_EQ(block->speed.load(), c.speed) << c.velocity.x << "," << c.velocity.y << "," << c.velocity.z;
    }
}

TEST_F(SampleHandlers, SteadyVelocityGivesExactlyOneGUp) {
    sample(7, 10.0, {12.5f, -3.0f, 0.25f});
    expectAccel(0.0f, 0.0f, 0.0f);  // the first sample only primes
    sample(7, 10.02, {12.5f, -3.0f, 0.25f});
    expectAccel(0.0f, 0.0f, 1.0f);
}

TEST_F(SampleHandlers, ForwardVelocityStepGivesForwardG) {
    sample(7, 10.0, {5.0f, 0.0f, 0.0f});
    sample(7, 10.02, {5.2f, 0.0f, 0.0f});
    EXPECT_NEAR(block->localAccelG.x(), 10.0f * 0.10197162f, 2e-4f);
    EXPECT_EQ(block->localAccelG.y(), 0.0f);
    EXPECT_EQ(block->localAccelG.z(), 1.0f);
}

// World axes turned into the car's: heading for yaw, across for roll, and gravity for pitch.
TEST_F(SampleHandlers, AttitudeTurnsWorldAccelerationIntoTheCarsAxes) {
    constexpr float kQuarter = 1.57079637f;  // pi / 2 in single precision
    const struct {
        const char* name;
        float yaw, pitch, roll;
        Vec velocityStep;  // over 0.02 s
        Vec g;
    } cases[] = {
        // Heading along world y: a push along y is forward, a push along x shows as -Y.
        {"yaw 90, push along y", kQuarter, 0, 0, {0, 0.1962f, 0}, {1.0f, 0, 1.0f}},
        {"yaw 90, push along x", kQuarter, 0, 0, {0.1962f, 0, 0}, {0, -1.0f, 1.0f}},
        // Rolled onto its side: gravity lies along the car's Y axis.
        {"roll 90", 0, 0, kQuarter, {0, 0, 0}, {0, 1.0f, 0}},
        // Nose up: gravity pulls backwards along the car's X axis.
        {"pitch 90", 0, kQuarter, 0, {0, 0, 0}, {-1.0f, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        motion = {};
        sample(9, 50.0, {1, 2, 3}, c.yaw, c.pitch, c.roll);
        sample(9, 50.02, {1 + c.velocityStep.x, 2 + c.velocityStep.y, 3 + c.velocityStep.z}, c.yaw, c.pitch, c.roll);
        EXPECT_NEAR(block->localAccelG.x(), c.g.x, 2e-3f);
        EXPECT_NEAR(block->localAccelG.y(), c.g.y, 2e-3f);
        EXPECT_NEAR(block->localAccelG.z(), c.g.z, 2e-3f);
    }
}

// Arbitrary values whose result depends on single precision throughout (dt rounded to f32, no
// fused multiply-adds, no extended precision). The bits were worked out with exact f32 rounding.
TEST_F(SampleHandlers, ArbitrarySampleMatchesTheExactBits) {
    const float yaw = 2.0292255878448486f, pitch = -0.2293613851070404f, roll = 0.05971186235547066f;
    sample(11, 3789.731661636715, {-44.835899353027344f, -30.811832427978516f, 27.048267364501953f}, yaw, pitch, roll);
    sample(11, 3789.7424242107422, {-45.23319625854492f, -30.35293197631836f, 26.985923767089844f}, yaw, pitch, roll);
    expectAccel(floatFromBits(0x40B0638A), floatFromBits(0x3FB2D5EE), floatFromBits(0xBF73A0AA));
    EXPECT_EQ(bitsOf(block->speed.load()), 0x42732A4Bu);
}

TEST_F(SampleHandlers, UnusableStepsPublishZeroAndTheNextGoodStepWorks) {
    const struct {
        const char* name;
        std::uint32_t id;
        double time;
    } breaks[] = {
        {"gap of 0.2 s", 7, 10.2},
        {"sample id changed", 8, 10.02},
        {"time went backwards", 7, 9.99},
        {"same time", 7, 10.0},
    };
    for (const auto& b : breaks) {
        SCOPED_TRACE(b.name);
        motion = {};
        sample(7, 10.0, {1, 1, 1});
        sample(b.id, b.time, {2, 2, 2});
        expectAccel(0.0f, 0.0f, 0.0f);
        EXPECT_EQ(motion.lastSampleId, b.id);
        // The next sample 0.02 s later, with the same id and velocity, is measured from the break.
        sample(b.id, b.time + 0.02, {2, 2, 2});
        expectAccel(0.0f, 0.0f, 1.0f);
    }
}

TEST_F(SampleHandlers, TimeThatIsNotANumberPublishesZero) {
    sample(7, 10.0, {1, 1, 1});
    sample(7, std::numeric_limits<double>::quiet_NaN(), {2, 2, 2});
    expectAccel(0.0f, 0.0f, 0.0f);
}

TEST_F(SampleHandlers, StepOfExactly125MillisecondsIsStillUsed) {
    sample(7, 10.0, {0, 0, 0});
    sample(7, 10.125, {0, 0, 0});
    expectAccel(0.0f, 0.0f, 1.0f);
}

TEST_F(SampleHandlers, SampleWithKind1ButNoKind0ChangesOnlySpeedAndKind1Data) {
    sample(7, 10.0, {1, 0, 0});
    block->localAccelG.store(0.5f, 0.5f, 0.5f);
    const std::int64_t base = sampleTimeBase.load();
    const auto before = std::make_unique<BridgeBlock>(*block);

    kind1({3, 4, 0}).storeInto(*slots, 1);
    handleSample();
    EXPECT_EQ(block->speed.load(), 5.0f);
    EXPECT_EQ(sampleTimeBase.load(), base);
    EXPECT_EQ(firstChangeOutside(*before, *block, {kSpeed, kKind1}), -1);

    // The previous sample is still the one with kind 0: a steady next sample shows 1 g.
    sample(7, 10.02, {1, 0, 0});
    expectAccel(0.0f, 0.0f, 1.0f);
}

TEST_F(SampleHandlers, SampleWithKind0ButNoKind1ChangesOnlySampleTimeBaseAndKind0Data) {
    sample(7, 10.0, {1, 0, 0});
    const auto before = std::make_unique<BridgeBlock>(*block);

    kind0(7, 10.1).storeInto(*slots, 0);
    const std::int64_t now = clockNs;
    handleSample();
    EXPECT_EQ(sampleTimeBase.load(), now);
    EXPECT_EQ(firstChangeOutside(*before, *block, {kKind0}), -1);

    // Not remembered as the previous sample: the next one is measured from 10.0, not 10.1.
    sample(7, 10.02, {1, 0, 0});
    expectAccel(0.0f, 0.0f, 1.0f);
}

TEST_F(SampleHandlers, EverySampleWithKind0RefreshesSampleTimeBase) {
    sample(7, 10.0, {0, 0, 0});
    EXPECT_EQ(sampleTimeBase.load(), clockNs - 20 * kMs);
    sample(7, 10.02, {0, 0, 0});
    EXPECT_EQ(sampleTimeBase.load(), clockNs - 20 * kMs);
}

}  // namespace
