#pragma once
// The memory sampler thread: every 5 ms, 13 floats from the game's memory (in two reads) into
// the block.

#include <windows.h>

#include <cstdint>

#include "bridge/core/BridgeBlock.h"
#include "bridge/core/SamplerShared.h"
#include "bridge/core/SessionPorts.h"

namespace bridge {

// Fixed for one session; the handle stays open until the sampler has been joined.
struct SamplerTarget {
    HANDLE gameProcess = nullptr;  // PROCESS_VM_READ
    std::uintptr_t gameModuleBase = 0;
    BridgeBlock* block = nullptr;
    MirrorPort* mirror = nullptr;  // told after each pass; none in tests
};

// Thread body (sampler thread only). Returns when it sees samplerStop, after clearing it.
void runSampler(SamplerShared& shared, SamplerTarget target);

}  // namespace bridge
