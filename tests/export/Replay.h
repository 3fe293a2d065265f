#pragma once
// A recording played image by image in a test, to know what the exporter must have seen at each
// grid time: the image after the last record at or before it, and the player's path integrated
// the plain way (velocity times the game's time step).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bridge/core/BridgeBlock.h"
#include "libs/recording/core/Recording.h"

namespace export_test {

// The log's time of a session's records as the exporter must give it, the plain way, for a
// recording whose game clock only goes on: the sample's game time since the session's first
// sample (one other than the sample the block held before), from where the log was then; before
// it the session's time less every stretch in which the image said the game was paused.
class GameAxis {
public:
    // A record at micros since the session's start, with the images before and after it.
    std::uint64_t record(std::uint64_t micros, const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after) {
        if (fresh_) held_.assign(before.begin() + kSample, before.begin() + kSample + 20);
        fresh_ = false;
        const std::uint64_t stood = paused(before) ? micros - last_ : 0;
        last_ = micros;
        const std::vector<std::uint8_t> sample(after.begin() + kSample, after.begin() + kSample + 20);
        const bool fresh = sample != held_ && std::any_of(sample.begin(), sample.end(), [](std::uint8_t b) { return b != 0; });
        held_ = sample;
        if (timed_) return log_ = std::max(log_, game(time(after)));
        stood_ += stood;
        const std::uint64_t at = log_ = micros - stood_;
        if (fresh) {
            timed_ = true;
            firstLog_ = at;
            firstGame_ = time(after);
        }
        return at;
    }
    // The session's end at micros, with the last image.
    [[nodiscard]] std::uint64_t end(std::uint64_t micros, std::uint64_t lastLog, const std::vector<std::uint8_t>& image) const {
        return paused(image) ? lastLog : lastLog + (micros - last_);
    }
    // A moment of the game's clock on the log.
    [[nodiscard]] std::uint64_t game(double seconds) const {
        return firstLog_ + static_cast<std::uint64_t>(std::llround((seconds - firstGame_) * 1e6));
    }
    // The next session begins: the block holds what it held.
    void restart() {
        timed_ = false;
        fresh_ = true;
        last_ = stood_ = log_ = 0;
    }

private:
    static constexpr std::size_t kSample = offsetof(bridge::BridgeBlock, kind0Data);
    static bool paused(const std::vector<std::uint8_t>& image) { return image[offsetof(bridge::BridgeBlock, gamePaused)] != 0; }
    static double time(const std::vector<std::uint8_t>& image) {
        double seconds;
        std::memcpy(&seconds, image.data() + kSample + bridge::kind0::kSampleTime, sizeof seconds);
        return seconds;
    }
    std::vector<std::uint8_t> held_ = std::vector<std::uint8_t>(20, 0);
    bool timed_ = false, fresh_ = true;
    std::uint64_t last_ = 0, stood_ = 0, firstLog_ = 0, log_ = 0;
    double firstGame_ = 0;
};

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
    // The image at logMicros on the log's axis (GameAxis) of the session that begins at start and
    // ends at end (recording time): the image after the last record of it whose log time is at or
    // before logMicros. Calls in time order.
    const std::vector<std::uint8_t>& atLog(std::uint64_t start, std::uint64_t logMicros, std::uint64_t end = UINT64_MAX) {
        if (start != sessionStart_) {
            sessionStart_ = start;
            axis_.restart();
            peeked_ = false;
        }
        while (!playback_.done()) {
            const std::uint64_t next = playback_.nextMicros();
            if (next >= end) break;
            if (next >= start) {
                if (!peeked_) {
                    // The record's log time, from the image after it (once, however often asked).
                    recording::Playback ahead = playback_;
                    after_ = image_;
                    ahead.applyNext(after_);
                    nextLog_ = axis_.record(next - start, image_, after_);
                    peeked_ = true;
                }
                if (nextLog_ > logMicros) break;
                peeked_ = false;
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
    std::uint64_t sessionStart_ = UINT64_MAX;  // atLog's session
    GameAxis axis_;
    std::vector<std::uint8_t> after_;
    bool peeked_ = false;
    std::uint64_t nextLog_ = 0;
    float vx_ = 0;
};

}  // namespace export_test
