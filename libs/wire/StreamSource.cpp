/*
 * Turns successive images of a block into the messages StreamReader takes, and queues them for
 * each client. update() compares an image with the last one and gives a change record, or an empty
 * message when there is nothing to send. A joining client gets the header and wholeImage() through
 * begin(), then the changes in order, singly or joined by FrameBuilder. Each change builds on the
 * one before, so a queue that loses one is of no use until begin() is called again.
 */
#include "libs/wire/StreamSource.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "libs/recording/core/Recording.h"
#include "libs/wire/StreamReader.h"

namespace stream {

StreamSource::StreamSource(std::string_view blockName, std::uint32_t blockSize, std::int64_t startUnixMicros)
    : blockSize_(blockSize), current_(blockSize, 0), zeros_(blockSize, 0) {
    recording::Writer writer(blockName, blockSize, startUnixMicros);  // checks the name and size
    auto header = std::make_shared<std::vector<std::uint8_t>>();
    writer.begin(*header);
    header_ = std::move(header);
}

Message StreamSource::update(std::uint64_t micros, std::span<const std::uint8_t> image) {
    assert(image.size() == blockSize_);
    // Keeps the unsigned difference below from wrapping: after 500, a time of 480 counts as 500
    // and gives 0.
    micros = std::max(micros, lastMicros_);
    // The first image makes no change record; clients get it from wholeImage().
    if (!hasImage_) {
        std::memcpy(current_.data(), image.data(), blockSize_);
        lastMicros_ = micros;
        hasImage_ = true;
        whole_.reset();
        return {};
    }
    // lastMicros_ stays too, so the next record's time spans the quiet period.
    if (std::memcmp(image.data(), current_.data(), blockSize_) == 0) return {};
    auto change = std::make_shared<std::vector<std::uint8_t>>();
    // Must run before current_ and lastMicros_ are overwritten, as it needs the old values of
    // both.
    recording::appendImageRecord(*change, micros - lastMicros_, image, current_);
    std::memcpy(current_.data(), image.data(), blockSize_);
    lastMicros_ = micros;
    whole_.reset();
    return change;
}

// Built on demand and shared until update() stores a new image; that resets the Message referred
// to here, so copy it to keep it.
const Message& StreamSource::wholeImage() {
    assert(hasImage_);
    if (!whole_) {
        auto whole = std::make_shared<std::vector<std::uint8_t>>();
        recording::appendImageRecord(*whole, lastMicros_, current_, zeros_);
        whole_ = std::move(whole);
    }
    return whole_;
}

namespace {
void putVarint(std::vector<std::uint8_t>& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}
}  // namespace

Message StreamSource::heartbeat(std::uint64_t micros) const {
    auto beat = std::make_shared<std::vector<std::uint8_t>>();
    beat->push_back(kHeartbeatTag);
    // Never below the last record's time, which takeBeat() would refuse.
    putVarint(*beat, std::max(micros, lastMicros_));
    return beat;
}

Message FrameBuilder::take() {
    if (pending_.empty()) return {};
    // One tag byte and at most ten for the count.
    std::size_t bytes = 11;
    for (const Message& change : pending_) bytes += change->size();
    auto frame = std::make_shared<std::vector<std::uint8_t>>();
    frame->reserve(bytes);
    frame->push_back(kFrameTag);
    putVarint(*frame, pending_.size());
    for (const Message& change : pending_) frame->insert(frame->end(), change->begin(), change->end());
    pending_.clear();
    return frame;
}

void ClientQueue::append(const Message& message) {
    assert(message);
    queue_.push_back(message);
    bytes_ += message->size();
}

void ClientQueue::begin(const Message& header, const Message& wholeImage) {
    append(header);
    append(wholeImage);
}

// On overflow the new change is lost along with the waiting ones. With a limit of 100, 90 queued
// and 40 of them being written, a change of 20 leaves 40.
ClientQueue::Push ClientQueue::push(const Message& change) {
    if (bytes_ + change->size() <= maxBytes_) {
        append(change);
        return Push::Queued;
    }
    // What is being written stays: a WebSocket message cannot be cut off halfway.
    const std::size_t keep = writing_ ? 1 : 0;
    while (queue_.size() > keep) {
        bytes_ -= queue_.back()->size();
        queue_.pop_back();
    }
    ++drops_;
    return Push::Dropped;
}

// One write at a time; the message stays in front, and counted in bytes_, until finishWrite().
const Message* ClientQueue::startWrite() noexcept {
    if (writing_ || queue_.empty()) return nullptr;
    writing_ = true;
    return &queue_.front();
}

void ClientQueue::finishWrite() noexcept {
    assert(writing_ && !queue_.empty());
    bytes_ -= queue_.front()->size();
    queue_.pop_front();
    writing_ = false;
}

}  // namespace stream
