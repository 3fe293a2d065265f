#pragma once
// Keeping a loop on schedule under Windows, where a plain sleep rounds up to the timer period.

#include <windows.h>

#include <chrono>
#include <thread>

namespace pacing {

using Clock = std::chrono::steady_clock;

// Sleeps in 1 ms steps while more than 2 ms are left, then yields, so that a 1 ms period keeps
// its pace without spinning for all of it.
inline void sleepUntil(Clock::time_point deadline) {
    for (;;) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return;
        if (left > std::chrono::milliseconds{2}) {
            ::Sleep(1);
        } else {
            std::this_thread::yield();
        }
    }
}

}  // namespace pacing
