#pragma once
// What the dashboard reads in the plug-in's section after the host's calls, checked once for both
// ways the tests reach the plug-in: its DLL loaded through its exports (tests/host, under Wine)
// and its object in the test's own process (tests/plugin, natively and under Wine). Each test
// program instantiates the suite with its Reach:
//
//   struct Reach {
//       void setUp();                       // before each test; may fail it with ASSERT_...
//       host::Interfaces start();           // a started plug-in (a new one for each test)
//       bool holdSection();                 // open the section by name, as the dashboard does
//       void releaseSection();
//       bool sectionExists() const;         // some one holds the section
//       publishertest::Block read() const;  // the held section's words
//       std::vector<publishertest::LogLine> logs() const;  // every line logged so far
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, PublisherBehaviours, Reach);

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "plugin/sdk/movn/Records.h"
#include "standins/host/win/HostCalls.h"

namespace publishertest {

// In bytes, as are the offsets used throughout: 1012 / 4 gives 253 words, the last one at offset
// 1008.
inline constexpr std::uint32_t kBlockSize = 1012;
using Block = std::array<std::uint32_t, kBlockSize / 4>;
// One frame's records as the host hands them over, all zero to begin with.
using Frame = host::CallRecords;

struct LogLine {
    std::int32_t level = 0;
    std::u16string text;
};

// The offset must be a multiple of four below kBlockSize. Offset 104 reads word 26; 106 would
// silently read the same word, and nothing checks the upper end.
[[nodiscard]] inline std::uint32_t at(const Block& block, std::uint32_t offset) { return block[offset / 4]; }
[[nodiscard]] inline float asFloat(std::uint32_t bits) noexcept { return std::bit_cast<float>(bits); }

// Writes value at a byte offset of a host record, the way the host lays its records out.
template <class Record, class T>
void put(Record& record, std::size_t offset, T value) {
    // The bytes are copied straight into the record, which is defined only for trivially copyable
    // types. T alone decides how many bytes are written, so callers spell it out: std::uint8_t{1}
    // touches one byte, a plain 1 would overwrite four. Offset plus size must stay inside the
    // record.
    static_assert(std::is_trivially_copyable_v<Record> && std::is_trivially_copyable_v<T>);
    std::memcpy(reinterpret_cast<unsigned char*>(&record) + offset, &value, sizeof value);
}

// Each w parameter is named after the byte offset it is written to; the variant goes to 4588. In
// the block, variant 2 shows w5156 at 60 and leaves 56 zero, while 0, 1 and 3 show w48 at 56 and
// w4604 at 60.
inline movn::VehicleSetup setup(std::int32_t variant, std::uint32_t w48, std::uint32_t w4604, std::uint32_t w5156) {
    movn::VehicleSetup s{};
    put(s, 4588, variant);
    put(s, 48, w48);
    put(s, 4604, w4604);
    put(s, 5156, w5156);
    return s;
}

// Every word except the listed offsets is zero.
inline void expectZeroExcept(const Block& block, std::initializer_list<std::uint32_t> offsets) {
    // Listed offsets are skipped, not required to be non-zero, so the caller checks their values
    // itself. An entry that is not a multiple of four matches no word and excuses nothing.
    for (std::uint32_t offset = 0; offset < kBlockSize; offset += 4) {
        if (std::find(offsets.begin(), offsets.end(), offset) != offsets.end()) continue;
        EXPECT_EQ(at(block, offset), 0u) << "offset " << offset;
    }
}

// A telemetry call with zero body values writes IEEE-negated zeros here.
inline constexpr std::uint32_t kNegatedFloats[] = {64, 68, 76, 80, 84};
inline void expectNegatedZeros(const Block& block) {
    // Compared as bits because -0.0f == 0.0f holds for floats: a comparison of values would not
    // notice a lost negation.
    for (std::uint32_t offset : kNegatedFloats) EXPECT_EQ(at(block, offset), 0x80000000u) << "offset " << offset;
}

// A frame with every callback's fields but the telemetry's set, for the offsets they go to.
inline Frame fullFrame() {
    // Most values spell their source, a letter or digit for the record and then the decimal
    // offset: 0xE12 is engine offset 12. In the loops the index is added to the value while the
    // offset moves by four, so engine offset 32 holds 0xE29. A word that lands in the wrong place
    // thus shows where it came from.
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

// Takes the frame by value, so a test can send one frame several times with different skip words
// and selectors without the calls affecting each other.
inline Frame withCallWords(Frame frame, movn::SkipWord skip, std::int32_t selector) {
    frame.skip = skip;
    frame.selector = selector;
    return frame;
}

inline void callTelemetry(const host::Interfaces& plugin, const Frame& frame, movn::SkipWord skip = 0,
                          std::int32_t selector = 0) {
    host::callTelemetry(*plugin.telemetry, withCallWords(frame, skip, selector), nullptr);
}

// All six data callbacks, one after the other, OnTelemetry last.
inline void callAllData(const host::Interfaces& plugin, const Frame& frame, movn::SkipWord skip = 0,
                        std::int32_t selector = 0) {
    const Frame records = withCallWords(frame, skip, selector);
    host::callEngine(*plugin.engine, records, nullptr);
    host::callTransmission(*plugin.transmission, records, nullptr);
    host::callController(*plugin.controller, records, nullptr);
    host::callDashboard(*plugin.dashboard, records, nullptr);
    host::callWheelHub(*plugin.wheelHub, records, nullptr);
    host::callTelemetry(*plugin.telemetry, records, nullptr);
}

// Compared with whole logged lines, so the closing full stop, which only kInitialised has,
// matters.
inline constexpr char16_t kSpawned[] = u"[HVIntegration] New vehicle setup spawned";
inline constexpr char16_t kInitialised[] = u"[HVIntegration] Initialised.";
inline constexpr char16_t kDespawned[] = u"[HVIntegration] Vehicle setup despawned";

// The test framework builds a new fixture, and with it a default-constructed Reach, for each test,
// so held sections and collected log lines belong to one test. The base class depends on Reach,
// which is why the test bodies reach its members through this->.
template <class Reach>
class PublisherBehaviours : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(reach.setUp()); }

    // Start, then spawn a setup; the test holds the section from then on.
    host::Interfaces startAndSpawn(const movn::VehicleSetup& vehicle) {
        const host::Interfaces running = reach.start();
        // ASSERT_ macros work only in functions that return void; this one returns the interfaces,
        // so it records the failure and leaves early by hand.
        EXPECT_NE(running.spawn, nullptr);
        if (running.spawn == nullptr) return running;
        running.spawn->OnSpawn(&vehicle);
        EXPECT_TRUE(reach.holdSection()) << "no section after OnSpawn";
        return running;
    }

    [[nodiscard]] std::vector<std::u16string> texts() const {
        std::vector<std::u16string> result;
        for (const LogLine& line : reach.logs()) result.push_back(line.text);
        return result;
    }

    Reach reach;
};

TYPED_TEST_SUITE_P(PublisherBehaviours);

TYPED_TEST_P(PublisherBehaviours, AfterSpawnOnlyTheSetupFieldsAreSetWithCountZero) {
    struct Case {
        std::int32_t variant;
        std::uint32_t flag, at56, at60;
    };
    // Only variant 2 sets the flag at 104 and takes its word from 5156; 3 is there to show that
    // the rule is equality with 2, not "2 or more".
    const Case cases[] = {
        {0, 0, 0x48, 0x4604},
        {1, 0, 0x48, 0x4604},
        {3, 0, 0x48, 0x4604},
        {2, 1, 0, 0x5156},
    };
    const host::Interfaces running = this->reach.start();
    ASSERT_NE(running.spawn, nullptr);
    bool first = true;
    for (const Case& c : cases) {
        const movn::VehicleSetup s = setup(c.variant, 0x48, 0x4604, 0x5156);
        running.spawn->OnSpawn(&s);
        ASSERT_TRUE(this->reach.holdSection());
        // logs() returns every line so far, so the exact two-line list holds only in the first
        // round; later rounds would also see the earlier spawns and despawns.
        if (first) {
            EXPECT_EQ(this->texts(), (std::vector<std::u16string>{kSpawned, kInitialised}));
            for (const LogLine& line : this->reach.logs()) EXPECT_EQ(line.level, 2);
            first = false;
        }
        const Block block = this->reach.read();
        EXPECT_EQ(at(block, 0), 0u) << "variant " << c.variant;
        EXPECT_EQ(at(block, 4), 1u) << "variant " << c.variant;
        EXPECT_EQ(at(block, 104), c.flag) << "variant " << c.variant;
        EXPECT_EQ(at(block, 56), c.at56) << "variant " << c.variant;
        EXPECT_EQ(at(block, 60), c.at60) << "variant " << c.variant;
        expectZeroExcept(block, {0, 4, 56, 60, 104});
        running.spawn->OnDespawn();
        // The test's own hold would keep the section alive, so it has to go before the check can
        // tell whether the plug-in let go as well. The next round then starts with a new section
        // and count 0.
        this->reach.releaseSection();
        ASSERT_FALSE(this->reach.sectionExists()) << "despawn closes the section";
    }
}

TYPED_TEST_P(PublisherBehaviours, VariantSetupKeepsTheCommonWordOut) {
    const host::Interfaces running = this->startAndSpawn(setup(2, 0x48, 0x4604, 0x5156));
    Frame frame;
    // The same common word does reach offset 44 under variant 0, as the next test shows; here the
    // zero at 44 is therefore the variant's doing.
    put(frame.common, 4, 0x44u);
    callTelemetry(running, frame);
    const Block block = this->reach.read();
    EXPECT_EQ(at(block, 104), 1u);
    EXPECT_EQ(at(block, 44), 0u);
    EXPECT_EQ(at(block, 56), 0u);
    EXPECT_EQ(at(block, 60), 0x5156u);
}

TYPED_TEST_P(PublisherBehaviours, BodySelectorPicksTheSecondPairAndTheCommonRecordAlways) {
    const host::Interfaces running = this->startAndSpawn(setup(0, 0, 0, 0));
    Frame frame;
    // The words at 24 and 28 are chosen so that their combined length is exact in floating point:
    // 3 and 4 give 5 in the first pair, 6 and 8 give 10 in the second. Offset 32 thus tells which
    // pair was used without any tolerance.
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
    Block block = this->reach.read();
    EXPECT_EQ(asFloat(at(block, 32)), 10.0f);
    EXPECT_EQ(at(block, 88), 0x2222u);
    EXPECT_EQ(at(block, 16), 0x25u);
    EXPECT_EQ(at(block, 44), 0x44u);

    // Changed between the calls so that 0x45 at offset 44 proves the common record was read again
    // with selector 0, not left over from the call with selector 7.
    put(frame.common, 4, 0x45u);
    callTelemetry(running, frame, 0, 0);
    block = this->reach.read();
    EXPECT_EQ(asFloat(at(block, 32)), 5.0f);
    EXPECT_EQ(at(block, 88), 0x1111u);
    EXPECT_EQ(at(block, 16), 0x15u);
    EXPECT_EQ(at(block, 44), 0x45u);
}

TYPED_TEST_P(PublisherBehaviours, DespawnPublishesTwiceInactiveKeepsTheImageAndThenIgnoresCallbacks) {
    const host::Interfaces running = this->startAndSpawn(setup(0, 0x48, 0, 0));
    Frame frame;
    put(frame.state1, 68, 0x88u);
    callTelemetry(running, frame);
    callTelemetry(running, frame);
    running.spawn->OnDespawn();
    const Block block = this->reach.read();
    // Two telemetry calls bring the count to 2 and the despawn adds two more. The section can
    // still be read because the test holds it.
    EXPECT_EQ(at(block, 0), 4u);
    EXPECT_EQ(at(block, 4), 0u);
    EXPECT_EQ(at(block, 56), 0x48u);
    EXPECT_EQ(at(block, 88), 0x88u);

    callAllData(running, fullFrame());
    // A second despawn publishes nothing but still logs its line, which makes four lines in all
    // with the two from the spawn.
    running.spawn->OnDespawn();
    EXPECT_EQ(this->reach.read(), block) << "after despawn the callbacks have nothing to write";
    const auto texts = this->texts();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[2], kDespawned);
    EXPECT_EQ(texts[3], kDespawned);
}

TYPED_TEST_P(PublisherBehaviours, ReplacingSpawnShowsTheOldInactiveImageUntilTheNextTelemetry) {
    const host::Interfaces running = this->startAndSpawn(setup(0, 0xA1, 0xA2, 0));
    Frame frame;
    put(frame.state1, 68, 0x88u);
    for (int i = 0; i < 5; ++i) callTelemetry(running, frame);

    const movn::VehicleSetup second = setup(2, 0xB1, 0xB2, 0xB3);
    running.spawn->OnSpawn(&second);
    Block block = this->reach.read();
    // Five telemetry calls and a single publication for the replaced setup: 5 + 1 = 6, where an
    // explicit despawn would have added two. The second spawn's own words, such as 0xB3, are not
    // visible yet.
    EXPECT_EQ(at(block, 0), 6u) << "the old mapping's destructor published last";
    EXPECT_EQ(at(block, 4), 0u);
    EXPECT_EQ(at(block, 56), 0xA1u);
    EXPECT_EQ(at(block, 60), 0xA2u);
    EXPECT_EQ(at(block, 88), 0x88u);
    // Replacing a setup logs no despawn line.
    EXPECT_EQ(this->texts(), (std::vector<std::u16string>{kSpawned, kInitialised, kSpawned, kInitialised}));

    // An all-zero frame, so any word of the old image that survived, such as 0x88 at offset 88,
    // would show. The count starts again with the new image and is 1 after this call.
    callTelemetry(running, Frame{});
    block = this->reach.read();
    EXPECT_EQ(at(block, 0), 1u);
    EXPECT_EQ(at(block, 4), 1u);
    EXPECT_EQ(at(block, 104), 1u);
    EXPECT_EQ(at(block, 56), 0u);
    EXPECT_EQ(at(block, 60), 0xB3u);
    expectNegatedZeros(block);
    expectZeroExcept(block, {0, 4, 60, 104, 64, 68, 76, 80, 84});  // the new image starts from zero
}

TYPED_TEST_P(PublisherBehaviours, DataCallbacksWithoutASpawnedSetupChangeNothing) {
    // Started without startAndSpawn, because the first half needs the state before any spawn.
    const host::Interfaces running = this->reach.start();
    Frame frame = fullFrame();
    put(frame.state1, 68, 0x88u);
    callAllData(running, frame);
    EXPECT_FALSE(this->reach.sectionExists()) << "no section before the first spawn";
    running.spawn->OnDespawn();  // idle despawn: its line only
    EXPECT_EQ(this->texts(), std::vector<std::u16string>{kDespawned});

    const movn::VehicleSetup s = setup(0, 0x48, 0, 0);
    running.spawn->OnSpawn(&s);
    ASSERT_TRUE(this->reach.holdSection());
    callTelemetry(running, Frame{});
    running.spawn->OnDespawn();
    const Block before = this->reach.read();
    // One telemetry call plus the two publications of the despawn.
    ASSERT_EQ(at(before, 0), 3u);
    callAllData(running, frame);
    EXPECT_EQ(this->reach.read(), before) << "after despawn the callbacks have nothing to write";
    // The idle despawn, the two spawn lines and the real despawn.
    EXPECT_EQ(this->texts().size(), 4u) << "and nothing to report";
}

TYPED_TEST_P(PublisherBehaviours, NonZeroSkipDropsEveryDataCallback) {
    const host::Interfaces running = this->startAndSpawn(setup(0, 0, 0, 0));
    Frame frame = fullFrame();
    // fullFrame leaves these records zero. With non-zero words in them, a callback that ignored
    // the skip word could not pass unnoticed by copying zeros.
    put(frame.state1, 68, 0x88u);
    put(frame.placement, 28, std::int32_t{0});
    put(frame.wheelA, 1340, 0x1340u);
    // -1 would get past a test for "greater than zero", and 0x100 past one that looks only at the
    // low byte.
    for (const movn::SkipWord skip : {1, -1, 0x100}) {
        callAllData(running, frame, skip);
        const Block block = this->reach.read();
        EXPECT_EQ(at(block, 0), 0u) << "skip " << skip;
        expectZeroExcept(block, {4});
    }
    // A skipped call could have changed the plug-in's image without publishing it. This accepted
    // call publishes the image, so such a change would appear now; the count of 1 also shows that
    // no skipped call was counted.
    callTelemetry(running, Frame{});
    const Block block = this->reach.read();
    EXPECT_EQ(at(block, 0), 1u);
    expectNegatedZeros(block);
    expectZeroExcept(block, {0, 4, 64, 68, 76, 80, 84});  // the skipped calls left the image alone too
    EXPECT_EQ(this->texts().size(), 2u) << "skipping logs nothing";
}

// A new TYPED_TEST_P must be added to this list as well: the framework stops the program with an
// error when a defined test is not registered or a listed name has no test.
REGISTER_TYPED_TEST_SUITE_P(PublisherBehaviours, AfterSpawnOnlyTheSetupFieldsAreSetWithCountZero,
                            VariantSetupKeepsTheCommonWordOut, BodySelectorPicksTheSecondPairAndTheCommonRecordAlways,
                            DespawnPublishesTwiceInactiveKeepsTheImageAndThenIgnoresCallbacks,
                            ReplacingSpawnShowsTheOldInactiveImageUntilTheNextTelemetry,
                            DataCallbacksWithoutASpawnedSetupChangeNothing, NonZeroSkipDropsEveryDataCallback);

}  // namespace publishertest
