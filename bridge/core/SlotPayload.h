#pragma once
// Bounded access to the data slots for the handlers: a payload is handed out only together with
// the number of bytes that may be read from it, so no handler reads past a slot's buffer.

#include <cstddef>
#include <cstring>
#include <string_view>

#include "gameclient/core/DataSlots.h"
#include "bridge/core/Packed.h"

namespace bridge::detail {

// The slot's buffer when it holds a payload and is at least `size` bytes long, else null.
// The capacities of the subscribed kinds equal their block fields, so the check only fails for a
// kind that has no slot.
[[nodiscard]] inline const unsigned char* payloadOf(const gameclient::DataSlotTable& slots, int kind,
                                                    std::size_t size) noexcept {
    const unsigned char* payload = slots.dataSlot(kind);
    if (payload == nullptr || slots.capacity(kind) < size) return nullptr;
    return payload;
}

// Copies the kind's slot over the whole field (the slot's full capacity, whatever length the last
// message had). False, and the field untouched, when the slot holds no payload.
template <std::size_t N>
bool copyPayload(Bytes<N>& field, const gameclient::DataSlotTable& slots, int kind) noexcept {
    const unsigned char* payload = payloadOf(slots, kind, N);
    if (payload == nullptr) return false;
    std::memcpy(field.data(), payload, N);
    return true;
}

// A text of the game up to its zero byte, or the whole field when it has none.
[[nodiscard]] inline std::string_view fieldText(const unsigned char* field, std::size_t fieldSize) noexcept {
    const void* terminator = std::memchr(field, 0, fieldSize);
    const std::size_t length =
        terminator != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(terminator) - field) : fieldSize;
    return {reinterpret_cast<const char*>(field), length};
}

}  // namespace bridge::detail
