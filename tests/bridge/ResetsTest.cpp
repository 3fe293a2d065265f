/*
 * Checks both telemetry resets byte by byte against a heap block filled beforehand with one
 * nonzero pattern, so a missed byte and an overreaching write both show. The full reset is
 * compared with zero, the partial one with zero or the old pattern depending on the region. A
 * recording console captures the line each reset prints. The byte loops rely on the offsets and
 * size that the layout test pins.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "tests/bridge/RecordingConsole.h"
#include "bridge/core/Resets.h"

using bridge::BridgeBlock;
using bridge::CarEntry;
using ::testing::ElementsAre;

namespace {

// A block with every byte set, so a reset shows exactly which bytes it touched.
std::unique_ptr<BridgeBlock> filledBlock(unsigned char value) {
    auto block = std::make_unique<BridgeBlock>();
    std::memset(block.get(), value, sizeof(BridgeBlock));
    return block;
}

const unsigned char* bytesOf(const void* p) { return static_cast<const unsigned char*>(p); }

}  // namespace

TEST(BridgeBlockLayout, LastFieldsEndAtTheBlockAndCarsBeforePlayerIndex) {
    EXPECT_EQ(sizeof(BridgeBlock), 11561u);
    // Index 47 is the last of the 48 cars, so this is the offset of the array's final byte, not
    // one past it.
    EXPECT_EQ(offsetof(BridgeBlock, cars) + 47 * sizeof(CarEntry) + sizeof(CarEntry) - 1, 11476u);
    // Three 4-byte floats end exactly at the block's size, which leaves no tail padding.
    EXPECT_EQ(offsetof(BridgeBlock, sampledRateLocal) + 12, 11561u);
}

TEST(ResetFullState, ZeroesEverythingButPlayerIndexAndPrintsItsLine) {
    auto block = filledBlock(0xA5);
    RecordingConsole console;
    bridge::resetFullState(*block, console);

    EXPECT_THAT(console.lines, ElementsAre("*** Resetting full telemetry state ***"));
    EXPECT_EQ(block->playerIndex.load(), 0xFFFFFFFFu);
    EXPECT_EQ(block->createdFlag, 0);
    const auto* bytes = bytesOf(block.get());
    const std::size_t playerIndexAt = offsetof(BridgeBlock, playerIndex);
    for (std::size_t i = 0; i < sizeof(BridgeBlock); ++i) {
        // The index is reset to all ones, which matches neither zero nor the 0xA5 fill, so its
        // four bytes are checked separately above.
        if (i >= playerIndexAt && i < playerIndexAt + 4) continue;
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    }
}

TEST(ResetPartialState, KeepsDriversWeekendSessionAndSamplesAndClearsRaceFields) {
    auto block = filledBlock(0x5A);
    RecordingConsole console;
    bridge::resetPartialState(*block, console);

    EXPECT_THAT(console.lines, ElementsAre("*** Resetting partial telemetry state ***"));
    EXPECT_TRUE(std::all_of(block->kind137Data.begin(), block->kind137Data.end(), [](unsigned char b) { return b == 0; }));
    for (std::size_t car = 0; car < bridge::kCarCount; ++car) {
        const auto* entry = bytesOf(&block->cars[car]);
        // Each entry splits at byte 113: bytes 0 to 112 must keep the pattern and bytes 113 to 198
        // must be zero. Moving a field across that boundary changes what survives a partial reset.
        for (std::size_t i = 0; i < 113; ++i) ASSERT_EQ(entry[i], 0x5A) << "car " << car << " byte " << i;
        for (std::size_t i = 113; i < 199; ++i) ASSERT_EQ(entry[i], 0) << "car " << car << " byte " << i;
    }
    // Everything outside kind137Data and the cars' race fields is untouched.
    const auto* bytes = bytesOf(block.get());
    for (std::size_t i = 0; i < offsetof(BridgeBlock, kind137Data); ++i) ASSERT_EQ(bytes[i], 0x5A) << "byte " << i;
    for (std::size_t i = offsetof(BridgeBlock, playerIndex); i < sizeof(BridgeBlock); ++i) ASSERT_EQ(bytes[i], 0x5A) << "byte " << i;
}
