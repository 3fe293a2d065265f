#pragma once
// Completed telemetry samples: raw payloads into the block, then speed and car-frame g-forces.

#include <atomic>
#include <cstdint>

#include "bridge/core/BridgeBlock.h"
#include "gameclient/core/DataSlots.h"

namespace bridge {

// What the acceleration step remembers between samples, for the whole program run: it survives
// game exits, session starts and block resets.
struct MotionState {
    std::uint32_t lastSampleId = 0xFFFFFFFFu;
    Bytes<20> previousSample0{};
    Bytes<76> previousSample1{};
};

// Copies the payloads of kinds 64, 0, 2, 3, 4, 5, 1 and the kind-65 car entries into the block.
void copySampleRecords(BridgeBlock& block, const gameclient::DataSlotTable& slots);

// Speed and localAccelG from kinds 0 and 1. When the sample carries kind 0, nowNs (the steady
// clock at this sample) is stored in sampleTimeBase for the sampler thread.
void deriveMotion(BridgeBlock& block, const gameclient::DataSlotTable& slots, MotionState& motion,
                  std::atomic<std::int64_t>& sampleTimeBase, std::int64_t nowNs);

}  // namespace bridge
