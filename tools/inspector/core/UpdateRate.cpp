#include "tools/inspector/core/UpdateRate.h"

namespace inspector {

namespace {
// A forward step larger than this is a count that went back; a real wrap moves only a little.
constexpr std::uint32_t kLargestForwardStep = 0x80000000u;
}  // namespace

void UpdateRate::push(const Sample& sample) noexcept {
    if (size_ == kCapacity) dropOldest();
    samples_[(first_ + size_) % kCapacity] = sample;
    ++size_;
}

void UpdateRate::dropOldest() noexcept {
    first_ = (first_ + 1) % kCapacity;
    --size_;
}

RateStatus UpdateRate::observe(std::uint32_t count, double nowSeconds) noexcept {
    if (size_ == 0) {
        push({count, nowSeconds});
        lastChange_ = nowSeconds;
        return {};
    }
    const Sample& previous = at(size_ - 1);
    const std::uint32_t step = count - previous.count;  // wraps at 2^32 like the writers' counters
    if (step != 0) lastChange_ = nowSeconds;
    if (step >= kLargestForwardStep) {
        size_ = 0;
        push({count, nowSeconds});
        return {};
    }
    push({count, nowSeconds});

    // Keep the newest sample that is at least a window old as the base, drop the older ones.
    while (size_ > 2 && at(1).time <= nowSeconds - window_) dropOldest();

    const double sinceChange = nowSeconds - lastChange_;
    if (step == 0 && sinceChange >= window_) return {RateStatus::State::Stalled, 0, sinceChange};

    const Sample& base = at(0);
    const double span = nowSeconds - base.time;
    if (span <= 0) return {RateStatus::State::Starting, 0, sinceChange};
    return {RateStatus::State::Updating, static_cast<double>(count - base.count) / span, sinceChange};
}

}  // namespace inspector
