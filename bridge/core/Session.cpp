#include "bridge/core/Session.h"

#include <fmt/format.h>

#include <atomic>
#include <string>

#include "bridge/core/GameMemoryLayout.h"
#include "bridge/core/Resets.h"

namespace bridge {
namespace {

enum class WaitResult { SimActive, DashboardGone };

WaitResult waitForSimulation(ChannelPort& channel, GameWatchPort& watch, ClockPort& clock) {
    while (!channel.isSimActive()) {
        // The dashboard watch cannot run while this wait lasts, so the wait looks for the dashboard itself.
        if (!watch.dashboardRuns()) return WaitResult::DashboardGone;
        clock.sleepMs(kSimPollMs);
    }
    return WaitResult::SimActive;
}

// The watch and the memory close only after the sampler has been stopped and joined (or could not
// be started): the sampler reads through the memory's opening until it returns.
void closeGame(const SessionPorts& ports) {
    ports.watch.close();
    ports.memory.close();
}

}  // namespace

TurnResult serveGame(const SessionPorts& ports, ProgramState& state, BridgeBlock& block, Console& console) {
    ChannelPort& channel = ports.channel;

    if (!channel.open()) {
        if (!state.notReadyShown) console.writeLine("*** Telemetry not ready, restart the game ***");
        state.notReadyShown = true;
        return TurnResult::NotOpened;
    }
    channel.subscribe(kSubscribedKinds);
    channel.sendCommand2(0);
    channel.sendCommand0(1);
    state.notReadyShown = false;
    console.writeLine("*** Waiting for game connection ... ***");

    if (waitForSimulation(channel, ports.watch, ports.clock) == WaitResult::DashboardGone) {
        channel.close();
        return TurnResult::DashboardGone;
    }
    console.writeLine("*** Game connected ***");
    channel.sendCommand2(0);

    const std::uint32_t gamePid = ports.watch.findGame();
    const std::uintptr_t gameModuleBase = ports.watch.moduleBase(gamePid);
    console.writeLine("Game process ID " + std::to_string(gamePid));
    console.writeLine(fmt::format("Module Address {:08X}", gameModuleBase));

    ports.memory.open(gamePid);
    ports.watch.watch(gamePid);

    resetFullState(block, console);
    ports.mirror.published();
    // Relaxed: the thread start below orders this store before the sampler's first load.
    state.sampler.sampleTimeBase.store(ports.clock.nowNs(), std::memory_order_relaxed);

    if (const auto failure = ports.sampler.start(gameModuleBase, block)) {
        console.writeLine("*** Cannot start the sampler thread: " + *failure + ", exiting... ***");
        channel.close();
        closeGame(ports);
        return TurnResult::SamplerFailed;
    }

    const auto readPlayerIndex = [&](std::uint8_t& byte) {
        // A sample is in the block by now: the mirror has it before the read's round trip.
        ports.mirror.published();
        return ports.memory.read(gameModuleBase + kPlayerIndexOffset, &byte, kPlayerIndexSize);
    };
    for (;;) {
        int kind = gameclient::kNoEvent;
        const bool sampleComplete = channel.waitForMessage(kind, kMessageWaitMs);
        const bool heartbeat = !sampleComplete && kind == gameclient::kNoEvent;
        if (heartbeat && (!channel.isSimActive() || ports.watch.gameEnded())) break;

        const Arrival arrival = sampleComplete ? Arrival::Sample : heartbeat ? Arrival::Heartbeat : Arrival::Event;
        runIteration(block, console, channel.dataSlots(), state.loop, state.sampler.sampleTimeBase, arrival, kind,
                     ports.clock.nowNs(), PlayerIndexRead{readPlayerIndex});
        ports.mirror.published();

        if (heartbeat) continue;
        if (sampleComplete) channel.clearDataSlots();
        if (channel.isOverrun()) {
            console.writeLine("*OVERRUN*");
            channel.clearOverrun();
        }
    }

    if (const auto failure = ports.sampler.stopAndJoin()) {
        console.writeLine("*** Cannot join the sampler thread: " + *failure + ", exiting... ***");
        closeGame(ports);
        return TurnResult::SamplerFailed;
    }
    // Only now that the sampler is gone may the handles close.
    closeGame(ports);
    console.writeLine("*** Game exit ***");
    channel.close();
    return TurnResult::Served;
}

}  // namespace bridge
