// What the dashboard reads in "Local\HVMOVENNATelemetry" after each host call, through the real
// DLL: the parameter positions, the conversions and the publish points.

#include <cmath>
#include <numbers>

#include "tests/host/PluginFixture.h"

namespace hosttest {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

movn::VehicleSetup setup(std::int32_t variant, std::uint32_t w48, std::uint32_t w4604, std::uint32_t w5156) {
    movn::VehicleSetup s{};
    put(s, 4588, variant);
    put(s, 48, w48);
    put(s, 4604, w4604);
    put(s, 5156, w5156);
    return s;
}

// Every word except the listed offsets is zero.
void expectZeroExcept(const Block& block, std::initializer_list<std::uint32_t> offsets) {
    for (std::uint32_t offset = 0; offset < kBlockSize; offset += 4) {
        if (std::find(offsets.begin(), offsets.end(), offset) != offsets.end()) continue;
        EXPECT_EQ(at(block, offset), 0u) << "offset " << offset;
    }
}

// A telemetry call with zero body values writes IEEE-negated zeros here.
constexpr std::uint32_t kNegatedFloats[] = {64, 68, 76, 80, 84};
void expectNegatedZeros(const Block& block) {
    for (std::uint32_t offset : kNegatedFloats) EXPECT_EQ(at(block, offset), 0x80000000u) << "offset " << offset;
}

using Section = PluginTest;

TEST_F(Section, AfterSpawnOnlyTheSetupFieldsAreSet) {
    struct Case {
        std::int32_t variant;
        std::uint32_t flag, at56, at60;
    };
    const Case cases[] = {
        {0, 0, 0x48, 0x4604},
        {1, 0, 0x48, 0x4604},
        {3, 0, 0x48, 0x4604},
        {2, 1, 0, 0x5156},
    };
    const PluginInterfaces running = plugin.start();
    for (const Case& c : cases) {
        const movn::VehicleSetup s = setup(c.variant, 0x48, 0x4604, 0x5156);
        running.spawn->OnSpawn(&s);
        ASSERT_TRUE(section.open());
        const Block block = section.read();
        EXPECT_EQ(at(block, 0), 0u) << "variant " << c.variant;
        EXPECT_EQ(at(block, 4), 1u) << "variant " << c.variant;
        EXPECT_EQ(at(block, 104), c.flag) << "variant " << c.variant;
        EXPECT_EQ(at(block, 56), c.at56) << "variant " << c.variant;
        EXPECT_EQ(at(block, 60), c.at60) << "variant " << c.variant;
        expectZeroExcept(block, {0, 4, 56, 60, 104});
        running.spawn->OnDespawn();
        section.close();
        ASSERT_FALSE(HeldSection::exists()) << "despawn closes the section";
    }
}

TEST_F(Section, EachTelemetryPublishesOnceWithItsValuesConverted) {
    const PluginInterfaces running = startAndSpawn(setup(0, 0x48, 0x4604, 0));
    Frame frame;
    put(frame.state1, 12, kPi);          // -> 64: -180
    put(frame.state1, 16, kPi);          // -> 72: 180
    put(frame.state1, 20, 3 * kPi / 2);  // -> 68: -(-90)
    put(frame.state1, 24, 3.0f);
    put(frame.state1, 28, 4.0f);
    put(frame.state1, 32, 0.0f);         // -> 32: 5
    put(frame.state1, 48, 1.5f);         // -> 76: -1.5
    put(frame.state1, 60, -2.5f);        // -> 80: 2.5
    put(frame.state1, 64, 0.0f);         // -> 84: -0
    put(frame.state1, 68, 0xDEADBEEFu);  // -> 88
    put(frame.values1, 16, 0x16u);
    put(frame.values1, 20, 0x20u);
    put(frame.values1, 24, 0x24u);
    put(frame.common, 4, 0x44u);

    for (std::uint32_t count = 1; count <= 3; ++count) {
        callTelemetry(running, frame);
        EXPECT_EQ(at(section.read(), 0), count);
    }
    const Block block = section.read();
    EXPECT_EQ(asFloat(at(block, 64)), -180.0f);
    EXPECT_EQ(asFloat(at(block, 72)), 180.0f);
    EXPECT_FLOAT_EQ(asFloat(at(block, 68)), 90.0f);
    EXPECT_EQ(asFloat(at(block, 32)), 5.0f);
    EXPECT_EQ(asFloat(at(block, 76)), -1.5f);
    EXPECT_EQ(asFloat(at(block, 80)), 2.5f);
    EXPECT_EQ(at(block, 84), 0x80000000u) << "negated zero keeps its sign bit";
    EXPECT_EQ(at(block, 88), 0xDEADBEEFu);
    EXPECT_EQ(at(block, 16), 0x16u);
    EXPECT_EQ(at(block, 20), 0x20u);
    EXPECT_EQ(at(block, 24), 0x24u);
    EXPECT_EQ(at(block, 44), 0x44u);
    EXPECT_EQ(at(block, 4), 1u);
    expectZeroExcept(block, {0, 4, 16, 20, 24, 32, 44, 56, 60, 64, 68, 72, 76, 80, 84, 88});
}

TEST_F(Section, VariantSetupKeepsTheCommonWordOut) {
    const PluginInterfaces running = startAndSpawn(setup(2, 0x48, 0x4604, 0x5156));
    Frame frame;
    put(frame.common, 4, 0x44u);
    callTelemetry(running, frame);
    const Block block = section.read();
    EXPECT_EQ(at(block, 44), 0u);
    EXPECT_EQ(at(block, 56), 0u);
    EXPECT_EQ(at(block, 60), 0x5156u);
}

TEST_F(Section, BodySelectorPicksTheSecondPairAndTheCommonRecordAlways) {
    const PluginInterfaces running = startAndSpawn(setup(0, 0, 0, 0));
    Frame frame;
    put(frame.state1, 24, 3.0f);
    put(frame.state1, 28, 4.0f);
    put(frame.state1, 68, 0x1111u);
    put(frame.values1, 16, 0x15u);
    put(frame.state2, 24, 6.0f);
    put(frame.state2, 28, 8.0f);
    put(frame.state2, 68, 0x2222u);
    put(frame.values2, 16, 0x25u);
    put(frame.common, 4, 0x44u);

    callTelemetry(running, frame, 0, 7);
    Block block = section.read();
    EXPECT_EQ(asFloat(at(block, 32)), 10.0f);
    EXPECT_EQ(at(block, 88), 0x2222u);
    EXPECT_EQ(at(block, 16), 0x25u);
    EXPECT_EQ(at(block, 44), 0x44u);

    put(frame.common, 4, 0x45u);
    callTelemetry(running, frame, 0, 0);
    block = section.read();
    EXPECT_EQ(asFloat(at(block, 32)), 5.0f);
    EXPECT_EQ(at(block, 88), 0x1111u);
    EXPECT_EQ(at(block, 16), 0x15u);
    EXPECT_EQ(at(block, 44), 0x45u);
}

// A frame with every other callback's fields set, for the offsets they go to.
Frame fullFrame() {
    Frame frame;
    put(frame.engine, 0, std::int32_t{1});
    put(frame.engine, 4, 0xE04u);
    put(frame.engine, 12, 0xE12u);
    for (std::uint32_t i = 0; i < 4; ++i) {
        put(frame.engine, 28 + 4 * i, 0xE28u + i);
        put(frame.engine, 52 + 4 * i, 0xE52u + i);
    }
    put(frame.transmission, 4, 0x704u);
    put(frame.controller, 84, 0xC84u);
    put(frame.controller, 88, 0xC88u);
    put(frame.controller, 92, 0xC92u);
    put(frame.controller, 96, 0xC96u);
    for (std::uint32_t k = 0; k < 13; ++k) put(frame.dashboardA, 4 * k, 0xA00u + k);
    put(frame.dashboardA, 52, std::uint8_t{2});
    put(frame.dashboardA, 53, std::uint8_t{255});
    put(frame.dashboardA, 54, std::uint8_t{0});
    for (std::uint32_t i = 0; i < 4; ++i) put(frame.dashboardA, 56 + 4 * i, 0xA56u + i);
    for (std::uint32_t i = 0; i < 6; ++i) put(frame.dashboardA, 72 + i, std::uint8_t(i % 2 == 0 ? 0x80 : 0));
    put(frame.dashboardA, 80, 0xA80u);
    put(frame.dashboardA, 84, 0xA84u);
    put(frame.dashboardB, 0, std::uint8_t{1});
    put(frame.dashboardB, 2, std::uint8_t{7});
    put(frame.dashboardB, 4, 0xB04u);
    put(frame.dashboardB, 9, std::uint8_t{1});
    put(frame.dashboardB, 12, 0xB12u);
    put(frame.dashboardB, 16, std::uint8_t{1});
    put(frame.dashboardB, 19, std::uint8_t{1});
    put(frame.dashboardB, 20, 0xB20u);
    put(frame.dashboardC, 0, std::uint8_t{1});  // not read
    put(frame.dashboardC, 1, std::uint8_t{1});
    put(frame.dashboardC, 5, std::uint8_t{1});
    for (std::uint32_t i = 0; i < 4; ++i) put(frame.dashboardC, 8 + 4 * i, 0xC08u + i);
    return frame;
}

TEST_F(Section, OtherCallbacksReachTheirOffsetsAtTheNextTelemetry) {
    const PluginInterfaces running = startAndSpawn(setup(0, 0, 0, 0));
    const Frame frame = fullFrame();
    callEngine(running, frame);
    callTransmission(running, frame);
    callController(running, frame);
    callDashboard(running, frame);
    Block block = section.read();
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
    for (std::uint32_t offset = 336; offset < 452; offset += 4) EXPECT_EQ(at(block, offset), 0u) << offset;
}

TEST_F(Section, DespawnPublishesTwiceInactiveAndKeepsTheImage) {
    const PluginInterfaces running = startAndSpawn(setup(0, 0x48, 0, 0));
    Frame frame;
    put(frame.state1, 68, 0x88u);
    callTelemetry(running, frame);
    callTelemetry(running, frame);
    running.spawn->OnDespawn();
    const Block block = section.read();
    EXPECT_EQ(at(block, 0), 4u);
    EXPECT_EQ(at(block, 4), 0u);
    EXPECT_EQ(at(block, 56), 0x48u);
    EXPECT_EQ(at(block, 88), 0x88u);
}

TEST_F(Section, ReplacingSpawnShowsTheOldInactiveImageUntilTheNextTelemetry) {
    const PluginInterfaces running = startAndSpawn(setup(0, 0xA1, 0xA2, 0));
    Frame frame;
    put(frame.state1, 68, 0x88u);
    for (int i = 0; i < 5; ++i) callTelemetry(running, frame);
    logs.clear();

    const movn::VehicleSetup second = setup(2, 0xB1, 0xB2, 0xB3);
    running.spawn->OnSpawn(&second);
    Block block = section.read();
    EXPECT_EQ(at(block, 0), 6u) << "the old mapping's destructor published last";
    EXPECT_EQ(at(block, 4), 0u);
    EXPECT_EQ(at(block, 56), 0xA1u);
    EXPECT_EQ(at(block, 60), 0xA2u);
    EXPECT_EQ(at(block, 88), 0x88u);
    EXPECT_EQ(logs.texts(), (std::vector<std::u16string>{u"[HVIntegration] New vehicle setup spawned",
                                                         u"[HVIntegration] Initialised."}));

    Frame empty;
    callTelemetry(running, empty);
    block = section.read();
    EXPECT_EQ(at(block, 0), 1u);
    EXPECT_EQ(at(block, 4), 1u);
    EXPECT_EQ(at(block, 104), 1u);
    EXPECT_EQ(at(block, 56), 0u);
    EXPECT_EQ(at(block, 60), 0xB3u);
    expectNegatedZeros(block);
    expectZeroExcept(block, {0, 4, 60, 104, 64, 68, 76, 80, 84});  // the new image starts from zero
}

TEST_F(Section, NonZeroSkipChangesNothing) {
    const PluginInterfaces running = startAndSpawn(setup(0, 0, 0, 0));
    Frame frame = fullFrame();
    put(frame.state1, 68, 0x88u);
    put(frame.placement, 28, std::int32_t{0});
    put(frame.wheelA, 1340, 0x1340u);
    for (const movn::SkipWord skip : {1, -1, 0x100}) {
        callAllData(running, frame, skip);
        const Block block = section.read();
        EXPECT_EQ(at(block, 0), 0u) << "skip " << skip;
        expectZeroExcept(block, {4});
    }
    callTelemetry(running, Frame{});
    const Block block = section.read();
    EXPECT_EQ(at(block, 0), 1u);
    expectNegatedZeros(block);
    expectZeroExcept(block, {0, 4, 64, 68, 76, 80, 84});  // the skipped calls left the image alone too
    EXPECT_EQ(logs.texts().size(), 2u) << "skipping logs nothing";
}

TEST_F(Section, DataCallbacksWithoutASpawnedSetupChangeNothing) {
    const PluginInterfaces running = plugin.start();
    Frame frame = fullFrame();
    put(frame.state1, 68, 0x88u);
    callAllData(running, frame);
    EXPECT_FALSE(HeldSection::exists()) << "no section before the first spawn";

    const movn::VehicleSetup s = setup(0, 0x48, 0, 0);
    running.spawn->OnSpawn(&s);
    ASSERT_TRUE(section.open());
    callTelemetry(running, Frame{});
    running.spawn->OnDespawn();
    const Block before = section.read();
    ASSERT_EQ(at(before, 0), 3u);
    callAllData(running, frame);
    EXPECT_EQ(section.read(), before) << "after despawn the callbacks have nothing to write";
    EXPECT_EQ(logs.texts().size(), 3u) << "and nothing to report";
}

TEST_F(Section, WheelHubFillsTheSlotItsPlacementSelects) {
    const PluginInterfaces running = startAndSpawn(setup(0, 0, 0, 0));
    struct Placement {
        std::int32_t p, q;
        std::uint32_t slotOffset;
    };
    const Placement placements[] = {{0, 0, 452}, {1, 0, 592}, {0, 1, 732}, {1, 1, 872}};
    for (std::uint32_t slot = 0; slot < 4; ++slot) {
        Frame frame;
        put(frame.placement, 28, placements[slot].p);
        put(frame.placement, 20, placements[slot].q);
        for (std::uint32_t i = 0; i < 5; ++i) put(frame.wheelA, 1340 + 4 * i, 0x100u * (slot + 1) + i);
        put(frame.wheelB, 336, 0x336u + slot);
        put(frame.wheelB, 356, 0x356u + slot);
        put(frame.wheelB, 428, 3.0f * static_cast<float>(slot + 1));
        put(frame.wheelB, 432, 4.0f * static_cast<float>(slot + 1));
        put(frame.wheelB, 436, 0x436u + slot);
        callWheelHub(running, frame);
    }
    // Placements outside 0 and 1 write nothing.
    for (const auto& [p, q] : {std::pair{2, 0}, std::pair{0, -1}, std::pair{-1, 1}}) {
        Frame frame;
        put(frame.placement, 28, std::int32_t{p});
        put(frame.placement, 20, std::int32_t{q});
        put(frame.wheelA, 1340, 0xBADu);
        put(frame.wheelB, 436, 0xBADu);
        callWheelHub(running, frame);
    }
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
        for (std::uint32_t offset = base + 40; offset < base + 140; offset += 4) EXPECT_EQ(at(block, offset), 0u);
    }
}

}  // namespace
}  // namespace hosttest
