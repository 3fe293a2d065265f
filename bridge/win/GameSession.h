#pragma once

#include "bridge/core/BridgeBlock.h"
#include "bridge/core/Console.h"

namespace bridge {

// The dashboard whose run bounds the bridge's: the host watch and the wait for the simulation
// both end the bridge once it is gone.
inline constexpr wchar_t kDashboardProcess[] = L"HalvaneWPF.exe";

enum class TurnResult {
    NotOpened,      // the game's channel could not be opened; the host watch pauses a second
    Served,         // a game session ran to its end; the next turn follows at once
    DashboardGone,  // the dashboard ended while the bridge waited for the simulation
    SamplerFailed,  // the sampler thread could not be started or joined (line already printed)
};

// The game work of one turn of the host watch (main thread only).
TurnResult serveGame(BridgeBlock& block, Console& console);

}  // namespace bridge
