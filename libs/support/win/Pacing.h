#pragma once
// Keeping a loop on schedule under Windows, where a plain sleep rounds up to the timer period.

#include <windows.h>
#include <mmsystem.h>

#include <chrono>
#include <thread>

namespace pacing {

using Clock = std::chrono::steady_clock;

// A millisecond timer period while it lives, so that Sleep(1) and the polls built on it keep to
// about a millisecond instead of the default period of up to 16 ms.
struct FineTimer {
    FineTimer() { ::timeBeginPeriod(1); }
    ~FineTimer() { ::timeEndPeriod(1); }
    FineTimer(const FineTimer&) = delete;
    FineTimer& operator=(const FineTimer&) = delete;
};

// Below this much time left a 1 ms sleep would overshoot by most of a millisecond, so the rest is
// yielded away instead.
inline constexpr auto kYieldWindow = std::chrono::microseconds{200};

// Sleeps in 1 ms steps until less than kYieldWindow is left, then yields. A step may end a little
// after the deadline (Sleep(1) takes about 1.1 ms under Wine); callers pace on absolute deadlines
// (start + n periods), so the next deadline makes up for it and the average rate holds. Yielding
// for all of a short period instead would keep a processor busy for a 1,000 Hz loop, which on a
// two-processor machine starves the programs it drives.
inline void sleepUntil(Clock::time_point deadline) {
    for (;;) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return;
        if (left > kYieldWindow) {
            ::Sleep(1);
        } else {
            std::this_thread::yield();
        }
    }
}

}  // namespace pacing
