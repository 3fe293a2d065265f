#pragma once
// The publisher's side of the broker feed: takes the WebSocket stream's messages one by one,
// checks each with the stream's reader (a broken sender never reaches the broker's receivers),
// and hands the broker messages to an outlet (TOPIC/image, TOPIC/changes, see Topics.h), and
// when asked for, every change of a frame period in one message on TOPIC/frames.
// Thread-safe: the stream's messages and the once-a-second image may come from two threads.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/wire/StreamReader.h"
#include "tools/stream/mqtt/Topics.h"

namespace stream::mqtt {

class BrokerOutlet {
public:
    // retained: kept by the broker for receivers that come later, sent at least once;
    // otherwise sent at most once.
    virtual void send(const std::string& topic, std::span<const std::uint8_t> payload, bool retained) = 0;

protected:
    ~BrokerOutlet() = default;
};

class BrokerPublisher {
public:
    // newStreamId gives each new stream its number (random, so that a restarted publisher's
    // streams never pass for the one before).
    BrokerPublisher(const std::string& baseTopic, BrokerOutlet& outlet, std::function<std::uint64_t()> newStreamId);

    // A new connection to the sender: its first message is a header.
    void beginConnection();
    // One message of the sender's stream. False when it is bad: fault() names it, nothing was
    // sent for it and the connection should end (the broker keeps the last good image).
    bool accept(std::span<const std::uint8_t> message);
    // The whole current image again (retained), when there is one. Call at least once a second.
    // While frames are made, an image is sent only at a frame's end (so that it begins where
    // the next frame begins): right away when no change waits for a frame, else after the next frame.
    void republish();
    // Makes frames from here on: call sendFrame() once per frame period.
    void makeFrames();
    // The frame of every change since the last one, when there was a change (TOPIC/frames).
    void sendFrame();
    // The state text to TOPIC/state (retained).
    void announce(std::string_view state);

    [[nodiscard]] std::optional<stream::Fault> fault() const;
    // The block the stream carries, once its header came; nullptr before.
    [[nodiscard]] const blocks::BlockInfo* block() const;
    [[nodiscard]] std::uint64_t streamId() const;
    [[nodiscard]] std::uint64_t changesSent() const;
    [[nodiscard]] std::uint64_t framesSent() const;
    [[nodiscard]] std::uint64_t imagesSent() const;
    [[nodiscard]] std::uint64_t bytesSent() const;

private:
    void sendImage();  // with lock_ held
    void flushFrame();  // with lock_ held

    const Topics topics_;
    BrokerOutlet& outlet_;
    std::function<std::uint64_t()> newStreamId_;

    mutable std::mutex lock_;
    stream::StreamReader reader_;
    std::optional<stream::Fault> refused_;  // a good message this publisher cannot follow
    std::vector<std::uint8_t> header_;
    bool awaitingImage_ = true;
    bool streaming_ = false;  // a whole image came on this connection
    std::uint64_t streamId_ = 0;
    std::uint64_t sequence_ = 0;
    std::vector<std::uint8_t> zeros_;
    std::vector<std::uint8_t> record_;
    std::vector<std::uint8_t> message_;
    bool frames_ = false;
    bool imageDue_ = false;  // after the next frame
    std::uint64_t frameChanges_ = 0;
    std::vector<std::uint8_t> frameRecords_;  // the frame's records, back to back
    std::vector<std::uint8_t> frame_;
    std::uint64_t framesSent_ = 0;
    std::uint64_t changesSent_ = 0;
    std::uint64_t imagesSent_ = 0;
    std::uint64_t bytesSent_ = 0;
};

}  // namespace stream::mqtt
