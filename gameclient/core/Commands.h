#pragma once
// Outgoing commands: a code byte and its payload, no header. Code 1 carries the 255-byte
// subscription mask; codes 0 and 2 carry one value byte. Only the client writes this ring.

#include <array>
#include <cstdint>

#include "gameclient/core/ChannelRing.h"

namespace gameclient {

inline constexpr std::uint8_t kCommand0 = 0;
inline constexpr std::uint8_t kCommandSubscribe = 1;
inline constexpr std::uint8_t kCommand2 = 2;
inline constexpr std::size_t kMaskSize = 255;

using SubscriptionMask = std::array<std::uint8_t, kMaskSize>;

// Byte k is 1 for every listed kind 0 <= k < 255 other than 127; other entries are ignored.
[[nodiscard]] SubscriptionMask buildSubscriptionMask(int count, const int* kinds) noexcept;

// Writer side. Each needs one free byte more than the command takes; false with nothing written
// or pulsed otherwise. The code and the payload are two writes; the data event is pulsed once,
// after the payload.
bool sendSubscribe(RingWriter outgoing, int count, const int* kinds) noexcept;
bool sendValueCommand(RingWriter outgoing, std::uint8_t code, std::uint8_t value) noexcept;

}  // namespace gameclient
