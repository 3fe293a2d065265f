#pragma once
// Builds the game's packed payloads for the handler tests, field by field at their offsets.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <type_traits>

#include "bridge/core/BridgeBlock.h"
#include "gameclient/core/DataSlots.h"

template <std::size_t N>
struct Payload {
    std::array<unsigned char, N> bytes{};

    template <class T>
    Payload& put(std::size_t offset, T value) {
        static_assert(std::is_trivially_copyable_v<T>);
        std::memcpy(bytes.data() + offset, &value, sizeof(T));
        return *this;
    }
    // Writes the text's bytes only; the terminator is whatever the field already holds.
    Payload& text(std::size_t offset, std::string_view value) {
        std::memcpy(bytes.data() + offset, value.data(), value.size());
        return *this;
    }
    Payload& fill(unsigned char value) {
        bytes.fill(value);
        return *this;
    }
    // Stores the first `length` bytes as the latest message of `kind`, as the channel's drain does.
    void storeInto(gameclient::DataSlotTable& slots, int kind, std::size_t length = N) const {
        slots.store(kind, bytes.data(), static_cast<std::uint16_t>(length));
    }
};

inline std::uint32_t bitsOf(float value) { return std::bit_cast<std::uint32_t>(value); }
inline float floatFromBits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

inline const unsigned char* bytesOf(const void* p) { return static_cast<const unsigned char*>(p); }

// A heap block (it is 11 KB) with every byte set to `value`.
inline std::unique_ptr<bridge::BridgeBlock> blockFilledWith(unsigned char value) {
    auto block = std::make_unique<bridge::BridgeBlock>();
    std::memset(block.get(), value, sizeof(bridge::BridgeBlock));
    return block;
}

// Byte ranges of the block that a handler is allowed to change.
struct FieldRange {
    std::size_t offset, size;
};

// The first byte outside `allowed` where the two blocks differ, or -1 when there is none.
inline long firstChangeOutside(const bridge::BridgeBlock& before, const bridge::BridgeBlock& after,
                               std::initializer_list<FieldRange> allowed) {
    const unsigned char* a = bytesOf(&before);
    const unsigned char* b = bytesOf(&after);
    for (std::size_t i = 0; i < sizeof(bridge::BridgeBlock); ++i) {
        bool inside = false;
        for (const auto& range : allowed) inside = inside || (i >= range.offset && i < range.offset + range.size);
        if (!inside && a[i] != b[i]) return static_cast<long>(i);
    }
    return -1;
}
