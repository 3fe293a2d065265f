// What the dashboard reads in "Local\HVMOVENNATelemetry" after each host call, through the real
// DLL: the parameter positions, the conversions and the publish points.

#include <cmath>
#include <numbers>

#include "tests/host/PluginFixture.h"
#include "tests/support/PublisherBehaviours.h"

namespace hosttest {
namespace {

using publishertest::expectNegatedZeros;
using publishertest::expectZeroExcept;
using publishertest::fullFrame;
using publishertest::setup;

constexpr float kPi = std::numbers::pi_v<float>;

using Section = PluginTest;

// Inputs are placed by their offset in the host's structures, and the arrows give the offset in
// the block where the converted value is expected. Plain copies use bit patterns, converted fields
// use floats.
TEST_F(Section, EachTelemetryPublishesOnceWithItsValuesConverted) {
    const PluginInterfaces running = startAndSpawn(setup(0, 0x48, 0x4604, 0));
    Frame frame;
    put(frame.state1, 12, kPi);          // -> 64: -180
    put(frame.state1, 16, kPi);          // -> 72: 180
    // 3π/2 is 270 degrees, which wraps to -90 and is then negated to 90. An angle that was negated
    // without wrapping would give -270.
    put(frame.state1, 20, 3 * kPi / 2);  // -> 68: -(-90)
    // The three components become one length: the root of 9 + 16 + 0 is 5.
    put(frame.state1, 24, 3.0f);
    put(frame.state1, 28, 4.0f);
    put(frame.state1, 32, 0.0f);         // -> 32: 5
    put(frame.state1, 48, 1.5f);         // -> 76: -1.5
    put(frame.state1, 60, -2.5f);        // -> 80: 2.5
    put(frame.state1, 64, 0.0f);         // -> 84: -0
    // This pattern is no ordinary number in any conversion, so it arrives intact only if the word
    // is copied bit for bit.
    put(frame.state1, 68, 0xDEADBEEFu);  // -> 88
    put(frame.values1, 16, 0x16u);
    put(frame.values1, 20, 0x20u);
    put(frame.values1, 24, 0x24u);
    put(frame.common, 4, 0x44u);

    // The same frame is sent three times. The count still rises by one per call, so it counts
    // publishes and not changes of value.
    for (std::uint32_t count = 1; count <= 3; ++count) {
        callTelemetry(running, frame);
        EXPECT_EQ(at(section.read(), 0), count);
    }
    const Block block = section.read();
    EXPECT_EQ(asFloat(at(block, 64)), -180.0f);
    EXPECT_EQ(asFloat(at(block, 72)), 180.0f);
    // Compared with a tolerance of a few units in the last place, since 3π/2 is already rounded as
    // a float. The other results are expected exactly.
    EXPECT_FLOAT_EQ(asFloat(at(block, 68)), 90.0f);
    EXPECT_EQ(asFloat(at(block, 32)), 5.0f);
    EXPECT_EQ(asFloat(at(block, 76)), -1.5f);
    EXPECT_EQ(asFloat(at(block, 80)), 2.5f);
    // Checked as bits because -0.0f compares equal to 0.0f, which would hide a lost sign.
    EXPECT_EQ(at(block, 84), 0x80000000u) << "negated zero keeps its sign bit";
    EXPECT_EQ(at(block, 88), 0xDEADBEEFu);
    EXPECT_EQ(at(block, 16), 0x16u);
    EXPECT_EQ(at(block, 20), 0x20u);
    EXPECT_EQ(at(block, 24), 0x24u);
    EXPECT_EQ(at(block, 44), 0x44u);
    EXPECT_EQ(at(block, 4), 1u);
    // The remaining words must be zero, which catches a value written to a wrong offset. 56 and 60
    // are in the list because of the setup's values, not the telemetry's.
    expectZeroExcept(block, {0, 4, 16, 20, 24, 32, 44, 56, 60, 64, 68, 72, 76, 80, 84, 88});
}

// These callbacks store their values without publishing. The section is read once before and once
// after a telemetry call to show that this call carries them out to readers.
TEST_F(Section, OtherCallbacksReachTheirOffsetsAtTheNextTelemetry) {
    const PluginInterfaces running = startAndSpawn(setup(0, 0, 0, 0));
    const Frame frame = fullFrame();
    callEngine(running, frame);
    callTransmission(running, frame);
    callController(running, frame);
    callDashboard(running, frame);
    Block block = section.read();
    // Still 0 after four callbacks: none of them counts as a publish. The word at 4 is excepted
    // because the spawn has already set it.
    EXPECT_EQ(at(block, 0), 0u);
    expectZeroExcept(block, {4});  // image only until the next publish

    callTelemetry(running, frame);
    block = section.read();
    EXPECT_EQ(at(block, 0), 1u);
    // engine
    EXPECT_EQ(at(block, 96), 1u);
    EXPECT_EQ(at(block, 92), 0u);
    EXPECT_EQ(at(block, 100), 0u);
    EXPECT_EQ(at(block, 36), 0xE04u);
    EXPECT_EQ(at(block, 40), 0xE12u);
    // Two runs of four words that touch: 192 to 204, then 208 to 220.
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(at(block, 192 + 4 * i), 0xE28u + i);
        EXPECT_EQ(at(block, 208 + 4 * i), 0xE52u + i);
    }
    // transmission, controller
    EXPECT_EQ(at(block, 52), 0x704u);
    EXPECT_EQ(at(block, 48), 0xC84u);
    EXPECT_EQ(at(block, 8), 0xC88u);
    EXPECT_EQ(at(block, 28), 0xC92u);
    EXPECT_EQ(at(block, 12), 0xC96u);
    // dashboard A
    for (std::uint32_t k = 0; k < 13; ++k) EXPECT_EQ(at(block, 224 + 4 * k), 0xA00u + k) << k;
    EXPECT_EQ(at(block, 276), 1u);
    EXPECT_EQ(at(block, 280), 1u);
    EXPECT_EQ(at(block, 284), 0u);
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(at(block, 288 + 4 * i), 0xA56u + i);
    // Six flags from 304 to 324 that alternate 1, 0, so a shift by one position makes the check
    // fail.
    for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(at(block, 304 + 4 * i), i % 2 == 0 ? 1u : 0u) << i;
    EXPECT_EQ(at(block, 328), 0xA80u);
    EXPECT_EQ(at(block, 332), 0xA84u);
    // dashboard B
    const std::uint32_t flagsB[] = {1, 0, 1};
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(at(block, 108 + 4 * i), flagsB[i]) << i;
    EXPECT_EQ(at(block, 120), 0xB04u);
    EXPECT_EQ(at(block, 124), 0u);
    EXPECT_EQ(at(block, 128), 1u);
    EXPECT_EQ(at(block, 132), 0xB12u);
    EXPECT_EQ(at(block, 136), 1u);
    EXPECT_EQ(at(block, 140), 0u);
    EXPECT_EQ(at(block, 144), 0u);
    EXPECT_EQ(at(block, 148), 1u);
    EXPECT_EQ(at(block, 152), 0xB20u);
    // dashboard C
    const std::uint32_t flagsC[] = {1, 0, 0, 0, 1};
    for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(at(block, 156 + 4 * i), flagsC[i]) << i;
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(at(block, 176 + 4 * i), 0xC08u + i);
    // The 29 words between the dashboard values and the first wheel slot at 452 stay zero,
    // although every callback but the wheel hub has run.
    for (std::uint32_t offset = 336; offset < 452; offset += 4) EXPECT_EQ(at(block, offset), 0u) << offset;
}

TEST_F(Section, WheelHubFillsTheSlotItsPlacementSelects) {
    const PluginInterfaces running = startAndSpawn(setup(0, 0, 0, 0));
    struct Placement {
        std::int32_t p, q;
        std::uint32_t slotOffset;
    };
    // The slot is p + 2q and a slot takes 140 bytes: p = 1, q = 1 gives slot 3 at 452 + 3 * 140 =
    // 872. The fourth slot ends at 1012, the end of the block.
    const Placement placements[] = {{0, 0, 452}, {1, 0, 592}, {0, 1, 732}, {1, 1, 872}};
    for (std::uint32_t slot = 0; slot < 4; ++slot) {
        Frame frame;
        put(frame.placement, 28, placements[slot].p);
        put(frame.placement, 20, placements[slot].q);
        // The slot number is worked into each value, so data that reached the wrong wheel's slot
        // differs from what is expected there.
        for (std::uint32_t i = 0; i < 5; ++i) put(frame.wheelA, 1340 + 4 * i, 0x100u * (slot + 1) + i);
        put(frame.wheelB, 336, 0x336u + slot);
        put(frame.wheelB, 356, 0x356u + slot);
        // A 3-4-5 triangle scaled by the slot: slot 1 gets 6 and 8, and its word at base + 36 must
        // be 10.
        put(frame.wheelB, 428, 3.0f * static_cast<float>(slot + 1));
        put(frame.wheelB, 432, 4.0f * static_cast<float>(slot + 1));
        put(frame.wheelB, 436, 0x436u + slot);
        callWheelHub(running, frame);
    }
    // Placements outside 0 and 1 write nothing.
    for (const auto& [p, q] : {std::pair{2, 0}, std::pair{0, -1}, std::pair{-1, 1}}) {
        // Both values need their own range check. With p + 2q alone, (2, 0) would pass as slot 2
        // and (-1, 1) as slot 1. These calls come after the valid ones, so a slot they overwrote
        // would show 0xBAD.
        Frame frame;
        put(frame.placement, 28, std::int32_t{p});
        put(frame.placement, 20, std::int32_t{q});
        put(frame.wheelA, 1340, 0xBADu);
        put(frame.wheelB, 436, 0xBADu);
        callWheelHub(running, frame);
    }
    // The wheel data too is published by telemetry; an empty frame is enough, as it does not touch
    // the slots.
    callTelemetry(running, Frame{});
    const Block block = section.read();
    for (std::uint32_t slot = 0; slot < 4; ++slot) {
        const std::uint32_t base = placements[slot].slotOffset;
        EXPECT_EQ(at(block, base), slot);
        for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(at(block, base + 4 + 4 * i), 0x100u * (slot + 1) + i) << slot;
        EXPECT_EQ(at(block, base + 24), 0x336u + slot);
        EXPECT_EQ(at(block, base + 28), 0x356u + slot);
        EXPECT_EQ(at(block, base + 32), 0x436u + slot);
        EXPECT_EQ(asFloat(at(block, base + 36)), 5.0f * static_cast<float>(slot + 1));
        // The other 25 words of the slot, from base + 40 to base + 136, are not filled by this
        // callback.
        for (std::uint32_t offset = base + 40; offset < base + 140; offset += 4) EXPECT_EQ(at(block, offset), 0u);
    }
}

// The behaviours the plug-in object's own tests share (tests/support/PublisherBehaviours.h),
// through the real DLL: each test loads it afresh (FreeLibrary ends its statics).
class DllReach {
public:
    DllReach() = default;
    // The plug-in holds the address of logs_ as its sink, so a copied object would leave it
    // pointing at the wrong one.
    DllReach(const DllReach&) = delete;
    DllReach& operator=(const DllReach&) = delete;
    // Unloads first, while the log sink and the section handle still exist for whatever the DLL
    // does on its way out.
    ~DllReach() {
        plugin_.unload();
        section_.close();
    }

    void setUp() {
        // ASSERT_TRUE returns from the function it stands in, which is why this is a void method
        // and not the constructor. After a failed load no sink is set.
        ASSERT_TRUE(plugin_.load()) << "HVIntegration.dll or one of its exports is missing";
        plugin_.setLogSink(&logs_, &LogCapture::sink);
    }
    PluginInterfaces start() { return plugin_.start(); }
    // An open handle keeps the section readable after the plug-in has let go of it. Callers pair
    // this with releaseSection before they ask whether the name is gone.
    bool holdSection() { return section_.open(); }
    void releaseSection() { section_.close(); }
    [[nodiscard]] bool sectionExists() const { return HeldSection::exists(); }
    [[nodiscard]] Block read() const { return section_.read(); }
    [[nodiscard]] std::vector<publishertest::LogLine> logs() const {
        // The shared behaviours have a LogLine type of their own, so the captured lines are copied
        // over field by field.
        std::vector<publishertest::LogLine> lines;
        for (const LogLine& line : logs_.lines()) lines.push_back({line.level, line.text});
        return lines;
    }

private:
    LogCapture logs_;
    LoadedPlugin plugin_;  // after logs_: unloaded before the sink's storage goes
    HeldSection section_;
};

}  // namespace
}  // namespace hosttest

namespace publishertest {
// Has to stand in the namespace of the suite, since the macro refers to names that the suite's
// registration generated there.
INSTANTIATE_TYPED_TEST_SUITE_P(ThroughTheDll, PublisherBehaviours, hosttest::DllReach);
}  // namespace publishertest
