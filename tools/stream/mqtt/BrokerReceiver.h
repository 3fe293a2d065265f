#pragma once
// The receiver's side of the broker feed: takes what the broker delivers on TOPIC/image,
// TOPIC/changes (or TOPIC/frames, for a receiver that follows frames) and TOPIC/state, puts it in order (Follower.h) and checks every record with the
// stream's reader before the block may take it. What the block takes is reader().image() and
// the ranges reader().changes() names, after each Started or Applied.
// Not thread-safe: one thread (the broker client's) calls take().

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "libs/wire/StreamReader.h"
#include "tools/stream/mqtt/Follower.h"
#include "tools/stream/mqtt/Topics.h"

namespace stream::mqtt {

class BrokerReceiver {
public:
    enum class Outcome {
        Nothing,  // skipped, or a topic of no concern
        Started,  // a whole image was taken: the block takes all of it
        Applied,  // a change or a whole frame was taken: the block takes the ranges of changes()
        Gap,      // changes were lost; the block keeps its image until the next whole one
        Fault,    // a bad message: fault() names it; the block keeps its last good image
        State,    // the publisher's state changed: state()
    };

    // expected: the block this receiver writes, when it is fixed already; nullptr takes the
    // first stream's block and holds to it. frames: follow TOPIC/frames instead of TOPIC/changes.
    BrokerReceiver(const std::string& baseTopic, const blocks::BlockInfo* expected = nullptr, bool frames = false);

    // The topic of the changes it follows: TOPIC/changes or TOPIC/frames.
    [[nodiscard]] const std::string& changesTopic() const noexcept { return frames_ ? topics_.frames : topics_.changes; }

    Outcome take(std::string_view topic, std::span<const std::uint8_t> payload);

    [[nodiscard]] const stream::StreamReader& reader() const noexcept { return *reader_; }
    [[nodiscard]] const blocks::BlockInfo* block() const noexcept { return block_; }
    [[nodiscard]] const Follower& follower() const noexcept { return follower_; }
    // Of the last Fault: what was wrong, naming the topic.
    [[nodiscard]] const std::string& fault() const noexcept { return fault_; }
    // Of the last Gap: the last change the block holds and the one that came instead.
    [[nodiscard]] std::uint64_t gapAfter() const noexcept { return gapAfter_; }
    [[nodiscard]] std::uint64_t gapArrived() const noexcept { return gapArrived_; }
    [[nodiscard]] const std::string& state() const noexcept { return state_; }

    [[nodiscard]] std::uint64_t starts() const noexcept { return starts_; }
    [[nodiscard]] std::uint64_t changesApplied() const noexcept { return changesApplied_; }
    [[nodiscard]] std::uint64_t faults() const noexcept { return faults_; }
    [[nodiscard]] std::uint64_t gaps() const noexcept { return gaps_; }

private:
    Outcome refuse(std::string text);
    Outcome start(std::span<const std::uint8_t> header, std::span<const std::uint8_t> record);
    Outcome apply(const Envelope& envelope);

    const Topics topics_;
    const bool frames_;
    const blocks::BlockInfo* block_;
    std::unique_ptr<stream::StreamReader> reader_;
    Follower follower_;
    std::string fault_;
    std::string state_;
    std::uint64_t gapAfter_ = 0;
    std::uint64_t gapArrived_ = 0;
    std::uint64_t starts_ = 0;
    std::uint64_t changesApplied_ = 0;
    std::uint64_t faults_ = 0;
    std::uint64_t gaps_ = 0;
};

}  // namespace stream::mqtt
