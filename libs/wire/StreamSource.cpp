#include "libs/wire/StreamSource.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "libs/recording/core/Recording.h"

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
    micros = std::max(micros, lastMicros_);
    if (!hasImage_) {
        std::memcpy(current_.data(), image.data(), blockSize_);
        lastMicros_ = micros;
        hasImage_ = true;
        whole_.reset();
        return {};
    }
    if (std::memcmp(image.data(), current_.data(), blockSize_) == 0) return {};
    auto change = std::make_shared<std::vector<std::uint8_t>>();
    recording::appendImageRecord(*change, micros - lastMicros_, image, current_);
    std::memcpy(current_.data(), image.data(), blockSize_);
    lastMicros_ = micros;
    whole_.reset();
    return change;
}

const Message& StreamSource::wholeImage() {
    assert(hasImage_);
    if (!whole_) {
        auto whole = std::make_shared<std::vector<std::uint8_t>>();
        recording::appendImageRecord(*whole, lastMicros_, current_, zeros_);
        whole_ = std::move(whole);
    }
    return whole_;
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
