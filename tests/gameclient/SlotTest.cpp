/*
 * Stores payloads of known fill bytes in a DataSlotTable and checks what a reset, a partial clear
 * and a shorter overwrite leave behind. Presence decides whether dataSlot and dataSize report a
 * payload, while slot still shows the buffer and any old length underneath. Each test builds its
 * own table, so nothing carries over between them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "gameclient/core/DataSlots.h"

namespace gameclient {
namespace {

// Kinds that own a buffer, in ascending order; the reset test adds up capacities in this order, so
// a kind out of place would break its address check.
constexpr int kSlotted[] = {0, 1, 2, 3, 4, 5, 64, 65, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137};

bool allZero(const unsigned char* bytes, std::size_t n) {
    return std::all_of(bytes, bytes + n, [](unsigned char b) { return b == 0; });
}

std::vector<unsigned char> payload(std::size_t n, unsigned char fill) { return std::vector<unsigned char>(n, fill); }

TEST(DataSlots, ResetGivesEmptyZeroedBuffersInAscendingOrder) {
    DataSlotTable table;
    // Filling each buffer to capacity first means the zeros found later can only come from reset.
    for (int kind : kSlotted) table.store(kind, payload(table.capacity(kind), 0xEE).data(), table.capacity(kind));
    table.reset();
    const unsigned char* expectedStart = table.slot(0).buffer;
    std::size_t total = 0;
    for (int kind : kSlotted) {
        SCOPED_TRACE(kind);
        const DataSlot& slot = table.slot(kind);
        EXPECT_EQ(table.dataSlot(kind), nullptr);
        EXPECT_EQ(table.dataSize(kind), 0u);
        EXPECT_EQ(slot.present, 0);
        EXPECT_EQ(slot.length, 0);
        EXPECT_EQ(slot.buffer, expectedStart + total);  // one after the other, no gaps
        EXPECT_TRUE(allZero(slot.buffer, slot.capacity));
        total += slot.capacity;
    }
    EXPECT_EQ(total, kSlotStorageSize);
    EXPECT_EQ(table.capacity(65), 2112);
    EXPECT_EQ(table.capacity(137), 1204);
    // Kinds between and beyond the slotted ranges still have an entry, with capacity 0 and no
    // buffer.
    for (int kind : {6, 7, 63, 66, 126, 127, 138, 254}) {
        EXPECT_EQ(table.capacity(kind), 0) << kind;
        EXPECT_EQ(table.slot(kind).buffer, nullptr) << kind;
    }
    EXPECT_EQ(table.dataSlot(-1), nullptr);
    EXPECT_EQ(table.dataSlot(255), nullptr);
}

TEST(DataSlots, ClearDataSlotsEmptiesDataKindsAndKeepsEvents) {
    DataSlotTable table;
    table.store(0, payload(20, 1).data(), 20);
    table.store(65, payload(2112, 2).data(), 2112);
    table.store(131, payload(196, 3).data(), 196);
    table.clearDataSlots();
    EXPECT_EQ(table.dataSlot(0), nullptr);
    EXPECT_EQ(table.dataSize(65), 0u);
    EXPECT_TRUE(allZero(table.slot(65).buffer, 2112));
    EXPECT_EQ(table.slot(65).length, 2112);  // length is left; only present matters
    ASSERT_NE(table.dataSlot(131), nullptr);
    EXPECT_EQ(table.dataSize(131), 196u);
    EXPECT_EQ(table.dataSlot(131)[195], 3);

    table.clearDataSlot(131);
    EXPECT_EQ(table.dataSlot(131), nullptr);
}

TEST(DataSlots, ShorterPayloadOverwritesOnlyItsOwnLength) {
    DataSlotTable table;
    table.store(5, payload(20, 0xAA).data(), 20);
    // Bytes 0 to 11 become 0xBB; 12 to 19 keep 0xAA from the first store, so readers must stop at
    // dataSize.
    table.store(5, payload(12, 0xBB).data(), 12);
    ASSERT_EQ(table.dataSize(5), 12u);
    const unsigned char* buffer = table.dataSlot(5);
    EXPECT_EQ(buffer[11], 0xBB);
    EXPECT_EQ(buffer[12], 0xAA);
    EXPECT_EQ(buffer[19], 0xAA);
}

}  // namespace
}  // namespace gameclient
