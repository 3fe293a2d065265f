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
// From the four header bytes read as one little-endian word.
[[nodiscard]] MessageHeader decodeMessageHeader(std::uint32_t word) noexcept;

enum class DrainResult {
    sampleEnd,  // a kind-255 marker was consumed
    event,      // an event was taken; its kind is in the kind output
    drained,    // no complete marker or event in the ring
};

// One drain of the incoming ring into the slots. Writes 127 into kind first and the event's
// kind when one is taken. Stops at the first marker or event; later messages stay in the ring.
// Each message is consumed (the read index stored) once its payload is in its slot; the drain
// ends when the ring, looked at again, holds no complete message.
struct DrainTally {
    bool dataTaken = false;  // a message that is neither a marker nor an event was consumed or dropped
    std::int32_t left = 0;   // bytes left in the ring at the drain's last look (part of a message)
};
DrainResult drainMessages(RingReader incoming, DataSlotTable& slots, int& kind, DrainTally& tally) noexcept;
inline DrainResult drainMessages(RingReader incoming, DataSlotTable& slots, int& kind) noexcept {
    DrainTally tally;
    return drainMessages(incoming, slots, kind, tally);
}

// A sample is open from its first data message until its marker. While one is open and the
// ring moved lately, the wait blocks in short slices: a pulse wakes only a thread that is waiting
// at that moment, so the rest of a sample written (and pulsed) between the drain's last look and
// the start of the wait would otherwise lie in the ring until the time-out.
inline constexpr std::uint32_t kSliceMs = 1;
// How many slices in a row without the ring moving end the slicing: a sample the game abandoned
// half-way costs this many wake-ups at most (about 20 ms), and an idle game none. Counted in the
// waiter's own looks, not on the clock, so a waiter that the system held off the processor for
// longer still looks again before it blocks for the whole time.
inline constexpr std::uint32_t kQuietSlicesBeforeFullWait = 20;

// What one wait remembers for the next call: an event or a time-out can end a call in the
// middle of a sample. One per incoming ring, used by its reader's thread only.
struct SampleProgress {
    bool open = false;              // data taken, or part of a message seen, since the last marker
    std::int32_t lastWrite = -1;    // the writer's index at the last look
    std::uint32_t quietSlices = 0;  // slices in a row that ended with the index where it was
};

// What the wait needs from the system. The shell implements it with the two incoming events.
class MessageWaiter {
public:
    // True when both the data event and the overrun event exist.
    [[nodiscard]] virtual bool haveEvents() const noexcept = 0;
    enum class WaitEnd {
        woken,     // an event was pulsed (or a wait failed, which is handled alike)
        timedOut,  // timeoutMs passed
        sliceOver, // the slice passed first
    };
    // Waits until either event is pulsed or timeoutMs passes; with slice, at most kSliceMs.
    virtual WaitEnd wait(std::uint32_t timeoutMs, bool slice) noexcept = 0;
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
// While a sample is open and the ring moved within the last kQuietSlicesBeforeFullWait slices,
// each wait lasts at most kSliceMs (see SampleProgress); an idle ring or a finished sample blocks for the whole time.
bool waitForMessage(RingReader incoming, DataSlotTable& slots, int& kind, int timeoutMs, MessageWaiter& waiter,
                    SampleProgress& progress) noexcept;

}  // namespace gameclient
