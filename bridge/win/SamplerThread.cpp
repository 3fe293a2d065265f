#include "bridge/win/SamplerThread.h"

#include "bridge/win/GameMemory.h"

namespace bridge {
namespace {

constexpr std::uintptr_t kValueOffset = 0x9A13E0;
constexpr std::uintptr_t kVectorOffset = 0x8087B8;
constexpr std::uintptr_t kMatrixOffset = 0x808804;
constexpr DWORD kSamplerPauseMs = 5;

// In read order: raw, P0..P2, m0..m8. A failed read leaves that float as it was.
void readGameFloats(HANDLE gameProcess, std::uintptr_t base, SamplerReading& reading) noexcept {
    readGameValue(gameProcess, base + kValueOffset, reading.raw);
    for (std::size_t i = 0; i < reading.vector.size(); ++i)
        readGameValue(gameProcess, base + kVectorOffset + 4 * i, reading.vector[i]);
    for (std::size_t i = 0; i < reading.matrix.size(); ++i)
        readGameValue(gameProcess, base + kMatrixOffset + 4 * i, reading.matrix[i]);
}

}  // namespace

void runSampler(SamplerShared& shared, SamplerTarget target) {
    // A fresh session falls back to what the reset block holds: zeros.
    SamplerReading reading{};
    // Acquire: pairs with the main thread's release store of the stop request.
    while (!shared.samplerStop.load(std::memory_order_acquire)) {
        // The time base is loaded before the clock is read: a sample that lands in between would
        // otherwise give a negative age. Acquire keeps the clock read after this load.
        const std::int64_t sampleTimeBaseNs = shared.sampleTimeBase.load(std::memory_order_acquire);
        const std::int64_t nowNs = steadyNowNs();
        readGameFloats(target.gameProcess, target.gameModuleBase, reading);
        samplerStep(*target.block, shared.state, reading, nowNs, sampleTimeBaseNs);
        ::Sleep(kSamplerPauseMs);
    }
    // Release: everything this thread wrote is visible before the flag reads false again (the
    // main thread's join orders it as well).
    shared.samplerStop.store(false, std::memory_order_release);
}

}  // namespace bridge
