#include "gameclient/core/ChannelRing.h"

#include <atomic>
#include <cassert>
#include <cstring>

namespace gameclient {
namespace {

using IndexRef = std::atomic_ref<std::int32_t>;
using FlagRef = std::atomic_ref<std::uint8_t>;

}  // namespace

void ChannelRing::attach(const RingAttachment& a) noexcept {
    capacity_ = a.capacity;
    elementSize_ = a.elementSize;
    dataEvent_ = a.dataEvent;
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
    storage_ = nullptr;
    writeIndex_ = nullptr;
    readIndex_ = nullptr;
    overrunFlag_ = nullptr;
    pulse_ = nullptr;
}

// Relaxed: figures for tests and diagnostics; nothing is read on the strength of them.
std::int32_t ChannelRing::writeIndex() const noexcept { return load(writeIndex_, std::memory_order_relaxed); }
std::int32_t ChannelRing::readIndex() const noexcept { return load(readIndex_, std::memory_order_relaxed); }

void ChannelRing::resetIndices() noexcept {
    if (writeIndex_ == nullptr || readIndex_ == nullptr) return;
    // Release: done before the channel is announced; orders the zeros before later stores.
    IndexRef(*writeIndex_).store(0, std::memory_order_release);
    IndexRef(*readIndex_).store(0, std::memory_order_release);
}

// Reader side. Every load of the read index is relaxed (this side alone stores it) and every
// load of the write index acquire (the writer's bytes before it are then visible).

std::int32_t RingReader::used() const noexcept {
    const ChannelRing& r = *ring_;
    const std::int32_t read = ChannelRing::load(r.readIndex_, std::memory_order_relaxed);
    const std::int32_t write = ChannelRing::load(r.writeIndex_, std::memory_order_acquire);
    if (!r.validIndex(write) || !r.validIndex(read)) return 0;
    return ringUsed(write, read, r.capacity_);
}

std::uint8_t RingReader::overrun() const noexcept {
    const ChannelRing& r = *ring_;
    // Relaxed: the flag is a report only and guards no data.
    const std::uint8_t shared = r.overrunFlag_ != nullptr ? FlagRef(*r.overrunFlag_).load(std::memory_order_relaxed) : 0;
    if (shared != 0) return shared;
    return r.droppedLocally_ ? std::uint8_t{1} : std::uint8_t{0};
}

void RingReader::clearOverrun() noexcept {
    ChannelRing& r = *ring_;
    r.droppedLocally_ = false;
    // Relaxed, as for the load: nothing is published with it.
    if (r.overrunFlag_ != nullptr) FlagRef(*r.overrunFlag_).store(0, std::memory_order_relaxed);
}

// Writer side: the write index is loaded relaxed (this side alone stores it), the read index
// with acquire (the reader's copies out of the freed places are done before they are reused).

std::int32_t RingWriter::freeSpace() const noexcept {
    const ChannelRing& r = *ring_;
    const std::int32_t write = ChannelRing::load(r.writeIndex_, std::memory_order_relaxed);
    const std::int32_t read = ChannelRing::load(r.readIndex_, std::memory_order_acquire);
    if (!r.validIndex(write) || !r.validIndex(read)) return 0;
    return ringFree(write, read, r.capacity_);
}

void RingWriter::write(std::int32_t count, const void* source, bool pulse) noexcept {
    if (count <= 0) return;
    ChannelRing& r = *ring_;
    const std::int32_t write = ChannelRing::load(r.writeIndex_, std::memory_order_relaxed);
    if (!r.validIndex(write)) return;
    assert(count <= freeSpace() && "the caller checks freeSpace() first");
    const std::int32_t bytes = count * r.elementSize_;
    const auto* src = static_cast<const unsigned char*>(source);
    copyCircular(r.storage_ + std::int64_t{r.elementSize_} * write, r.storage_, r.capacity_ * r.elementSize_, src, src, bytes, bytes);
    // Release: a reader that sees the new index sees every byte stored before it.
    IndexRef(*r.writeIndex_).store(ringAdvance(write, count, r.capacity_), std::memory_order_release);
    if (pulse && r.dataEvent_ != nullptr && r.pulse_ != nullptr) r.pulse_(r.dataEvent_);
}

}  // namespace gameclient
