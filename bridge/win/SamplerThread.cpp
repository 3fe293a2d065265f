#include "bridge/win/SamplerThread.h"

#include <mmsystem.h>

#include "bridge/core/SamplerPacing.h"
#include "bridge/core/SamplerReads.h"
#include "platform/win/ProcessMemory.h"
#include "platform/win/UniqueHandle.h"

namespace bridge {
namespace {

// Missing from the mingw-w64 headers; Windows 10 1803 and later, and Wine 8, know it.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
constexpr DWORD CREATE_WAITABLE_TIMER_HIGH_RESOLUTION = 0x00000002;
#endif

constexpr std::int64_t kNsPer100ns = 100;
constexpr std::int64_t kNsPerMs = 1'000'000;
// A wait that fires early is repeated for the rest; this many passes bound even a broken timer.
constexpr int kMaxWaitPasses = 8;

// Holds the system timer at 1 ms for the session, where no high-resolution timer exists.
class SystemTimerPeriod {
public:
    SystemTimerPeriod() noexcept = default;
    SystemTimerPeriod(const SystemTimerPeriod&) = delete;
    SystemTimerPeriod& operator=(const SystemTimerPeriod&) = delete;
    ~SystemTimerPeriod() {
        if (held_) ::timeEndPeriod(1);
    }
    void hold() noexcept { held_ = ::timeBeginPeriod(1) == TIMERR_NOERROR; }

private:
    bool held_ = false;
};

// The sampler's pacing wait: a high-resolution waitable timer where the system has one,
// otherwise a plain one with the system timer at 1 ms, and Sleep when no timer can be created.
class SamplerWait {
public:
    SamplerWait() noexcept
        : timer_(::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS)) {
        if (timer_) return;
        timer_.reset(::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS));
        period_.hold();
    }

    // Returns once the steady clock has reached dueNs, or at once when it has; never waits
    // much longer than one period.
    void until(std::int64_t dueNs) noexcept {
        for (int pass = 0; pass < kMaxWaitPasses; ++pass) {
            const std::int64_t remainingNs = dueNs - steadyNowNs();
            if (remainingNs <= 0) return;
            waitFor(remainingNs < kSamplerPeriodNs ? remainingNs : kSamplerPeriodNs);
        }
    }

private:
    void waitFor(std::int64_t ns) noexcept {
        const DWORD boundMs = static_cast<DWORD>(ns / kNsPerMs + 2);  // the timer's time plus slack
        if (timer_) {
            LARGE_INTEGER due;
            due.QuadPart = -((ns + kNsPer100ns - 1) / kNsPer100ns);  // negative: relative, 100 ns units
            if (::SetWaitableTimer(timer_.get(), &due, 0, nullptr, nullptr, FALSE)) {
                static_cast<void>(::WaitForSingleObject(timer_.get(), boundMs));
                return;
            }
        }
        ::Sleep(static_cast<DWORD>((ns + kNsPerMs - 1) / kNsPerMs));
    }

    SystemTimerPeriod period_;  // released after the timer closes
    win::UniqueHandle timer_;
};

}  // namespace

void runSampler(SamplerShared& shared, SamplerTarget target) {
    const auto readGroup = [&](std::uintptr_t offset, unsigned char* bytes, std::size_t size) noexcept {
        return win::readProcessMemoryExactly(target.gameProcess, target.gameModuleBase + offset, bytes, size);
    };
    SamplerWait wait;
    // A fresh session falls back to what the reset block holds: zeros.
    SamplerReading reading{};
    std::int64_t dueNs = steadyNowNs();
    // Acquire: pairs with the main thread's release store of the stop request.
    while (!shared.samplerStop.load(std::memory_order_acquire)) {
        // The time base is loaded before the clock is read: a sample that lands in between would
        // otherwise give a negative age. Acquire keeps the clock read after this load.
        const std::int64_t sampleTimeBaseNs = shared.sampleTimeBase.load(std::memory_order_acquire);
        const std::int64_t nowNs = steadyNowNs();
        readSamplerGroups(reading, readGroup);
        samplerStep(*target.block, shared.state, reading, nowNs, sampleTimeBaseNs);
        if (target.mirror != nullptr) target.mirror->published();
        // Relaxed: a count for observers, ordering nothing.
        shared.iterations.fetch_add(1, std::memory_order_relaxed);
        dueNs = nextSamplerStart(dueNs, steadyNowNs());
        wait.until(dueNs);
    }
    // Release: everything this thread wrote is visible before the flag reads false again (the
    // main thread's join orders it as well).
    shared.samplerStop.store(false, std::memory_order_release);
}

}  // namespace bridge
