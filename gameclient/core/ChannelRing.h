#pragma once
// One single-writer, single-reader byte ring inside the channel's shared view.
// The descriptor owns nothing in the view: the events and the view belong to the channel.
// Each side stores only its own index; the other side's index is only loaded.

#include <cstdint>
#include <cstring>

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

// Copies count bytes, wrapping each side back to the start of its own region at the region's end.
// Inline: the drain calls it for every header and payload, most of them a few bytes long.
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

class ChannelRing {
public:
    ChannelRing() noexcept = default;
    ChannelRing(const ChannelRing&) = delete;
    ChannelRing& operator=(const ChannelRing&) = delete;
    virtual ~ChannelRing() { detach(); }

    // Takes the geometry and addresses; leaves the shared words as they are.
    void attach(const RingAttachment& attachment) noexcept;
    // Forgets everything but the overrun flag's address; closes nothing.
    void detach() noexcept;
    [[nodiscard]] bool attached() const noexcept { return capacity_ > 0 && storage_ != nullptr; }

    // Either side. An index outside 0..capacity-1 (a corrupted view) makes the ring read as
    // empty and full at once: nothing is read from or written to memory through it.
    [[nodiscard]] std::int32_t used() const noexcept;
    [[nodiscard]] std::int32_t freeSpace() const noexcept;

    // Reader side: the element at distance i from the read index, or null when not there.
    [[nodiscard]] const unsigned char* peek(std::int32_t distance) const noexcept;
    // Reader side: copies the count elements at distances 0..count-1 without consuming them;
    // false, nothing copied, when fewer are there. Same bytes as count peeks, one index load.
    [[nodiscard]] bool peekInto(void* destination, std::int32_t count) const noexcept;
    // Reader side: copy out and advance / advance only. The caller checks used() first.
    void read(void* destination, std::int32_t count) noexcept;
    void skip(std::int32_t count) noexcept;
    // Reader side: drops everything up to the writer's index (a message that can never fit).
    void dropToWriteIndex() noexcept;

    // Writer side: copies in, publishes the index, optionally pulses. The caller checks freeSpace().
    void write(std::int32_t count, const void* source, bool pulse) noexcept;

    // Reader side. Non-zero when the writer raised its flag, or when this reader had to drop data
    // on its own (see dropToWriteIndex); cleared together by clearOverrun().
    [[nodiscard]] std::uint8_t overrun() const noexcept;
    void clearOverrun() noexcept;

    // Indices as stored in the view (tests and diagnostics); -1 when detached.
    [[nodiscard]] std::int32_t writeIndex() const noexcept;
    [[nodiscard]] std::int32_t readIndex() const noexcept;
    [[nodiscard]] std::int32_t capacity() const noexcept { return capacity_; }

    // Sets both indices to 0, write index first (done once by the channel's open).
    void resetIndices() noexcept;

private:
    [[nodiscard]] bool validIndex(std::int32_t index) const noexcept { return index >= 0 && index < capacity_; }
    [[nodiscard]] std::int32_t advanced(std::int32_t index, std::int32_t count) const noexcept;
    [[nodiscard]] std::int32_t loadWrite() const noexcept;
    [[nodiscard]] std::int32_t loadRead() const noexcept;

    std::int32_t capacity_ = 0;
    std::int32_t elementSize_ = 0;
    void* dataEvent_ = nullptr;
    void* overrunEvent_ = nullptr;
    unsigned char* storage_ = nullptr;
    std::int32_t* writeIndex_ = nullptr;
    std::int32_t* readIndex_ = nullptr;
    std::uint8_t* overrunFlag_ = nullptr;
    PulseFunction pulse_ = nullptr;
    bool droppedLocally_ = false;  // the reader's own loss, reported like the writer's flag
};

}  // namespace gameclient
