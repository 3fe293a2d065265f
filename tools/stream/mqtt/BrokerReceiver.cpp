#include "tools/stream/mqtt/BrokerReceiver.h"

#include <array>

#include "tools/stream/mqtt/Envelope.h"

namespace stream::mqtt {

namespace {

constexpr std::array kKnownStates{kStateLive, kStateWaiting, kStateStopped, kStateGone};

}  // namespace

BrokerReceiver::BrokerReceiver(const std::string& baseTopic, const blocks::BlockInfo* expected, bool frames)
    : topics_(baseTopic), frames_(frames), block_(expected), reader_(std::make_unique<stream::StreamReader>(expected)) {}

BrokerReceiver::Outcome BrokerReceiver::take(std::string_view topic, std::span<const std::uint8_t> payload) {
    if (topic == topics_.state) {
        const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
        // Only the known words: whatever else is there is not ours to print.
        for (const std::string_view known : kKnownStates) {
            if (text != known) continue;
            if (state_ == text) return Outcome::Nothing;
            state_ = std::string{text};
            return Outcome::State;
        }
        return Outcome::Nothing;
    }
    const bool onImage = topic == topics_.image;
    if (!onImage && topic != changesTopic()) return Outcome::Nothing;

    const EnvelopeResult opened = openEnvelope(payload);
    if (!opened.ok) return refuse(std::string(topic) + ": " + opened.error);
    const Envelope& envelope = opened.envelope;
    const std::uint8_t kind = onImage ? kImageKind : frames_ ? kFrameKind : kChangeKind;
    if (envelope.kind != kind)
        return refuse(std::string(topic) + ": " +
                      (envelope.kind == kImageKind ? "an image" : envelope.kind == kFrameKind ? "a frame" : "a change") +
                      " message on this topic");

    const std::uint64_t held = follower_.sequence();
    switch (follower_.take(envelope)) {
        case Follower::Step::Skip: return Outcome::Nothing;
        case Follower::Step::Gap:
            gapAfter_ = held;
            gapArrived_ = envelope.sequence;
            ++gaps_;
            return Outcome::Gap;
        case Follower::Step::Start: return start(envelope.header, envelope.record);
        case Follower::Step::Apply: return apply(envelope);
    }
    return Outcome::Nothing;
}

// Once lose() has run, the next image counts as a start even when its number is no higher than the
// last one taken.
BrokerReceiver::Outcome BrokerReceiver::refuse(std::string text) {
    fault_ = std::move(text);
    ++faults_;
    follower_.lose();
    return Outcome::Fault;
}

BrokerReceiver::Outcome BrokerReceiver::start(std::span<const std::uint8_t> header, std::span<const std::uint8_t> record) {
    // A fresh reader for each start: the one before may have faulted, and a reader takes nothing
    // after a fault. It holds to the block this receiver writes.
    auto reader = std::make_unique<stream::StreamReader>(block_);
    if (reader->accept(header) != stream::StreamReader::Step::Header)
        return refuse(topics_.image + ": the header: " + reader->fault().text);
    if (reader->accept(record) != stream::StreamReader::Step::Image)
        return refuse(topics_.image + ": the whole image: " + reader->fault().text);
    // Until here reader_ and block_ are untouched, so a refused start leaves the last good image
    // readable. From the first start on, block_ fixes the block that later readers are made for.
    reader_ = std::move(reader);
    block_ = reader_->block();
    ++starts_;
    return Outcome::Started;
}

BrokerReceiver::Outcome BrokerReceiver::apply(const Envelope& envelope) {
    // A change topic carries records only, a frame topic frames only: the reader takes either.
    if (envelope.record[0] == stream::kHeartbeatTag) return refuse(changesTopic() + ": a heartbeat where a change belongs");
    const bool isFrame = envelope.record[0] == stream::kFrameTag;
    if (isFrame != frames_)
        return refuse(changesTopic() + ": " + (frames_ ? "a change record in a frame message" : "a frame in a change message"));
    const std::uint64_t before = reader_->images();
    if (reader_->accept(envelope.record) != stream::StreamReader::Step::Image) {
        // The reader's image stays the last good one; the next whole image starts a new reader.
        return refuse(changesTopic() + ": " + (frames_ ? "frame of changes " : "change ") + std::to_string(follower_.sequence()) +
                      ": " + reader_->fault().text);
    }
    changesApplied_ += reader_->images() - before;
    return Outcome::Applied;
}

}  // namespace stream::mqtt
