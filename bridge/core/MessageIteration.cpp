#include "bridge/core/MessageIteration.h"

#include <cassert>

#include "bridge/core/EventHandlers.h"

namespace bridge {
namespace {

void applySample(BridgeBlock& block, const gameclient::DataSlotTable& slots, MotionState& motion,
                 std::atomic<std::int64_t>& sampleTimeBase, std::int64_t nowNs) {
    copySampleRecords(block, slots);
    deriveMotion(block, slots, motion, sampleTimeBase, nowNs);
}

// Returns true when the byte reset the block.
bool publishPlayerIndex(BridgeBlock& block, Console& console, std::uint8_t& lastPlayerIndex, PlayerIndexRead read) {
    std::uint8_t byte = lastPlayerIndex;
    if (!read(byte)) byte = lastPlayerIndex;  // nothing unread is published
    return applyPlayerIndex(block, console, lastPlayerIndex, byte);
}

}  // namespace

void runIteration(BridgeBlock& block, Console& console, const gameclient::DataSlotTable& slots, LoopState& loop,
                  std::atomic<std::int64_t>& sampleTimeBase, Arrival arrival, int kind, std::int64_t nowNs,
                  PlayerIndexRead readPlayerIndex) {
    block.updateCount.store(block.updateCount.load() + 1u);  // unsigned: wraps at 2^32

    switch (arrival) {
        case Arrival::Sample: {
            // The acceleration step remembers the sample; a second pass over it must start from
            // what the first one saw, or it would take a zero time step.
            const MotionState before = loop.motion;
            applySample(block, slots, loop.motion, sampleTimeBase, nowNs);
            if (publishPlayerIndex(block, console, loop.lastPlayerIndex, readPlayerIndex)) {
                // The reset came after the sample here, but belongs before it: the sample's
                // fields go into the reset block again, computed from the same inputs.
                loop.motion = before;
                applySample(block, slots, loop.motion, sampleTimeBase, nowNs);
            }
            return;
        }
        case Arrival::Event:
            assert(kind != gameclient::kNoEvent);
            // Events keep the read first: their lines name the player's car by this byte.
            static_cast<void>(publishPlayerIndex(block, console, loop.lastPlayerIndex, readPlayerIndex));
            checkSessionChange(kind, block, slots, console);
            storeEvent(kind, block, slots, loop.lastPlayerIndex, console);
            return;
        case Arrival::Heartbeat:
            static_cast<void>(publishPlayerIndex(block, console, loop.lastPlayerIndex, readPlayerIndex));
            return;
    }
}

}  // namespace bridge
