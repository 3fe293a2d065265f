#pragma once
// One iteration of the memory sampler, on values already read from the game's memory.

#include <array>
#include <cstdint>

#include "bridge/core/BridgeBlock.h"

namespace bridge {

// The 13 floats of one iteration, in read order: raw, the vector P0..P2, the matrix m0..m8.
struct SamplerReading {
    float raw = 0.0f;
    std::array<float, 3> vector{};
    std::array<float, 9> matrix{};  // rows (m0 m1 m2) (m3 m4 m5) (m6 m7 m8)
};

// State of the sampler thread that outlives a session.
struct SamplerState {
    std::int64_t lastSamplerTick = 0;  // steady-clock ns of the previous iteration
};

// Writes sampledValue .. sampledRateLocal and (unless gamePaused) sampleAge for one iteration at
// steady-clock time nowNs, given the steady-clock time of the latest telemetry sample.
void samplerStep(BridgeBlock& block, SamplerState& state, const SamplerReading& reading, std::int64_t nowNs,
                 std::int64_t sampleTimeBaseNs);

}  // namespace bridge
