#pragma once
// The player's car index byte, read from the game's memory once per message-loop iteration.

#include <cstdint>

#include "bridge/core/BridgeBlock.h"
#include "bridge/core/Console.h"
#include "bridge/core/Resets.h"

namespace bridge {

inline constexpr std::uint8_t kNoPlayerCar = 0xFF;

// Publishes the byte of this iteration. The player leaving (a change to 0xFF) resets the block
// once; the byte is stored zero-extended, so "no player car" reads 255, not 0xFFFFFFFF. Returns
// true when it reset the block.
inline bool applyPlayerIndex(BridgeBlock& block, Console& console, std::uint8_t& lastPlayerIndex,
                             std::uint8_t playerIndex) {
    const bool leaves = playerIndex != lastPlayerIndex && playerIndex == kNoPlayerCar;
    if (leaves) {
        console.writeLine("Session exit (player idx = 0xFF), reset telemetry");
        resetFullState(block, console);
    }
    block.playerIndex.store(playerIndex);
    lastPlayerIndex = playerIndex;
    return leaves;
}

}  // namespace bridge
