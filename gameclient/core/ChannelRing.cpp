#include "gameclient/core/ChannelRing.h"

#include <atomic>
#include <cstring>

namespace gameclient {
namespace {

using IndexRef = std::atomic_ref<std::int32_t>;
using FlagRef = std::atomic_ref<std::uint8_t>;
static_assert(IndexRef::required_alignment <= alignof(std::int32_t), "index words are plain aligned words in the view");

}  // namespace

void ChannelRing::attach(const RingAttachment& a) noexcept {
    capacity_ = a.capacity;
    elementSize_ = a.elementSize;
    dataEvent_ = a.dataEvent;
    overrunEvent_ = a.overrunEvent;
    storage_ = a.storage;
    writeIndex_ = a.writeIndex;
    readIndex_ = a.readIndex;
    overrunFlag_ = a.overrunFlag;
    pulse_ = a.pulse;
    droppedLocally_ = false;  // a loss of an earlier attachment is not this ring's
}

void ChannelRing::detach() noexcept {
    capacity_ = 0;
    elementSize_ = 0;
    dataEvent_ = nullptr;
    overrunEvent_ = nullptr;
    storage_ = nullptr;
    writeIndex_ = nullptr;
    readIndex_ = nullptr;
    pulse_ = nullptr;
}

// Acquire on both loads: the writer's index tells us its data bytes are there; the reader's
// index tells the writer which places it may reuse.
// A detached ring reads as -1, an invalid index, so every operation on it does nothing.
std::int32_t ChannelRing::loadWrite() const noexcept {
    return writeIndex_ != nullptr ? IndexRef(*writeIndex_).load(std::memory_order_acquire) : -1;
}
std::int32_t ChannelRing::loadRead() const noexcept {
    return readIndex_ != nullptr ? IndexRef(*readIndex_).load(std::memory_order_acquire) : -1;
}

std::int32_t ChannelRing::advanced(std::int32_t index, std::int32_t count) const noexcept {
    // Same result as subtracting the capacity while the value reaches it; 64 bits so no overflow.
    std::int64_t next = std::int64_t{index} + count;
    if (next >= capacity_) next %= capacity_;
    return static_cast<std::int32_t>(next);
}

std::int32_t ChannelRing::used() const noexcept {
    const std::int32_t write = loadWrite();
    const std::int32_t read = loadRead();
    if (!validIndex(write) || !validIndex(read)) return 0;
    return ringUsed(write, read, capacity_);
}

std::int32_t ChannelRing::freeSpace() const noexcept {
    const std::int32_t read = loadRead();
    const std::int32_t write = loadWrite();
    if (!validIndex(write) || !validIndex(read)) return 0;
    return ringFree(write, read, capacity_);
}

const unsigned char* ChannelRing::peek(std::int32_t distance) const noexcept {
    const std::int32_t write = loadWrite();
    const std::int32_t read = loadRead();
    if (!validIndex(write) || !validIndex(read) || distance < 0) return nullptr;
    if (ringUsed(write, read, capacity_) <= distance) return nullptr;
    const std::int32_t place = read + distance;
    const std::int32_t wrapped = place < capacity_ ? place : distance - capacity_ + read;
    return storage_ + std::int64_t{elementSize_} * wrapped;
}

bool ChannelRing::peekInto(void* destination, std::int32_t count) const noexcept {
    const std::int32_t write = loadWrite();
    const std::int32_t read = loadRead();
    if (!validIndex(write) || !validIndex(read) || count < 0) return false;
    if (ringUsed(write, read, capacity_) < count) return false;
    const std::int32_t bytes = count * elementSize_;
    auto* dst = static_cast<unsigned char*>(destination);
    copyCircular(dst, dst, bytes, storage_ + std::int64_t{elementSize_} * read, storage_, capacity_ * elementSize_, bytes);
    return true;
}

void ChannelRing::read(void* destination, std::int32_t count) noexcept {
    if (count <= 0) return;
    const std::int32_t read = loadRead();
    if (!validIndex(read)) return;
    const std::int32_t bytes = count * elementSize_;
    auto* dst = static_cast<unsigned char*>(destination);
    copyCircular(dst, dst, bytes, storage_ + std::int64_t{elementSize_} * read, storage_, capacity_ * elementSize_, bytes);
    // Release: the bytes are copied out before the writer may reuse their places.
    IndexRef(*readIndex_).store(advanced(read, count), std::memory_order_release);
}

void ChannelRing::skip(std::int32_t count) noexcept {
    if (count <= 0) return;
    const std::int32_t read = loadRead();
    if (!validIndex(read)) return;
    // Release: keeps any earlier reads of the skipped places before the writer sees them free.
    IndexRef(*readIndex_).store(advanced(read, count), std::memory_order_release);
}

void ChannelRing::dropToWriteIndex() noexcept {
    droppedLocally_ = true;
    const std::int32_t write = loadWrite();
    if (!validIndex(write)) return;
    // Release, as for skip.
    IndexRef(*readIndex_).store(write, std::memory_order_release);
}

void ChannelRing::write(std::int32_t count, const void* source, bool pulse) noexcept {
    if (count <= 0) return;
    const std::int32_t write = loadWrite();
    if (!validIndex(write)) return;
    const std::int32_t bytes = count * elementSize_;
    const auto* src = static_cast<const unsigned char*>(source);
    copyCircular(storage_ + std::int64_t{elementSize_} * write, storage_, capacity_ * elementSize_, src, src, bytes, bytes);
    // Release: a reader that sees the new index sees every byte stored before it.
    IndexRef(*writeIndex_).store(advanced(write, count), std::memory_order_release);
    if (pulse && dataEvent_ != nullptr && pulse_ != nullptr) pulse_(dataEvent_);
}

std::uint8_t ChannelRing::overrun() const noexcept {
    // Relaxed: the flag is a report only and guards no data.
    const std::uint8_t shared = overrunFlag_ != nullptr ? FlagRef(*overrunFlag_).load(std::memory_order_relaxed) : 0;
    if (shared != 0) return shared;
    return droppedLocally_ ? std::uint8_t{1} : std::uint8_t{0};
}

void ChannelRing::clearOverrun() noexcept {
    droppedLocally_ = false;
    // Relaxed, as for the load: nothing is published with it.
    if (overrunFlag_ != nullptr) FlagRef(*overrunFlag_).store(0, std::memory_order_relaxed);
}

std::int32_t ChannelRing::writeIndex() const noexcept { return loadWrite(); }
std::int32_t ChannelRing::readIndex() const noexcept { return loadRead(); }

void ChannelRing::resetIndices() noexcept {
    if (writeIndex_ == nullptr || readIndex_ == nullptr) return;
    // Release: done before the channel is announced; orders the zeros before later stores.
    IndexRef(*writeIndex_).store(0, std::memory_order_release);
    IndexRef(*readIndex_).store(0, std::memory_order_release);
}

}  // namespace gameclient
