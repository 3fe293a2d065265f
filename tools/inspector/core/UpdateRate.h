#pragma once
// Progress of a block as seen from outside: updateCount is its writer's only sign of life, so
// the rate comes from how far the count moved over about the last second of frames.

#include <array>
#include <cstddef>
#include <cstdint>

namespace inspector {

struct RateStatus {
    enum class State {
        Starting,  // one frame seen, no rate yet
        Updating,  // perSecond is the rate over the window
        Stalled,   // no change for at least the stall time
    };
    State state = State::Starting;
    double perSecond = 0;
    double secondsSinceChange = 0;
};

class UpdateRate {
public:
    static constexpr double kDefaultWindowSeconds = 1.0;

    // windowSeconds: span the rate is measured over, and the time without change that counts as stalled.
    explicit UpdateRate(double windowSeconds = kDefaultWindowSeconds) noexcept : window_(windowSeconds) {}

    // One frame: the block's updateCount at nowSeconds (non-decreasing times). A count that moves
    // back, as when the writer resets its block or starts a new one, restarts the measurement
    // instead of being taken for a wrap by almost 2^32.
    RateStatus observe(std::uint32_t count, double nowSeconds) noexcept;

private:
    struct Sample {
        std::uint32_t count;
        double time;
    };
    static constexpr std::size_t kCapacity = 128;

    [[nodiscard]] const Sample& at(std::size_t i) const noexcept { return samples_[(first_ + i) % kCapacity]; }
    void push(const Sample& sample) noexcept;
    void dropOldest() noexcept;

    double window_;
    std::array<Sample, kCapacity> samples_{};
    std::size_t first_ = 0;
    std::size_t size_ = 0;
    double lastChange_ = 0;
};

}  // namespace inspector
