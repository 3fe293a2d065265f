#pragma once
// Events 128..137: race-reset and session-change tests, then the payload into the block.

#include <cstdint>

#include "bridge/core/BridgeBlock.h"
#include "bridge/core/Console.h"
#include "gameclient/core/DataSlots.h"

namespace bridge {

// Runs before storeEvent for the same kind: may reset the block (fully for a race reset,
// partially for a changed session) and prints the session information line.
void checkSessionChange(int kind, BridgeBlock& block, const gameclient::DataSlotTable& slots, Console& console);

// Stores the event's payload, derives lap counts and times, and prints the event's line.
// lastPlayerIndex is the player's car index read from the game's memory in the latest iteration.
void storeEvent(int kind, BridgeBlock& block, const gameclient::DataSlotTable& slots, std::uint8_t lastPlayerIndex,
                Console& console);

}  // namespace bridge
