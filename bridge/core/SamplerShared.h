#pragma once
// What the main thread and the sampler thread share, and the clock both of them read.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "bridge/core/SamplerMath.h"

namespace bridge {

// What the main thread and the sampler share, for the whole program run.
struct SamplerShared {
    // Set by the main thread to end the sampler; cleared by the sampler as it returns, which is
    // what lets the next session's sampler run.
    std::atomic<bool> samplerStop{false};
    // Steady-clock ns of the latest telemetry sample; written by the main thread, read by the
    // sampler. Atomic so the sampler never sees half of an update on a 32-bit target.
    std::atomic<std::int64_t> sampleTimeBase{0};
    // Touched only by the sampler thread; survives from one session to the next.
    SamplerState state;
    // Iterations run since the program started; written by the sampler, read by observers.
    std::atomic<std::uint32_t> iterations{0};
};

// The clock of sampleTimeBase: the main thread stamps each sample with it and the sampler
// measures the sample's age against it, so both must read this one.
inline std::int64_t steadyNowNs() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace bridge
