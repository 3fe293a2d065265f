#include "tools/stream/mqtt/BrokerPublisher.h"

#include <cassert>

#include "libs/recording/core/Recording.h"
#include "tools/stream/mqtt/Envelope.h"

namespace streammqtt {

BrokerPublisher::BrokerPublisher(const std::string& baseTopic, BrokerOutlet& outlet,
                                 std::function<std::uint64_t()> newStreamId)
    : topics_(baseTopic), outlet_(outlet), newStreamId_(std::move(newStreamId)) {
    // The larger block's whole image and its envelope: the data path allocates nothing after this.
    const std::size_t largest = blocks::blockInfo(blocks::BlockKind::Kestro).size;
    zeros_.assign(largest, 0);
    record_.reserve(largest + largest / 3 * 6 + 32);
    message_.reserve(record_.capacity() + kEnvelopePrefixBytes + 2 + kMaxHeaderBytes);
}

void BrokerPublisher::beginConnection() {
    const std::lock_guard guard(lock_);
    reader_ = stream::StreamReader{};
    awaitingImage_ = true;
    streaming_ = false;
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
    ++sequence_;
    sealChange(streamId_, sequence_, message, message_);
    outlet_.send(topics_.changes, message_, false);
    ++changesSent_;
    bytesSent_ += message_.size();
    return true;
}

void BrokerPublisher::republish() {
    const std::lock_guard guard(lock_);
    if (streaming_) sendImage();
}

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

std::uint64_t BrokerPublisher::imagesSent() const {
    const std::lock_guard guard(lock_);
    return imagesSent_;
}

std::uint64_t BrokerPublisher::bytesSent() const {
    const std::lock_guard guard(lock_);
    return bytesSent_;
}

}  // namespace streammqtt
