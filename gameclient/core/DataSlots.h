#pragma once
// The per-kind data slots: the latest payload of each message kind, in one fixed block.
// Nothing here allocates; buffers keep their addresses until the next reset.

#include <array>
#include <cstddef>
#include <cstdint>

namespace gameclient {

inline constexpr int kSlotKinds = 255;     // kinds 0..254; the sample-end marker 255 has no slot
inline constexpr int kNoEvent = 127;
inline constexpr int kSampleEnd = 255;
inline constexpr int kFirstEventKind = 128;
inline constexpr int kLastDataKind = 126;
inline constexpr std::size_t kSlotStorageSize = 4168;

struct DataSlot {
    std::uint8_t present = 0;       // 1 once a payload was stored since the slot was last emptied
    std::uint16_t length = 0;       // bytes of the last stored payload
    std::uint16_t capacity = 0;     // 0 for kinds without a buffer
    unsigned char* buffer = nullptr;
};

// Capacity of a kind's slot as laid out by reset(); 0 for kinds that have none.
[[nodiscard]] std::uint16_t slotCapacity(int kind) noexcept;

class DataSlotTable {
public:
    DataSlotTable() noexcept { reset(); }
    DataSlotTable(const DataSlotTable&) = delete;  // the slots point into this object's storage
    DataSlotTable& operator=(const DataSlotTable&) = delete;

    // Every slot empty; the subscribed kinds get their buffers, in ascending kind order, zeroed.
    void reset() noexcept;

    // The slot's buffer (capacity bytes, the first dataSize() of them the last payload), or
    // null unless a payload is present. Kinds outside 0..254 have no slot.
    [[nodiscard]] const unsigned char* dataSlot(int kind) const noexcept;
    [[nodiscard]] std::uint32_t dataSize(int kind) const noexcept;
    [[nodiscard]] std::uint16_t capacity(int kind) const noexcept;

    void clearDataSlot(int kind) noexcept;
    // Empties the data kinds 0..126; event slots keep their last payload.
    void clearDataSlots() noexcept;

    // Stores a payload that fits the slot (length <= capacity, length > 0). Used by the drain.
    void store(int kind, const unsigned char* payload, std::uint16_t length) noexcept;
    // The slot itself, for the drain's copy straight out of the ring. Kind must be 0..254.
    [[nodiscard]] DataSlot& slot(int kind) noexcept { return slots_[static_cast<std::size_t>(kind)]; }
    [[nodiscard]] const DataSlot& slot(int kind) const noexcept { return slots_[static_cast<std::size_t>(kind)]; }

private:
    std::array<DataSlot, kSlotKinds> slots_{};
    alignas(8) std::array<unsigned char, kSlotStorageSize> storage_{};
};

}  // namespace gameclient
