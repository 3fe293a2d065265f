#pragma once
// When the sampler's next iteration starts: on a fixed 5 ms grid, whatever the wait's own
// latency, so the rate holds at 200 a second where a plain pause after each pass would add the
// pass and the timer's lateness to every period.

#include <cassert>
#include <cstdint>

namespace bridge {

inline constexpr std::int64_t kSamplerPeriodNs = 5'000'000;

// The start of the iteration after the one due at `dueNs`, given the steady clock `nowNs` once
// that iteration's work is done: one period later, never earlier, so never more than 200 a
// second. An iteration that ran past that point starts the next at once and the grid moves to
// it: a late pass is not made up by a burst of short ones.
constexpr std::int64_t nextSamplerStart(std::int64_t dueNs, std::int64_t nowNs,
                                        std::int64_t periodNs = kSamplerPeriodNs) noexcept {
    assert(periodNs > 0);
    const std::int64_t onGrid = dueNs + periodNs;
    return nowNs < onGrid ? onGrid : nowNs;
}

}  // namespace bridge
