#pragma once

#include "bridge/core/BridgeBlock.h"
#include "bridge/core/Console.h"
#include "bridge/core/HostWatch.h"

namespace bridge {

// The dashboard whose run bounds the bridge's: the host watch and the wait for the simulation
// both end the bridge once it is gone.
inline constexpr wchar_t kDashboardProcess[] = L"HalvaneWPF.exe";

// The game work of one turn of the host watch (main thread only).
TurnResult serveGame(BridgeBlock& block, Console& console);

}  // namespace bridge
