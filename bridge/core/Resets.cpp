/*
 * Returns the telemetry block to its start values, wholly or for the race fields alone.
 */
#include "bridge/core/Resets.h"

#include <cstring>

namespace bridge {

void resetFullState(BridgeBlock& block, Console& console) {
    console.writeLine("*** Resetting full telemetry state ***");
    std::memset(&block, 0, sizeof block);
    // Must follow the memset, which leaves 0, a usable car index.
    block.playerIndex.store(0xFFFFFFFFu);
}

void resetPartialState(BridgeBlock& block, Console& console) {
    console.writeLine("*** Resetting partial telemetry state ***");
    block.kind137Data.fill(0);
    // Fields declared before carDataPresent survive, so member order decides what is cleared.
    constexpr std::size_t raceFieldsStart = offsetof(CarEntry, carDataPresent);
    for (CarEntry& car : block.cars) {
        std::memset(reinterpret_cast<unsigned char*>(&car) + raceFieldsStart, 0, sizeof(CarEntry) - raceFieldsStart);
    }
}

}  // namespace bridge
