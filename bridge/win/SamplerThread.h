#pragma once
// The memory sampler thread: every 5 ms, 13 floats from the game's memory (in three reads) into
// the block.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "bridge/core/BridgeBlock.h"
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

// Fixed for one session; the handle stays open until the sampler has been joined.
struct SamplerTarget {
    HANDLE gameProcess = nullptr;  // PROCESS_VM_READ
    std::uintptr_t gameModuleBase = 0;
    BridgeBlock* block = nullptr;
};

// Thread body (sampler thread only). Returns when it sees samplerStop, after clearing it.
void runSampler(SamplerShared& shared, SamplerTarget target);

}  // namespace bridge
