// The block conversions and apply operations, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstring>
#include <limits>
#include <iterator>
#include <numbers>
#include <utility>
#include <vector>

#include "tests/plugin/RawBytes.h"
#include "plugin/publisher/TelemetryImage.h"

namespace {

using namespace plugin_test;
using plugin::TelemetryBlock;

// As a float this is slightly above pi, yet multiplied by the degree factor it still rounds to
// exactly 180, which the exact cases below rely on.
constexpr float kPi = std::numbers::pi_v<float>;

// The wrapping steps written out, each step stored to a float so nothing is kept wider.
float referenceWrappedDegrees(float radians) {
    // Volatile forces each intermediate through a 32-bit float, so wider registers or a fused
    // multiply-subtract cannot change the last bit of the reference.
    volatile float degrees = radians * 57.29578f;
    // Floor, not truncation, is what brings negative angles into 0 to 360: -90 / 360 = -0.25
    // floors to -1, the product is -360, and -90 + 360 gives 270.
    volatile float turns = std::floor(degrees / 360.0f);
    volatile float product = turns * 360.0f;
    volatile float wrapped = degrees - product;
    float result = wrapped;
    // Both clamps compare false for a NaN, so it falls through unchanged instead of turning into a
    // limit.
    if (result < 0.0f) result = 0.0f;
    if (result > 360.0f) result = 360.0f;
    // The comparison is strict, so exactly 180 stays positive while 270 becomes -90. The result
    // range is therefore open at -180 and closed at 180.
    if (result > 180.0f) result = result + -360.0f;
    return result;
}

// Compared as bits because a factor that is off by one in its last place would shift converted
// angles slightly and still pass a tolerance check.
TEST(ToWrappedDegrees, DegreeFactorIsTheSinglePrecisionPattern) {
    EXPECT_EQ(bitsOf(plugin::kDegreesPerRadian), 0x42652EE1u);
}

// Both pi and -pi must give +180: -180 / 360 floors to -1, and adding the turn back gives 180,
// which the strict upper test leaves alone. A full turn gives 360 - 360 = 0.
TEST(ToWrappedDegrees, GivenValuesAreExact) {
    const std::vector<std::pair<float, float>> cases = {
        {0.0f, 0.0f},
        {kPi, 180.0f},
        {-kPi, 180.0f},
        {static_cast<float>(3.0 * std::numbers::pi / 2.0), -90.0f},
        {-kPi / 2.0f, -90.0f},
        {static_cast<float>(2.0 * std::numbers::pi), 0.0f},
        {-0.0000001f, 0.0f},  // lands exactly on 360, then wraps to 0
    };
    // Bit comparison also rejects a negative zero, which == would accept as equal to 0.
    for (const auto& [radians, degrees] : cases) {
        EXPECT_EQ(bitsOf(plugin::toWrappedDegrees(radians)), bitsOf(degrees)) << "radians " << radians;
    }
}

TEST(ToWrappedDegrees, ApproximateValuesFollowTheSinglePrecisionSteps) {
    // 4 radians is about 229.18312 degrees, above 180, so a turn is taken off to give -130.81688.
    // 3 radians is about 171.88734 and stays as it is.
    const std::vector<std::pair<float, float>> cases = {{4.0f, -130.81688f}, {3.0f, 171.88734f}};
    for (const auto& [radians, about] : cases) {
        const float result = plugin::toWrappedDegrees(radians);
        // The reference pins the exact rounding of every step, while the literal on the next check
        // is independent of it, so an error shared by both implementations would still show.
        EXPECT_EQ(bitsOf(result), bitsOf(referenceWrappedDegrees(radians))) << "radians " << radians;
        EXPECT_NEAR(result, about, 1e-4f);
    }
}

// The range matches the half-open interval of the wrap: -180 itself must not appear, but 180 may.
TEST(ToWrappedDegrees, StaysInRangeAndPassesNaN) {
    EXPECT_TRUE(std::isnan(plugin::toWrappedDegrees(std::numeric_limits<float>::quiet_NaN())));
    // Twenty radians is a little over three turns, so the sweep crosses the wrap point several
    // times in each direction. The accumulated rounding of the step does not matter, since only
    // the range is checked.
    for (float radians = -20.0f; radians <= 20.0f; radians += 0.01f) {
        const float degrees = plugin::toWrappedDegrees(radians);
        EXPECT_GT(degrees, -180.0f) << radians;
        EXPECT_LE(degrees, 180.0f) << radians;
    }
}

// Zero must become negative zero and a NaN must keep its payload, so the operation has to work on
// the sign bit. Subtracting from zero would give +0 for the first case.
TEST(Negated, FlipsOnlyTheSignBit) {
    EXPECT_EQ(bitsOf(plugin::negated(0.0f)), 0x80000000u);
    EXPECT_EQ(bitsOf(plugin::negated(floatOf(0x7FC12345u))), 0xFFC12345u);
    EXPECT_EQ(plugin::negated(-2.5f), 2.5f);
}

// A block whose every byte is 0xAB, to show what an operation does and does not write.
TelemetryBlock dirtyBlock() {
    TelemetryBlock block;
    std::memset(&block, 0xAB, sizeof block);
    return block;
}

// Bytes of block that differ from before, as offsets.
std::vector<std::size_t> changedOffsets(const TelemetryBlock& before, const TelemetryBlock& after) {
    // A byte rewritten with the value it already held is not reported, so the result depends on
    // the background chosen by the caller. Offsets come out in ascending order.
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < sizeof(TelemetryBlock); ++i) {
        if (at<unsigned char>(before, i) != at<unsigned char>(after, i)) changed.push_back(i);
    }
    return changed;
}

// Offsets of 4-byte fields, expanded to their bytes.
std::vector<std::size_t> bytesOfFields(std::initializer_list<std::size_t> fieldOffsets) {
    std::vector<std::size_t> bytes;
    for (std::size_t offset : fieldOffsets)
        for (std::size_t i = 0; i < 4; ++i) bytes.push_back(offset + i);
    // Sorted so that a plain vector comparison with the ascending offsets from changedOffsets
    // works, whatever order the fields are listed in. Offsets 8 and 12, for example, expand to 8
    // through 15.
    std::sort(bytes.begin(), bytes.end());
    return bytes;
}

// Both members are byte offsets: source into the host record, target into the telemetry block.
struct WordRoute {
    std::size_t source;
    std::size_t target;
};

// Fills each source word with a value unique to it and checks it arrived at its target only.
template <class Record, class Apply>
void expectWordRoutes(const std::vector<WordRoute>& routes, Apply apply) {
    auto record = zeroed<Record>();
    // The source offset sits in the low half of the value, so source 88 carries 0xC0DE0058. Two
    // swapped routes therefore fail, and the value found at the target tells which source word was
    // really copied.
    for (const auto& route : routes) put(record, route.source, 0xC0DE0000u + static_cast<std::uint32_t>(route.source));
    // Starting dirty means a target that was not written still reads 0xABABABAB and fails, rather
    // than passing on a leftover value.
    TelemetryBlock block = dirtyBlock();
    apply(block, record);
    for (const auto& route : routes) {
        EXPECT_EQ(at(block, route.target), 0xC0DE0000u + route.source)
            << "source +" << route.source << " target " << route.target;
    }
}

// These words are copied bit for bit, without conversion. Fields that are computed, such as flags,
// angles and lengths, have their own tests, and the next test checks which bytes each operation
// touches.
TEST(ApplyOperations, WordsGoToTheirOffsets) {
    expectWordRoutes<movn::BodyValues>({{16, 16}, {20, 20}, {24, 24}}, [](TelemetryBlock& b, const auto& r) {
        plugin::image::applyBodyValues(b, r);
    });
    expectWordRoutes<movn::TransmissionState>({{4, 52}}, [](TelemetryBlock& b, const auto& r) {
        plugin::image::applyTransmission(b, r);
    });
    // The controller words do not keep their order: source 84 lands at 48, while 88 lands at 8.
    expectWordRoutes<movn::VehicleControllerState>(
        {{84, 48}, {88, 8}, {92, 28}, {96, 12}},
        [](TelemetryBlock& b, const auto& r) { plugin::image::applyVehicleController(b, r); });
    expectWordRoutes<movn::MotorEngineState>(
        {{4, 36}, {12, 40}, {28, 192}, {32, 196}, {36, 200}, {40, 204}, {52, 208}, {56, 212}, {60, 216}, {64, 220}},
        [](TelemetryBlock& b, const auto& r) { plugin::image::applyMotorEngine(b, r); });
    // The first 13 words are contiguous, from source 0 to target 224 up to source 48 to target
    // 272. The remaining words are listed singly because byte flags lie between them in the
    // record.
    std::vector<WordRoute> dashA;
    for (std::size_t k = 0; k < 13; ++k) dashA.push_back({4 * k, 224 + 4 * k});
    for (auto route : std::vector<WordRoute>{{56, 288}, {60, 292}, {64, 296}, {68, 300}, {80, 328}, {84, 332}})
        dashA.push_back(route);
    expectWordRoutes<movn::DashboardRecordA>(dashA, [](TelemetryBlock& b, const auto& r) {
        plugin::image::applyDashboardA(b, r);
    });
    expectWordRoutes<movn::DashboardRecordB>({{4, 120}, {12, 132}, {20, 152}}, [](TelemetryBlock& b, const auto& r) {
        plugin::image::applyDashboardB(b, r);
    });
    expectWordRoutes<movn::DashboardRecordC>({{8, 176}, {12, 180}, {16, 184}, {20, 188}},
                                             [](TelemetryBlock& b, const auto& r) {
                                                 plugin::image::applyDashboardC(b, r);
                                             });
}

TEST(ApplyOperations, EachWritesOnlyItsOwnFields) {
    // Host records with every byte set, so every read field is non-zero.
    auto fill = [](auto record) {
        // With this fill the engine state is 0x11111111, which selects no flag. All three flags
        // are then written as 0, which still differs from both backgrounds below, so their offsets
        // show up.
        std::memset(&record, 0x11, sizeof record);
        return record;
    };
    // The type-erased apply lets operations on different record types share one table.
    struct Case {
        const char* name;
        std::function<void(TelemetryBlock&)> apply;
        std::vector<std::size_t> expected;
    };
    const std::vector<Case> cases = {
        {"BodyState", [&](TelemetryBlock& b) { plugin::image::applyBodyState(b, fill(movn::BodyState{})); },
         bytesOfFields({32, 64, 68, 72, 76, 80, 84, 88})},
        {"BodyValues", [&](TelemetryBlock& b) { plugin::image::applyBodyValues(b, fill(movn::BodyValues{})); },
         bytesOfFields({16, 20, 24})},
        {"MotorEngine", [&](TelemetryBlock& b) { plugin::image::applyMotorEngine(b, fill(movn::MotorEngineState{})); },
         bytesOfFields({36, 40, 92, 96, 100, 192, 196, 200, 204, 208, 212, 216, 220})},
        {"Transmission",
         [&](TelemetryBlock& b) { plugin::image::applyTransmission(b, fill(movn::TransmissionState{})); },
         bytesOfFields({52})},
        {"VehicleController",
         [&](TelemetryBlock& b) { plugin::image::applyVehicleController(b, fill(movn::VehicleControllerState{})); },
         bytesOfFields({8, 12, 28, 48})},
        {"DashboardB", [&](TelemetryBlock& b) { plugin::image::applyDashboardB(b, fill(movn::DashboardRecordB{})); },
         bytesOfFields({108, 112, 116, 120, 124, 128, 132, 136, 140, 144, 148, 152})},
        {"DashboardC", [&](TelemetryBlock& b) { plugin::image::applyDashboardC(b, fill(movn::DashboardRecordC{})); },
         bytesOfFields({156, 160, 164, 168, 172, 176, 180, 184, 188})},
    };
    // A written byte can equal one background by chance, never both.
    auto writtenBytes = [](const std::function<void(TelemetryBlock&)>& apply) {
        std::vector<std::size_t> written;
        TelemetryBlock first, second;
        std::memset(&first, 0xAB, sizeof first);
        std::memset(&second, 0x54, sizeof second);
        // Snapshots are taken before applying because the comparison needs each block's own
        // earlier contents.
        const TelemetryBlock firstBefore = first, secondBefore = second;
        apply(first);
        apply(second);
        const auto a = changedOffsets(firstBefore, first);
        const auto b = changedOffsets(secondBefore, second);
        // A byte counts as written if it changed on either background. set_union needs sorted
        // inputs and gives a sorted result, which holds because changedOffsets walks upwards.
        std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(written));
        return written;
    };
    // Whole-list equality fails both for a field that was missed and for a stray write outside the
    // expected ones.
    for (const auto& c : cases) EXPECT_EQ(writtenBytes(c.apply), c.expected) << c.name;
    // Dashboard A covers 224 to 335 completely.
    std::vector<std::size_t> dashA;
    // The 112 bytes are 28 four-byte fields: 13 contiguous words, 6 single words and 9 flags
    // widened from one byte each.
    for (std::size_t i = 224; i < 336; ++i) dashA.push_back(i);
    EXPECT_EQ(writtenBytes([&](TelemetryBlock& b) { plugin::image::applyDashboardA(b, fill(movn::DashboardRecordA{})); }),
              dashA);
}

// Negation has to follow wrapping. Pi wraps to 180 and is then negated to -180, a value the wrap
// itself cannot return; negating first would wrap -pi back to +180. The third angle goes from
// -pi/2 to -90 to 90.
TEST(ApplyBodyState, AnglesAreWrappedAndNegatedAsTabled) {
    auto state = zeroed<movn::BodyState>();
    put(state, 12, kPi);
    put(state, 16, kPi);
    put(state, 20, -kPi / 2.0f);
    TelemetryBlock block = dirtyBlock();
    plugin::image::applyBodyState(block, state);
    EXPECT_EQ(bitsOf(at<float>(block, 64)), bitsOf(-180.0f));
    EXPECT_EQ(bitsOf(at<float>(block, 72)), bitsOf(180.0f));
    EXPECT_EQ(bitsOf(at<float>(block, 68)), bitsOf(90.0f));
}

// The vector 3, 4, 0 has length 5. The words at 48, 60 and 64 arrive with only their sign bit
// flipped, and the one at 68 arrives untouched.
TEST(ApplyBodyState, VectorLengthAndNegatedValues) {
    auto state = zeroed<movn::BodyState>();
    put(state, 24, 3.0f);
    put(state, 28, 4.0f);
    put(state, 32, 0.0f);
    put(state, 48, 1.5f);
    put(state, 60, 0.0f);
    // Arithmetic on a signalling NaN may set its quiet bit, giving 0x7FE00001 here. The expected
    // 0xFFA00001 therefore requires a pure sign flip.
    put(state, 64, floatOf(0x7FA00001u));  // a signalling NaN keeps its payload
    put(state, 68, 0xDEADBEEFu);
    TelemetryBlock block = dirtyBlock();
    plugin::image::applyBodyState(block, state);
    EXPECT_EQ(at<float>(block, 32), 5.0f);
    EXPECT_EQ(bitsOf(at<float>(block, 76)), bitsOf(-1.5f));
    EXPECT_EQ(at(block, 80), 0x80000000u);
    EXPECT_EQ(at(block, 84), 0xFFA00001u);
    EXPECT_EQ(at(block, 88), 0xDEADBEEFu);
}

// Float addition is not associative, so the order of the three squares is part of the result.
// Regrouping the sum changes the last bit even though it is algebraically the same.
TEST(ApplyBodyState, VectorLengthSumsYThenXThenZ) {
    // Picked so that other summation orders round differently (they give 0x41a0a0ae).
    auto state = zeroed<movn::BodyState>();
    put(state, 24, -0x1.11e3ap+3f);
    put(state, 28, 0x1.779d7p+3f);
    put(state, 32, -0x1.bb877p+3f);
    TelemetryBlock block = dirtyBlock();
    plugin::image::applyBodyState(block, state);
    EXPECT_EQ(at(block, 32), 0x41a0a0afu);
}

// State 0 sets the flag at 100, state 1 the one at 96 and state 2 the one at 92. Other values,
// negative ones included, clear all three, and the dirty block proves that the zeros are really
// written.
TEST(ApplyMotorEngine, StateSelectsOneFlag) {
    struct Case {
        std::int32_t state;
        std::int32_t flag92, flag96, flag100;
    };
    for (const Case c : {Case{0, 0, 0, 1}, Case{1, 0, 1, 0}, Case{2, 1, 0, 0}, Case{3, 0, 0, 0}, Case{-1, 0, 0, 0}}) {
        auto engine = zeroed<movn::MotorEngineState>();
        put(engine, 0, c.state);
        TelemetryBlock block = dirtyBlock();
        plugin::image::applyMotorEngine(block, engine);
        EXPECT_EQ(at<std::int32_t>(block, 92), c.flag92) << "state " << c.state;
        EXPECT_EQ(at<std::int32_t>(block, 96), c.flag96) << "state " << c.state;
        EXPECT_EQ(at<std::int32_t>(block, 100), c.flag100) << "state " << c.state;
    }
}

TEST(ApplyDashboard, EveryNonZeroByteIsFlagOne) {
    // The source is a single byte in the record, the target a 32-bit integer in the block.
    struct FlagRoute {
        std::size_t source;
        std::size_t target;
    };
    const std::vector<FlagRoute> routesA = {{52, 276}, {53, 280}, {54, 284}, {72, 304}, {73, 308},
                                            {74, 312}, {75, 316}, {76, 320}, {77, 324}};
    const std::vector<FlagRoute> routesB = {{0, 108}, {1, 112}, {2, 116}, {8, 124}, {9, 128},
                                            {16, 136}, {17, 140}, {18, 144}, {19, 148}};
    const std::vector<FlagRoute> routesC = {{1, 156}, {2, 160}, {3, 164}, {4, 168}, {5, 172}};
    // Alternating true values (0x80, 2, 255) and false, so each flag is tested on its own byte.
    const unsigned char trueBytes[] = {0x80, 2, 255};
    auto check = [&](auto record, const std::vector<FlagRoute>& routes, auto apply, const char* name) {
        for (std::size_t i = 0; i < routes.size(); ++i) {
            // Indices 0, 2, 4, 6, 8 get 0x80, 2, 255, 0x80, 2 and odd ones get 0. These values
            // defeat a raw copy, a test for exactly 1 and a test of the low bit alone. Since
            // neighbours differ, reading the adjacent listed byte also fails.
            put(record, routes[i].source, static_cast<unsigned char>(i % 2 == 0 ? trueBytes[i / 2 % 3] : 0));
        }
        TelemetryBlock block = dirtyBlock();
        apply(block, record);
        for (std::size_t i = 0; i < routes.size(); ++i) {
            EXPECT_EQ(at<std::int32_t>(block, routes[i].target), i % 2 == 0 ? 1 : 0)
                << name << " byte +" << routes[i].source;
        }
    };
    check(zeroed<movn::DashboardRecordA>(), routesA,
          [](TelemetryBlock& b, const movn::DashboardRecordA& r) { plugin::image::applyDashboardA(b, r); }, "A");
    check(zeroed<movn::DashboardRecordB>(), routesB,
          [](TelemetryBlock& b, const movn::DashboardRecordB& r) { plugin::image::applyDashboardB(b, r); }, "B");
    check(zeroed<movn::DashboardRecordC>(), routesC,
          [](TelemetryBlock& b, const movn::DashboardRecordC& r) { plugin::image::applyDashboardC(b, r); }, "C");
}

// Record C's flags start at byte 1, so an off-by-one in the source offsets would carry this 1 into
// the flag at 156.
TEST(ApplyDashboard, RecordCByteZeroIsNotRead) {
    auto record = zeroed<movn::DashboardRecordC>();
    put(record, 0, static_cast<unsigned char>(1));
    TelemetryBlock block = dirtyBlock();
    plugin::image::applyDashboardC(block, record);
    for (std::size_t offset = 156; offset <= 172; offset += 4) EXPECT_EQ(at(block, offset), 0u) << offset;
}

// Bundles the three records that applyWheelHub takes, with a distinct value in each word it
// copies. The pair 3 and 4 makes the planar length 5. The members are public so that tests can
// overwrite single fields afterwards.
struct WheelRecords {
    movn::WheelHubPlacement placement = zeroed<movn::WheelHubPlacement>();
    movn::WheelHubRecordA recordA = zeroed<movn::WheelHubRecordA>();
    movn::WheelHubRecordB recordB = zeroed<movn::WheelHubRecordB>();

    WheelRecords(std::int32_t side28, std::int32_t axle20) {
        put(placement, 28, side28);
        put(placement, 20, axle20);
        // The words at 1340 to 1356 hold 0xA0 to 0xA4 and are expected at slot offsets 4 to 20.
        for (std::size_t k = 0; k < 5; ++k) put(recordA, 1340 + 4 * k, 0xA0 + static_cast<std::uint32_t>(k));
        put(recordB, 336, 0xB336u);
        put(recordB, 356, 0xB356u);
        put(recordB, 436, 0xB436u);
        put(recordB, 428, 3.0f);
        put(recordB, 432, 4.0f);
    }
};

// The slot is side + 2 * axle, so side 1 on axle 0 is slot 1 and side 0 on axle 1 is slot 2.
TEST(ApplyWheelHub, PlacementSelectsTheSlot) {
    struct Case {
        std::int32_t side28, axle20;
        std::size_t slot;
    };
    for (const Case c : {Case{0, 0, 0}, Case{1, 0, 1}, Case{0, 1, 2}, Case{1, 1, 3}}) {
        const WheelRecords records(c.side28, c.axle20);
        TelemetryBlock block;
        std::memset(&block, 0, sizeof block);
        const TelemetryBlock before = block;
        plugin::image::applyWheelHub(block, records.placement, records.recordA, records.recordB);
        const std::size_t base = plugin::WheelSlotOffset(c.slot);
        EXPECT_EQ(at<std::int32_t>(block, base), static_cast<std::int32_t>(c.slot));
        for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(at(block, base + 4 + 4 * k), 0xA0 + k);
        EXPECT_EQ(at(block, base + 24), 0xB336u);
        EXPECT_EQ(at(block, base + 28), 0xB356u);
        EXPECT_EQ(at(block, base + 32), 0xB436u);
        EXPECT_EQ(at<float>(block, base + 36), 5.0f);
        // The used part of a slot is 40 bytes: the slot index, five words from record A, three
        // from record B and the length. No change may fall outside it, which also protects the
        // other slots.
        for (std::size_t offset : changedOffsets(before, block)) {
            EXPECT_GE(offset, base);
            EXPECT_LT(offset, base + 40);
        }
    }
}

// Side and axle must each be checked on their own. A check of the combined index alone would
// accept (2, 0) as slot 2 and (-1, 1) as slot 1.
TEST(ApplyWheelHub, InvalidPlacementWritesNothing) {
    for (const auto& [side, axle] : std::vector<std::pair<std::int32_t, std::int32_t>>{{2, 0}, {0, -1}, {-1, 1}, {1, 2}}) {
        const WheelRecords records(side, axle);
        TelemetryBlock block = dirtyBlock();
        const TelemetryBlock before = block;
        plugin::image::applyWheelHub(block, records.placement, records.recordA, records.recordB);
        EXPECT_TRUE(changedOffsets(before, block).empty()) << side << ", " << axle;
    }
}

// Each square must be rounded to float before the addition. If the compiler is allowed to contract
// the expression, one square stays exact and the result moves by one unit in the last place.
TEST(ApplyWheelHub, PlanarLengthSumsBThenAWithoutContraction) {
    // A fused multiply-add here would give 0x42d3f8eb.
    WheelRecords records(0, 0);
    put(records.recordB, 428, -0x1.4bf6f2p+6f);
    put(records.recordB, 432, 0x1.07aec4p+6f);
    TelemetryBlock block = dirtyBlock();
    plugin::image::applyWheelHub(block, records.placement, records.recordA, records.recordB);
    EXPECT_EQ(at(block, plugin::WheelSlotOffset(0) + 36), 0x42d3f8eau);
}

// The digits of each marker repeat the decimal offset it is stored at, so a wrong word in the
// block shows where it came from. The word at 4588 is the variant.
movn::VehicleSetup setupWith(std::int32_t variant) {
    auto setup = zeroed<movn::VehicleSetup>();
    put(setup, 48, 0x5E70048u);
    put(setup, 4588, variant);
    put(setup, 4604, 0x5E74604u);
    put(setup, 5156, 0x5E75156u);
    return setup;
}

TEST(Initialise, VariantTwoSelectsTheVariantSources) {
    struct Case {
        std::int32_t variant;
        std::int32_t flag;
        std::uint32_t word56, word60;
    };
    // Only variant 2 is special: it sets the flag at 104, leaves word 56 zero and takes word 60
    // from 5156 instead of 4604. Variants 1 and 3 guard against a test for non-zero or for at
    // least 2.
    for (const Case c : {Case{0, 0, 0x5E70048u, 0x5E74604u}, Case{1, 0, 0x5E70048u, 0x5E74604u},
                         Case{3, 0, 0x5E70048u, 0x5E74604u}, Case{2, 1, 0, 0x5E75156u}}) {
        TelemetryBlock block = dirtyBlock();
        plugin::image::initialise(block, setupWith(c.variant));
        EXPECT_EQ(at<std::int32_t>(block, 104), c.flag) << c.variant;
        EXPECT_EQ(at(block, 56), c.word56) << c.variant;
        EXPECT_EQ(at(block, 60), c.word60) << c.variant;
        // This word is the active mark: it is 1 after initialise and returns to 0 through
        // markInactive.
        EXPECT_EQ(at(block, 4), 1u);
        // Everything else zero, including what was there before.
        for (std::size_t offset = 0; offset < sizeof block; offset += 4) {
            // The skipped offsets are the ones checked above. The update count at 0 is not
            // skipped, so initialising also restarts the count.
            if (offset == 4 || offset == 56 || offset == 60 || offset == 104) continue;
            EXPECT_EQ(at(block, offset), 0u) << "offset " << offset;
        }
    }
}

// applyTelemetryCommon is given no setup, only the block, so its choice rests on what initialise
// did before it. Initialise must therefore run first for the current vehicle.
TEST(ApplyTelemetryCommon, WrittenOnlyWithoutVariant) {
    auto common = zeroed<movn::TelemetryCommon>();
    put(common, 4, 0xC044u);
    TelemetryBlock block;
    plugin::image::initialise(block, setupWith(0));
    plugin::image::applyTelemetryCommon(block, common);
    EXPECT_EQ(at(block, 44), 0xC044u);
    // Initialising again clears the 0xC044 left at 44, so the zero expected below means that the
    // second apply wrote nothing.
    plugin::image::initialise(block, setupWith(2));
    plugin::image::applyTelemetryCommon(block, common);
    EXPECT_EQ(at(block, 44), 0u);
}

// Selector 7 takes the second pair and selector 0 the first. The pair not selected is passed as
// null, so touching it would crash the test; callers may leave it unset.
TEST(ApplyTelemetry, SelectorPicksThePairAndOnlyDereferencesIt) {
    auto common = zeroed<movn::TelemetryCommon>();
    auto values1 = zeroed<movn::BodyValues>();
    auto values2 = zeroed<movn::BodyValues>();
    auto state1 = zeroed<movn::BodyState>();
    auto state2 = zeroed<movn::BodyState>();
    put(common, 4, 0x44u);
    put(values1, 16, 0x5u);
    put(values2, 16, 0x12u);
    put(state1, 68, 0x7u);
    put(state2, 68, 0x14u);
    TelemetryBlock block;
    plugin::image::initialise(block, setupWith(0));

    plugin::image::applyTelemetry(block, 7, common, nullptr, nullptr, &values2, &state2);
    EXPECT_EQ(at(block, 16), 0x12u);
    EXPECT_EQ(at(block, 88), 0x14u);
    EXPECT_EQ(at(block, 44), 0x44u);

    // A new common value shows that the second call applies the common record again, rather than
    // the block still holding 0x44 from the first.
    put(common, 4, 0x45u);
    plugin::image::applyTelemetry(block, 0, common, &values1, &state1, nullptr, nullptr);
    EXPECT_EQ(at(block, 16), 0x5u);
    EXPECT_EQ(at(block, 88), 0x7u);
    EXPECT_EQ(at(block, 44), 0x45u);
}

TEST(Publish, CountsWrapsAndCopiesTheWholeImage) {
    TelemetryBlock block;
    plugin::image::initialise(block, setupWith(0));
    unsigned char view[plugin::kTelemetryBlockSize];
    // The filler makes any byte that publish fails to copy show up in the memcmp.
    std::memset(view, 0xEE, sizeof view);

    plugin::image::publish(block, nullptr);  // no view: still counts
    EXPECT_EQ(block.updateCount, 1u);

    // The count is unsigned and wraps from its maximum to 0, so a reader should look for a change
    // and not for a larger number.
    block.updateCount = 0xFFFFFFFFu;
    plugin::image::publish(block, view);
    EXPECT_EQ(block.updateCount, 0u);
    // The view matches the block including the new count, so the increment has to happen before
    // the copy.
    EXPECT_EQ(std::memcmp(view, &block, sizeof view), 0);

    // This changes only the block. The view shows the inactive state once publish has run again,
    // which also moves the count from 0 to 1.
    plugin::image::markInactive(block);
    plugin::image::publish(block, view);
    EXPECT_EQ(at(view, 0), 1u);
    EXPECT_EQ(at(view, 4), 0u);
}

// All-ones records give NaN floats, -1 integers and true flags, the inputs most likely to spill
// over. Variant -1 counts as no variant, so the common record is written too.
TEST(ReservedBytes, StayZeroWhateverTheRecordsHold) {
    auto ones = [](auto record) {
        std::memset(&record, 0xFF, sizeof record);
        return record;
    };
    TelemetryBlock block;
    plugin::image::initialise(block, ones(movn::VehicleSetup{}));
    plugin::image::applyBodyState(block, ones(movn::BodyState{}));
    plugin::image::applyBodyValues(block, ones(movn::BodyValues{}));
    plugin::image::applyTelemetryCommon(block, ones(movn::TelemetryCommon{}));
    plugin::image::applyMotorEngine(block, ones(movn::MotorEngineState{}));
    plugin::image::applyTransmission(block, ones(movn::TransmissionState{}));
    plugin::image::applyVehicleController(block, ones(movn::VehicleControllerState{}));
    plugin::image::applyDashboardA(block, ones(movn::DashboardRecordA{}));
    plugin::image::applyDashboardB(block, ones(movn::DashboardRecordB{}));
    plugin::image::applyDashboardC(block, ones(movn::DashboardRecordC{}));
    for (std::int32_t side : {0, 1}) {
        for (std::int32_t axle : {0, 1}) {
            WheelRecords records(side, axle);
            // Only records A and B are overwritten. An all-ones placement would read as side -1
            // and axle -1 and be rejected, leaving the slot unwritten.
            std::memset(&records.recordA, 0xFF, sizeof records.recordA);
            std::memset(&records.recordB, 0xFF, sizeof records.recordB);
            plugin::image::applyWheelHub(block, records.placement, records.recordA, records.recordB);
        }
    }
    // These bytes follow the last dashboard A field, which ends at 335.
    for (std::size_t offset = 336; offset < 452; ++offset) EXPECT_EQ(at<unsigned char>(block, offset), 0) << offset;
    for (std::size_t slot = 0; slot < 4; ++slot) {
        EXPECT_EQ(at<std::int32_t>(block, plugin::WheelSlotOffset(slot)), static_cast<std::int32_t>(slot));
        // Each slot uses its first 40 bytes, and the 100 bytes after them must stay zero.
        for (std::size_t i = 40; i < 140; ++i)
            EXPECT_EQ(at<unsigned char>(block, plugin::WheelSlotOffset(slot) + i), 0) << slot << "+" << i;
    }
}

}  // namespace
