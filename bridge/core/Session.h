#pragma once
// The rules of one game session, over the ports of bridge/core/SessionPorts.h: open the channel
// (and say once that it is not ready), subscribe and greet the game, wait for the simulation,
// find the game, reset the block, run the sampler beside the message loop until the simulation
// stops or the game's process ends, and close in an order that lets the sampler finish its reads.

#include <cstdint>

#include "bridge/core/BridgeBlock.h"
#include "bridge/core/Console.h"
#include "bridge/core/DashboardWatch.h"
#include "bridge/core/MessageIteration.h"
#include "bridge/core/SamplerShared.h"
#include "bridge/core/SessionPorts.h"

namespace bridge {

// The message kinds the bridge subscribes to, in the order it sends them.
inline constexpr int kSubscribedKinds[] = {0,   1,   2,   3,   4,   5,   64,  65,  128,
                                           129, 130, 131, 132, 133, 134, 135, 136, 137};
// The channel wait of one loop iteration; a wait that ends empty is the loop's heartbeat.
inline constexpr int kMessageWaitMs = 100;
// How often the wait for the simulation looks again.
inline constexpr std::uint32_t kSimPollMs = 1000;

// The main thread's state that outlives a session, plus what the sampler shares with it. Owned
// by the program's main and passed to every session.
struct ProgramState {
    bool notReadyShown = false;
    LoopState loop;
    SamplerShared sampler;
};

// The game work of one turn of the dashboard watch (main thread only).
TurnResult serveGame(const SessionPorts& ports, ProgramState& state, BridgeBlock& block, Console& console);

}  // namespace bridge
