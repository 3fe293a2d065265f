#pragma once

#include "BridgeBlock.h"
#include "Console.h"

namespace bridge {

// The game work of one turn of the host watch: true when a game session was served.
bool serveGame(BridgeBlock& block, Console& console);

}  // namespace bridge
