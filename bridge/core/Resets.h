#pragma once

#include "bridge/core/BridgeBlock.h"
#include "bridge/core/Console.h"

namespace bridge {

// Zeroes all 11561 bytes, then marks "no player yet" in playerIndex. Leaves createdFlag at 0.
void resetFullState(BridgeBlock& block, Console& console);

// Clears the race fields (kind137Data and bytes 113..198 of every car) and keeps the rest,
// driver entries, weekend and session information and all sample fields included.
void resetPartialState(BridgeBlock& block, Console& console);

}  // namespace bridge
