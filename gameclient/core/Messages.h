#pragma once
// Incoming messages: the 4-byte header (kind, reserved, little-endian u16 length) then the
// payload, drained from the incoming ring into the per-kind data slots.

#include <cstdint>

#include "gameclient/core/ChannelRing.h"
#include "gameclient/core/DataSlots.h"

namespace gameclient {

inline constexpr std::int32_t kMessageHeaderSize = 4;
inline constexpr std::uint32_t kWaitForever = 0xFFFFFFFFu;
inline constexpr std::uint32_t kPollMs = 16;
// Wake-ups of one call that find no new byte in the ring before the call falls back to polling.
// One sample is at most nine messages, each pulsed once, so the game's own pulses racing our
// drain stay below this; an event held signalled or pulsed without data reaches it at once.
inline constexpr int kEmptyWakeUpsBeforePolling = 16;

struct MessageHeader {
    std::uint8_t kind = 0;
    std::uint8_t reserved = 0;
    std::uint16_t length = 0;
};
[[nodiscard]] MessageHeader decodeMessageHeader(const unsigned char (&bytes)[4]) noexcept;
// The same from the four bytes read as one little-endian word.
[[nodiscard]] MessageHeader decodeMessageHeader(std::uint32_t word) noexcept;

// Copies the 4 bytes at read distances 0..3 (each wrapping on its own) without consuming them;
// false, nothing copied, when the ring holds fewer than 4 bytes.
[[nodiscard]] bool peekMessageHeader(RingReader incoming, unsigned char (&header)[4]) noexcept;

enum class DrainResult {
    sampleEnd,  // a kind-255 marker was consumed
    event,      // an event was taken; its kind is in the kind output
    drained,    // no complete marker or event in the ring
};

// One drain of the incoming ring into the slots. Writes 127 into kind first and the event's
// kind when one is taken. Stops at the first marker or event; later messages stay in the ring.
// Each message is consumed (the read index stored) once its payload is in its slot; the drain
// ends when the ring, looked at again, holds no complete message.
DrainResult drainMessages(RingReader incoming, DataSlotTable& slots, int& kind) noexcept;

// What the wait needs from the system. The shell implements it with the two incoming events.
class MessageWaiter {
public:
    // True when both the data event and the overrun event exist.
    [[nodiscard]] virtual bool haveEvents() const noexcept = 0;
    // Waits until either event is pulsed or the time runs out; true on time-out.
    virtual bool waitTimedOut(std::uint32_t timeoutMs) noexcept = 0;
    virtual void sleepMs(std::uint32_t ms) noexcept = 0;
    // A steady clock in milliseconds, for the call's deadline.
    [[nodiscard]] virtual std::uint64_t nowMs() noexcept = 0;

protected:
    ~MessageWaiter() = default;
};

// Drains, then waits for the game and drains again until a marker (true, kind 127), an event
// (false, its kind) or the end of the time (false, kind 127). Negative time waits without limit,
// 0 drains once. Without both events it polls every 16 ms. The time-out is one deadline for the
// whole call: wake-ups do not extend it, so pulses that complete nothing cannot hold the caller.
// After kEmptyWakeUpsBeforePolling wake-ups with nothing new, the rest of the call polls.
bool waitForMessage(RingReader incoming, DataSlotTable& slots, int& kind, int timeoutMs, MessageWaiter& waiter) noexcept;

}  // namespace gameclient
