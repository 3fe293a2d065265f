/*
 * Cuts one fixed block into per-kind buffers and keeps the latest payload of each kind there.
 * reset() must run first, as it hands each listed kind its stretch of the block; other kinds stay
 * at capacity 0 with a null buffer. Storing raises a slot's present flag, clearing lowers it, and
 * the payload readers go by that flag.
 */
#include "gameclient/core/DataSlots.h"

#include <cstring>

namespace gameclient {
namespace {

struct KindCapacity {
    int kind;
    std::uint16_t capacity;
};

// Ascending kind order: this is also the order of the buffers in the storage block.
constexpr std::array<KindCapacity, 18> kCapacities{{
    {0, 20},    {1, 76},    {2, 64},    {3, 64},    {4, 12},    {5, 20},   {64, 25},  {65, 2112}, {128, 165},
    {129, 1},   {130, 1},   {131, 196}, {132, 40},  {133, 112}, {134, 4},  {135, 32}, {136, 20},  {137, 1204},
}};

constexpr std::size_t totalCapacity() {
    std::size_t total = 0;
    for (const auto& entry : kCapacities) total += entry.capacity;
    return total;
}
// reset() does not check bounds, so a table that no longer matches the block must stop the build.
static_assert(totalCapacity() == kSlotStorageSize);

constexpr bool validKind(int kind) { return kind >= 0 && kind < kSlotKinds; }

}  // namespace

std::uint16_t slotCapacity(int kind) noexcept {
    for (const auto& entry : kCapacities)
        if (entry.kind == kind) return entry.capacity;
    return 0;
}

void DataSlotTable::reset() noexcept {
    slots_.fill(DataSlot{});
    storage_.fill(0);
    std::size_t offset = 0;
    for (const auto& entry : kCapacities) {
        DataSlot& s = slots_[static_cast<std::size_t>(entry.kind)];
        s.capacity = entry.capacity;
        // Offsets are the running sum of capacities: kind 0 starts at 0, kind 1 at 20, kind 2 at
        // 96.
        s.buffer = storage_.data() + offset;
        offset += entry.capacity;
    }
}

const unsigned char* DataSlotTable::dataSlot(int kind) const noexcept {
    if (!validKind(kind)) return nullptr;
    const DataSlot& s = slot(kind);
    return s.present ? s.buffer : nullptr;
}

std::uint32_t DataSlotTable::dataSize(int kind) const noexcept {
    if (!validKind(kind)) return 0;
    const DataSlot& s = slot(kind);
    // Clearing leaves the old length in place, so the flag has to decide.
    return s.present ? s.length : 0u;
}

std::uint16_t DataSlotTable::capacity(int kind) const noexcept {
    return validKind(kind) ? slot(kind).capacity : std::uint16_t{0};
}

void DataSlotTable::clearDataSlot(int kind) noexcept {
    if (!validKind(kind)) return;
    DataSlot& s = slot(kind);
    s.present = 0;
    if (s.capacity > 0) std::memset(s.buffer, 0, s.capacity);
}

void DataSlotTable::clearDataSlots() noexcept {
    for (int kind = 0; kind <= kLastDataKind; ++kind) clearDataSlot(kind);
}

void DataSlotTable::store(int kind, const unsigned char* payload, std::uint16_t length) noexcept {
    if (!validKind(kind)) return;
    DataSlot& s = slot(kind);
    // A refused payload leaves the previous one readable; capacity 0 refuses every length, so a
    // null buffer is never copied into.
    if (length == 0 || length > s.capacity) return;
    std::memcpy(s.buffer, payload, length);
    s.length = length;
    s.present = 1;
}

}  // namespace gameclient
