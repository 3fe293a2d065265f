/*
 * Turns a block image that changes at uneven times into evenly spaced samples. The constructor
 * groups the channels by rate. The caller then calls advance before a record is applied and finish
 * once after the last; both go through emit, which hands a group's due points to the sink. A
 * group's next point only moves forward, so one Resampler serves one pass over one session.
 */
#include "tools/export/core/Resampler.h"

#include <algorithm>
#include <cmath>

namespace exporter {

// The added 999999 rounds the division up. At 60 Hz a length of 16667 gives 2000019 / 1000000 = 2
// points, at 0 and 16666; a length of 16666 gives 1.
std::uint64_t gridCount(std::uint64_t length, std::uint32_t rate) noexcept {
    if (length == 0) return 1;
    // The points k with floor(k * 10^6 / rate) < length, that is k * 10^6 < length * rate
    // (sessions are at most kMaxSessionMicros long on the recording and their logs hardly longer,
    // so this cannot overflow).
    return (length * rate + 999999u) / 1000000u;
}

// The channel table is kept as a view, so it must outlive the Resampler.
Resampler::Resampler(std::span<const ChannelDef> channels, std::uint64_t length, bool oneGrid, std::uint32_t rate)
    : channels_(channels) {
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const std::uint32_t channelRate = oneGrid ? rate : channels[i].channel.rateHz;
        auto group = std::find_if(groups_.begin(), groups_.end(), [&](const Group& g) { return g.rateHz == channelRate; });
        if (group == groups_.end()) {
            groups_.push_back({channelRate, {}, gridCount(length, channelRate), 0});
            group = groups_.end() - 1;
        }
        group->channels.push_back(i);
    }
    // Scratch space shared by the groups. The sink sees a view of it that the next emit
    // overwrites.
    values_.resize(channels.size());
}

std::vector<std::uint64_t> Resampler::sampleCounts() const {
    std::vector<std::uint64_t> counts(channels_.size(), 0);
    for (const Group& group : groups_)
        for (const std::size_t channel : group.channels) counts[channel] = group.count;
    return counts;
}

void Resampler::emit(Group& group, std::size_t index, std::uint64_t until, bool all, std::span<const std::uint8_t> image,
                     const TrackIntegrator& track, GridSink& sink) {
    // A point exactly at until stays for the next image, because the record at that time already
    // counts for it.
    if (group.next >= group.count || (!all && gridTime(group.next, group.rateHz) >= until)) return;
    // The image holds still between records, so its values are read once for every point they fill.
    const std::span<double> values(values_.data(), group.channels.size());
    for (std::size_t i = 0; i < group.channels.size(); ++i) values[i] = channelValue(channels_[group.channels[i]], image, track);
    while (group.next < group.count && (all || gridTime(group.next, group.rateHz) < until)) sink.point(index, group.next++, values);
}

void Resampler::advance(std::uint64_t micros, std::span<const std::uint8_t> image, const TrackIntegrator& track, GridSink& sink) {
    if (micros <= nextDue_) return;
    std::uint64_t due = UINT64_MAX;
    for (std::size_t i = 0; i < groups_.size(); ++i) {
        emit(groups_[i], i, micros, false, image, track, sink);
        if (groups_[i].next < groups_[i].count) due = std::min(due, gridTime(groups_[i].next, groups_[i].rateHz));
    }
    // With every group full this is UINT64_MAX, so later calls return at once.
    nextDue_ = due;
}

void Resampler::finish(std::span<const std::uint8_t> image, const TrackIntegrator& track, GridSink& sink) {
    for (std::size_t i = 0; i < groups_.size(); ++i) emit(groups_[i], i, 0, true, image, track, sink);
    nextDue_ = UINT64_MAX;
}

}  // namespace exporter
