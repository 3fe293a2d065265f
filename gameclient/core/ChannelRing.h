#pragma once
// One single-writer, single-reader byte ring inside the channel's shared view.
// ChannelRing is the attachment: geometry and addresses, owning nothing in the view (the events
// and the view belong to the channel). RingReader and RingWriter are the two sides' operations
// over one attachment: each side stores only its own index and only loads the other's.
//
// Memory orders, the same on both sides:
// - a side loads its OWN index relaxed: no other party stores it, so it reads its own last store;
// - it loads the OTHER side's index with acquire: for the reader, the writer's bytes before that
//   index are then visible; for the writer, the reader's copies out of the places it freed are
//   then done before the writer overwrites them;
// - it stores its own index with release, after its bytes are copied in or out.
//
// The view is written by another process: an index outside 0..capacity-1 (a corrupted view)
// makes the ring read as empty and full at once, and nothing is addressed through it.

#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "gameclient/core/TestHooks.h"

namespace gameclient {

// Pulses an event handle. The Windows shell passes a wrapper of PulseEvent; native tests count.
using PulseFunction = void (*)(void* event) noexcept;

// Elements written and not yet read, and elements that can still be written (one place stays empty).
[[nodiscard]] constexpr std::int32_t ringUsed(std::int32_t write, std::int32_t read, std::int32_t capacity) noexcept {
    return write >= read ? write - read : write - read + capacity;
}
[[nodiscard]] constexpr std::int32_t ringFree(std::int32_t write, std::int32_t read, std::int32_t capacity) noexcept {
    return write < read ? read - write - 1 : read - write + capacity - 1;
}
// The index count places after index, reduced into 0..capacity-1: the same value as subtracting
// the capacity while it is reached, in 64 bits so that no count overflows.
[[nodiscard]] constexpr std::int32_t ringAdvance(std::int32_t index, std::int32_t count, std::int32_t capacity) noexcept {
    std::int64_t next = std::int64_t{index} + count;
    if (capacity > 0 && next >= capacity) next %= capacity;
    return static_cast<std::int32_t>(next);
}

// Copies count bytes, wrapping each side back to the start of its own region at the region's end.
inline void copyCircular(unsigned char* dst, unsigned char* dstStart, std::int32_t dstSize, const unsigned char* src,
                  const unsigned char* srcStart, std::int32_t srcSize, std::int32_t count) noexcept {
    if (count <= 0) return;
    std::int32_t remaining = count;
    for (;;) {
        std::int32_t chunk = static_cast<std::int32_t>(dstStart + dstSize - dst);
        const auto srcRoom = static_cast<std::int32_t>(srcStart + srcSize - src);
        if (srcRoom < chunk) chunk = srcRoom;
        if (remaining < chunk) chunk = remaining;
        std::memcpy(dst, src, static_cast<std::size_t>(chunk));
        remaining -= chunk;
        if (remaining == 0) return;
        dst += chunk;
        src += chunk;
        if (dst == dstStart + dstSize) dst = dstStart;
        if (src == srcStart + srcSize) src = srcStart;
    }
}

struct RingAttachment {
    std::int32_t capacity = 0;
    std::int32_t elementSize = 1;
    void* dataEvent = nullptr;
    void* overrunEvent = nullptr;
    unsigned char* storage = nullptr;
    std::int32_t* writeIndex = nullptr;  // 4-byte aligned words in the view
    std::int32_t* readIndex = nullptr;
    std::uint8_t* overrunFlag = nullptr;
    PulseFunction pulse = nullptr;
};

class RingReader;
class RingWriter;
class RingReadPass;

class ChannelRing {
public:
    ChannelRing() noexcept = default;
    ChannelRing(const ChannelRing&) = delete;  // the sides' views point at this object
    ChannelRing& operator=(const ChannelRing&) = delete;
    // No virtual destructor: nothing derives from a ring or deletes one through a base.

    // Takes the geometry and addresses; leaves the shared words as they are.
    void attach(const RingAttachment& attachment) noexcept;
    // Forgets every address, the overrun flag's too (the view may be unmapped next); closes nothing.
    void detach() noexcept;
    [[nodiscard]] bool attached() const noexcept { return capacity_ > 0 && storage_ != nullptr; }
    [[nodiscard]] std::int32_t capacity() const noexcept { return capacity_; }

    // The two sides. The client reads the incoming ring and writes the outgoing one; tests also
    // take the game's side.
    [[nodiscard]] RingReader reader() noexcept;
    [[nodiscard]] RingWriter writer() noexcept;

    // Indices as stored in the view (tests and diagnostics); -1 when detached.
    [[nodiscard]] std::int32_t writeIndex() const noexcept;
    [[nodiscard]] std::int32_t readIndex() const noexcept;

    // Sets both indices to 0, write index first (done once by the channel's open).
    void resetIndices() noexcept;

private:
    friend class RingReader;
    friend class RingWriter;
    friend class RingReadPass;

    using IndexRef = std::atomic_ref<std::int32_t>;
    static_assert(IndexRef::required_alignment <= alignof(std::int32_t), "index words are plain aligned words in the view");

    [[nodiscard]] bool validIndex(std::int32_t index) const noexcept { return index >= 0 && index < capacity_; }
    // A detached ring reads as -1, an invalid index, so every operation on it does nothing.
    [[nodiscard]] static std::int32_t load(const std::int32_t* word, std::memory_order order) noexcept {
        return word != nullptr ? IndexRef(*const_cast<std::int32_t*>(word)).load(order) : -1;
    }

    std::int32_t capacity_ = 0;
    std::int32_t elementSize_ = 0;
    void* dataEvent_ = nullptr;
    unsigned char* storage_ = nullptr;
    std::int32_t* writeIndex_ = nullptr;
    std::int32_t* readIndex_ = nullptr;
    std::uint8_t* overrunFlag_ = nullptr;
    PulseFunction pulse_ = nullptr;
    bool droppedLocally_ = false;  // the reader's own loss, reported like the writer's flag
};

// The reader's operations on one ring. A view: copies of it share the ring and its state.
class RingReader {
public:
    explicit RingReader(ChannelRing& ring) noexcept : ring_(&ring) {}

    [[nodiscard]] std::int32_t capacity() const noexcept { return ring_->capacity_; }
    // Elements the writer has published and this side has not read; 0 on a bad index.
    [[nodiscard]] std::int32_t used() const noexcept;
    // The writer's index as stored (relaxed: to tell whether it moved, not to read by it).
    [[nodiscard]] std::int32_t writeIndex() const noexcept { return ring_->writeIndex(); }

    // Bytes are read through a RingReadPass over this reader.

    // Non-zero when the writer raised its flag, or when this reader had to drop data on its own
    // (RingReadPass::dropToWriteIndex); cleared together by clearOverrun().
    [[nodiscard]] std::uint8_t overrun() const noexcept;
    void clearOverrun() noexcept;

private:
    friend class RingReadPass;
    ChannelRing* ring_;
};

// The writer's operations on one ring.
class RingWriter {
public:
    explicit RingWriter(ChannelRing& ring) noexcept : ring_(&ring) {}

    [[nodiscard]] std::int32_t capacity() const noexcept { return ring_->capacity_; }
    // Elements that can still be written; 0 on a bad index.
    [[nodiscard]] std::int32_t freeSpace() const noexcept;
    // Copies in, publishes the index, optionally pulses. The caller checks freeSpace() first (asserted).
    void write(std::int32_t count, const void* source, bool pulse) noexcept;

private:
    ChannelRing* ring_;
};

inline RingReader ChannelRing::reader() noexcept { return RingReader(*this); }
inline RingWriter ChannelRing::writer() noexcept { return RingWriter(*this); }

// One reader's walk over a ring of 1-byte elements, for a consumer of many small pieces: the
// writer's index is loaded once, pieces are read from a local cursor, and each consumed piece is
// published with one store of the read index. Inline, so that a loop over messages makes no call
// but the copies. Only the reader's thread uses it, for one drain at a time.
class RingReadPass {
public:
    explicit RingReadPass(RingReader reader) noexcept : ring_(*reader.ring_) {
        assert(ring_.capacity_ <= 0 || ring_.elementSize_ == 1);
        capacity_ = ring_.capacity_;
        storage_ = ring_.storage_;
        // Own index: relaxed, only this side stores it.
        read_ = ChannelRing::load(ring_.readIndex_, std::memory_order_relaxed);
        // The writer's: acquire, so the bytes it published before it are visible.
        write_ = ChannelRing::load(ring_.writeIndex_, std::memory_order_acquire);
        testhooks::reach(testhooks::Point::writeIndexLoaded);
        stopped_ = !ring_.validIndex(read_) || !ring_.validIndex(write_);
        if (stopped_) write_ = read_;  // reads as empty; nothing is addressed through a bad index
    }

    [[nodiscard]] std::int32_t capacity() const noexcept { return capacity_; }
    // Bytes between the cursor and the writer's index as last loaded.
    [[nodiscard]] std::int32_t available() const noexcept { return stopped_ ? 0 : ringUsed(write_, read_, capacity_); }

    // Loads the writer's index again; true when it moved to a valid place, so that more may be there.
    [[nodiscard]] bool reloadWrite() noexcept {
        if (stopped_) return false;
        // Acquire, as at the start of the pass.
        const std::int32_t write = ChannelRing::load(ring_.writeIndex_, std::memory_order_acquire);
        testhooks::reach(testhooks::Point::writeIndexLoaded);
        if (write == write_) return false;
        if (!ring_.validIndex(write)) {
            stopped_ = true;
            return false;
        }
        write_ = write;
        return true;
    }

    // Copies count bytes found at distance from the cursor; they must be available.
    void copy(std::int32_t distance, unsigned char* destination, std::int32_t count) const noexcept {
        assert(distance >= 0 && count >= 0 && distance + count <= available());
        std::int32_t place = read_ + distance;
        if (place >= capacity_) place -= capacity_;
        const std::int32_t first = capacity_ - place;
        if (count <= first) {
            std::memcpy(destination, storage_ + place, static_cast<std::size_t>(count));
            return;
        }
        std::memcpy(destination, storage_ + place, static_cast<std::size_t>(first));
        std::memcpy(destination + first, storage_, static_cast<std::size_t>(count - first));
    }
    // The four bytes at the cursor as a little-endian word, each byte wrapping on its own; they
    // must be available. Decoded in registers: it heads the drain's chain from one message to the next.
    [[nodiscard]] std::uint32_t littleEndianWord() const noexcept {
        assert(available() >= 4);
        const unsigned char* p = storage_ + read_;
        if (read_ <= capacity_ - 4) return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
        unsigned char bytes[4];
        copy(0, bytes, 4);
        return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t{bytes[3]} << 24);
    }

    // Moves the cursor over count available bytes and publishes it to the writer.
    void consume(std::int32_t count) noexcept {
        assert(count >= 0 && count <= available());
        read_ += count;
        if (read_ >= capacity_) read_ -= capacity_;
        // Release: the consumed bytes are copied out before the writer may reuse their places.
        ChannelRing::IndexRef(*ring_.readIndex_).store(read_, std::memory_order_release);
    }

    // Drops everything up to the writer's index as it is now, and reports it as the reader's loss.
    void dropToWriteIndex() noexcept {
        ring_.droppedLocally_ = true;
        if (stopped_) return;
        // Acquire, as at the start of the pass.
        const std::int32_t write = ChannelRing::load(ring_.writeIndex_, std::memory_order_acquire);
        if (!ring_.validIndex(write)) {
            stopped_ = true;
            return;
        }
        write_ = write;
        read_ = write;
        // Release, as in consume.
        ChannelRing::IndexRef(*ring_.readIndex_).store(read_, std::memory_order_release);
    }

private:
    ChannelRing& ring_;
    std::int32_t capacity_ = 0;
    unsigned char* storage_ = nullptr;
    std::int32_t read_ = 0;
    std::int32_t write_ = 0;
    bool stopped_ = false;  // a bad index was seen: the pass reads nothing more
};

}  // namespace gameclient
