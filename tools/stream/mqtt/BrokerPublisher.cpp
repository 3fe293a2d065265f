#include "tools/stream/mqtt/BrokerPublisher.h"

#include <cassert>

#include "libs/recording/core/Recording.h"
#include "libs/wire/StreamReader.h"
#include "tools/stream/mqtt/Envelope.h"

namespace stream::mqtt {

BrokerPublisher::BrokerPublisher(const std::string& baseTopic, BrokerOutlet& outlet,
                                 std::function<std::uint64_t()> newStreamId)
    : topics_(baseTopic), outlet_(outlet), newStreamId_(std::move(newStreamId)) {
    // The larger block's whole image and its envelope: the data path allocates nothing after this.
    const std::size_t largest = blocks::blockInfo(blocks::BlockKind::Kestro).size;
    zeros_.assign(largest, 0);
    record_.reserve(largest + largest / 3 * 6 + 32);
    message_.reserve(record_.capacity() + kEnvelopePrefixBytes + 2 + kMaxHeaderBytes);
}

namespace {
// A frame's tag, count and envelope within the broker's message limit; a frame that would grow
// past it is sent early.
constexpr std::size_t kFrameRecordBytes = kMaxMessageBytes - kEnvelopePrefixBytes - 16;
}  // namespace

void BrokerPublisher::beginConnection() {
    const std::lock_guard guard(lock_);
    reader_ = stream::StreamReader{};
    refused_.reset();
    awaitingImage_ = true;
    streaming_ = false;
    frameRecords_.clear();
    frameChanges_ = 0;
}

void BrokerPublisher::makeFrames() {
    const std::lock_guard guard(lock_);
    frames_ = true;
    frameRecords_.reserve(kFrameRecordBytes);
    frame_.reserve(kFrameRecordBytes + 16);
    message_.reserve(kMaxMessageBytes);
}

void BrokerPublisher::sendFrame() {
    const std::lock_guard guard(lock_);
    flushFrame();
}

void BrokerPublisher::flushFrame() {
    if (frameChanges_ != 0) {
        frame_.clear();
        frame_.push_back(stream::kFrameTag);
        for (std::uint64_t count = frameChanges_;; count >>= 7) {
            frame_.push_back(static_cast<std::uint8_t>((count & 0x7Fu) | (count >= 0x80 ? 0x80u : 0u)));
            if (count < 0x80) break;
        }
        frame_.insert(frame_.end(), frameRecords_.begin(), frameRecords_.end());
        sealFrame(streamId_, sequence_, frame_, message_);
        outlet_.send(topics_.frames, message_, false);
        ++framesSent_;
        bytesSent_ += message_.size();
        frameRecords_.clear();
        frameChanges_ = 0;
    }
    if (imageDue_ && streaming_) sendImage();
    imageDue_ = false;
}

bool BrokerPublisher::accept(std::span<const std::uint8_t> message) {
    const std::lock_guard guard(lock_);
    switch (reader_.accept(message)) {
        case stream::StreamReader::Step::Fault: return false;
        case stream::StreamReader::Step::Header:
            // The first header of the connection, or the sender starting this client again: the
            // whole image that follows begins a new stream for the receivers.
            header_.assign(message.begin(), message.end());
            awaitingImage_ = true;
            // What waits for a frame belongs to the stream that ends here; its receivers start again from the next image.
            frameRecords_.clear();
            frameChanges_ = 0;
            return true;
        case stream::StreamReader::Step::Beat: return true;  // the broker's state topic says the sender is there
        case stream::StreamReader::Step::Image: break;
    }
    if (awaitingImage_) {
        awaitingImage_ = false;
        streaming_ = true;
        streamId_ = newStreamId_();
        sequence_ = 0;
        sendImage();
        return true;
    }
    if (message[0] == stream::kFrameTag) {
        // Changes are numbered one by one for the receivers: a stream of frames cannot be followed.
        refused_ = stream::Fault{reader_.messages(), 0,
                                 "a frame: the publisher follows the stream change by change (no rate= in the sender's address)"};
        return false;
    }
    if (frames_ && frameRecords_.size() + message.size() > kFrameRecordBytes) flushFrame();
    ++sequence_;
    sealChange(streamId_, sequence_, message, message_);
    outlet_.send(topics_.changes, message_, false);
    ++changesSent_;
    bytesSent_ += message_.size();
    if (frames_) {
        frameRecords_.insert(frameRecords_.end(), message.begin(), message.end());
        ++frameChanges_;
    }
    return true;
}

void BrokerPublisher::republish() {
    const std::lock_guard guard(lock_);
    if (!streaming_) return;
    if (frames_ && frameChanges_ != 0) {
        imageDue_ = true;
        return;
    }
    sendImage();
}

// Touches nothing that lock_ guards, so it takes no lock; its bytes are not in bytesSent().
void BrokerPublisher::announce(std::string_view state) {
    const std::span<const std::uint8_t> text(reinterpret_cast<const std::uint8_t*>(state.data()), state.size());
    outlet_.send(topics_.state, text, true);
}

void BrokerPublisher::sendImage() {
    assert(reader_.hasImage());
    const std::span<const std::uint8_t> image = reader_.image();
    record_.clear();
    // As a recording's first record: its time counts from the sender's start.
    recording::appendImageRecord(record_, reader_.lastMicros(), image, std::span(zeros_).first(image.size()));
    sealImage(streamId_, sequence_, header_, record_, message_);
    outlet_.send(topics_.image, message_, true);
    ++imagesSent_;
    bytesSent_ += message_.size();
}

std::optional<stream::Fault> BrokerPublisher::fault() const {
    const std::lock_guard guard(lock_);
    if (refused_) return refused_;
    if (!reader_.faulted()) return std::nullopt;
    return reader_.fault();
}

const blocks::BlockInfo* BrokerPublisher::block() const {
    const std::lock_guard guard(lock_);
    return reader_.block();
}

std::uint64_t BrokerPublisher::streamId() const {
    const std::lock_guard guard(lock_);
    return streamId_;
}

std::uint64_t BrokerPublisher::changesSent() const {
    const std::lock_guard guard(lock_);
    return changesSent_;
}

std::uint64_t BrokerPublisher::framesSent() const {
    const std::lock_guard guard(lock_);
    return framesSent_;
}

std::uint64_t BrokerPublisher::imagesSent() const {
    const std::lock_guard guard(lock_);
    return imagesSent_;
}

std::uint64_t BrokerPublisher::bytesSent() const {
    const std::lock_guard guard(lock_);
    return bytesSent_;
}

}  // namespace stream::mqtt
