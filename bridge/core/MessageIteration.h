#pragma once
// The block's part of one message-loop iteration: updateCount, the player index rule and the
// dispatch of a sample or an event. Reading the player index byte from the game's memory stalls
// the game's thread on some systems, so a completed sample goes into the block first and the byte
// is read after it; the block still ends as if the byte had been read first.

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "bridge/core/BridgeBlock.h"
#include "bridge/core/Console.h"
#include "bridge/core/PlayerIndex.h"
#include "bridge/core/SampleHandlers.h"
#include "gameclient/core/DataSlots.h"

namespace bridge {

// What the channel wait of this iteration brought.
enum class Arrival { Sample, Event, Heartbeat };

// Main-thread state of the loop; all of it outlives a session.
struct LoopState {
    std::uint8_t lastPlayerIndex = kNoPlayerCar;
    MotionState motion;
};

// Non-owning reference to the read of the player's car index byte: `read(byte)` stores the byte
// and returns true, or returns false when the read failed. The callable must outlive the call.
class PlayerIndexRead {
public:
    template <class Read>
        requires(!std::is_same_v<std::remove_cvref_t<Read>, PlayerIndexRead>)
    explicit PlayerIndexRead(const Read& read) noexcept
        : context_(&read),
          call_([](const void* context, std::uint8_t& byte) -> bool { return (*static_cast<const Read*>(context))(byte); }) {}

    bool operator()(std::uint8_t& byte) const { return call_(context_, byte); }

private:
    const void* context_;
    bool (*call_)(const void*, std::uint8_t&);
};

// One iteration (main thread). `kind` is the event's kind for Arrival::Event; `nowNs`, the steady
// clock, becomes a sample's time base. A failed read keeps the previous iteration's byte. After a
// sample the caller still empties the data slots, which must hold the sample until this returns.
void runIteration(BridgeBlock& block, Console& console, const gameclient::DataSlotTable& slots, LoopState& loop,
                  std::atomic<std::int64_t>& sampleTimeBase, Arrival arrival, int kind, std::int64_t nowNs,
                  PlayerIndexRead readPlayerIndex);

}  // namespace bridge
