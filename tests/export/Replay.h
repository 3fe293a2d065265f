#pragma once
// A recording played image by image in a test, to know what the exporter must have seen at each
// grid time: the image after the last record at or before it, and the player's path integrated
// the plain way (velocity times the game's time step).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bridge/core/BridgeBlock.h"
#include "libs/recording/core/Recording.h"

namespace export_test {

// The recording's images as the exporter must see them: the image after the last record at or
// before each time.
class Replay {
public:
    explicit Replay(const std::vector<std::uint8_t>& file)
        : file_(file), check_(recording::validate(file_)), playback_(file_, check_.summary), image_(check_.summary.header.blockSize, 0) {}
    // The image at micros (since the recording's start); calls in time order.
    const std::vector<std::uint8_t>& at(std::uint64_t micros) {
        while (!playback_.done() && playback_.nextMicros() <= micros) applyNext();
        return image_;
    }
    // The image at logMicros on the log's axis of the session that begins at start (recording
    // time): the session's time less every stretch in which the image said the game was paused.
    // Calls in time order.
    const std::vector<std::uint8_t>& atLog(std::uint64_t start, std::uint64_t logMicros) {
        if (start != sessionStart_) {
            sessionStart_ = start;
            stood_ = 0;
        }
        while (!playback_.done()) {
            const std::uint64_t next = playback_.nextMicros();
            if (next >= start) {
                const std::uint64_t from = std::max(last_, start);
                const std::uint64_t stood = image_[offsetof(bridge::BridgeBlock, gamePaused)] != 0 ? next - from : 0;
                if (next - start - stood_ - stood > logMicros) break;
                stood_ += stood;
            }
            applyNext();
        }
        return image_;
    }
    template <class T>
    T loadAt(std::size_t offset) const {
        T value;
        std::memcpy(&value, image_.data() + offset, sizeof value);
        return value;
    }
    void restartPath() { x_ = 0; }
    [[nodiscard]] double x() const { return x_; }

private:
    void applyNext() {
        last_ = playback_.nextMicros();
        playback_.applyNext(image_);
        // The path as a test of its own integrates it: velocity times the game's time step.
        const double time = loadAt<double>(offsetof(bridge::BridgeBlock, kind0Data) + bridge::kind0::kSampleTime);
        if (primed_ && time > time_ && time - time_ <= 0.125) x_ += vx_ * (time - time_);
        if (!primed_ || time != time_) time_ = time;
        vx_ = loadAt<float>(offsetof(bridge::BridgeBlock, kind1Data) + bridge::kind1::kVelocity);
        primed_ = true;
    }

    std::vector<std::uint8_t> file_;
    recording::Validation check_;
    recording::Playback playback_;
    std::vector<std::uint8_t> image_;
    bool primed_ = false;
    double time_ = 0, x_ = 0;
    std::uint64_t last_ = 0;  // the last record's time
    std::uint64_t sessionStart_ = UINT64_MAX, stood_ = 0;  // atLog's session and its paused time so far
    float vx_ = 0;
};

}  // namespace export_test
