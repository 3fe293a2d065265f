#pragma once
// The recording's changes put onto steady grids: grid point k of a channel at rate r lies at
// start + floor(k * 10^6 / r) microseconds of the log's time (LogClock: the game's clock for
// Local\HVKestro), and its value is the block's value there, that is after the last record at or before
// that time. Channels of one rate share a grid.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tools/export/core/Channels.h"

namespace exporter {

// The longest session the exporter puts on a grid (a week), and the highest rate: together they
// keep every grid time and count far inside 64 bits.
inline constexpr std::uint64_t kMaxSessionMicros = 7ull * 24 * 3600 * 1000000;
inline constexpr std::uint32_t kMaxRateHz = 10000;

// Grid points at rateHz in [0, lengthMicros): at least one, the one at 0.
[[nodiscard]] std::uint64_t gridCount(std::uint64_t lengthMicros, std::uint32_t rateHz) noexcept;
// Microseconds of grid point k from the start.
[[nodiscard]] constexpr std::uint64_t gridTime(std::uint64_t k, std::uint32_t rateHz) noexcept { return k * 1000000u / rateHz; }

class GridSink {
public:
    virtual ~GridSink() = default;
    // Grid point k of group (whose channels are indices into the channel table), the values in
    // the group's order. The points of one group come in time order.
    virtual void point(std::size_t group, std::uint64_t k, std::span<const double> values) = 0;
};

class Resampler {
public:
    struct Group {
        std::uint32_t rateHz = 0;
        std::vector<std::size_t> channels;
        std::uint64_t count = 0;
        std::uint64_t next = 0;
    };

    // One session of lengthMicros on the log's time. With oneGrid every channel goes on the grid
    // of rateHz (a CSV row holds them all); otherwise each on its own channel's rate.
    Resampler(std::span<const ChannelDef> channels, std::uint64_t lengthMicros, bool oneGrid, std::uint32_t rateHz);

    [[nodiscard]] const std::vector<Group>& groups() const noexcept { return groups_; }
    // How many samples channel i gets.
    [[nodiscard]] std::vector<std::uint64_t> sampleCounts() const;

    // A record at micros (the log's time) is about to change the image: every grid point before
    // it takes the values of image as it is now.
    void advance(std::uint64_t micros, std::span<const std::uint8_t> image, const TrackIntegrator& track, GridSink& sink);
    // The session is over: the remaining points take the last image.
    void finish(std::span<const std::uint8_t> image, const TrackIntegrator& track, GridSink& sink);

private:
    void emit(Group& group, std::size_t index, std::uint64_t until, bool all, std::span<const std::uint8_t> image,
              const TrackIntegrator& track, GridSink& sink);

    std::span<const ChannelDef> channels_;
    std::vector<Group> groups_;
    std::vector<double> values_;
    std::uint64_t nextDue_ = 0;  // the earliest grid time not yet given out
};

}  // namespace exporter
