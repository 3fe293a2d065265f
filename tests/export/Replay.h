#pragma once
// A recording played image by image in a test, to know what the exporter must have seen at each
// grid time: the image after the last record at or before it, and the player's path integrated
// the plain way (velocity times the game's time step).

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
        while (!playback_.done() && playback_.nextMicros() <= micros) {
            playback_.applyNext(image_);
            // The path as a test of its own integrates it: velocity times the game's time step.
            const double time = loadAt<double>(offsetof(bridge::BridgeBlock, kind0Data) + bridge::kind0::kSampleTime);
            if (primed_ && time > time_ && time - time_ <= 0.125) x_ += vx_ * (time - time_);
            if (!primed_ || time != time_) time_ = time;
            vx_ = loadAt<float>(offsetof(bridge::BridgeBlock, kind1Data) + bridge::kind1::kVelocity);
            primed_ = true;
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
    std::vector<std::uint8_t> file_;
    recording::Validation check_;
    recording::Playback playback_;
    std::vector<std::uint8_t> image_;
    bool primed_ = false;
    double time_ = 0, x_ = 0;
    float vx_ = 0;
};

}  // namespace export_test
