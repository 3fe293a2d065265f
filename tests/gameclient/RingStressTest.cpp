// One writer thread and one reader thread on one small ring, as the game and the client run:
// every byte of a known sequence must come out in order, through many wrap-arounds, with the
// writer's index moving while the reader works. Built to run under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "gameclient/core/ChannelRing.h"
#include "gameclient/core/DataSlots.h"
#include "gameclient/core/Messages.h"

namespace gameclient {
namespace {

// A ring's shared words and storage in ordinary memory, attached as the view would be.
template <std::int32_t Capacity>
struct SmallRing {
    SmallRing() {
        RingAttachment a;
        a.capacity = Capacity;
        a.storage = storage;
        a.writeIndex = &writeIndex;
        a.readIndex = &readIndex;
        a.overrunFlag = &overrunFlag;
        ring.attach(a);
        ring.resetIndices();
    }
    alignas(4) std::int32_t writeIndex = -1;
    alignas(4) std::int32_t readIndex = -1;
    std::uint8_t overrunFlag = 0;
    unsigned char storage[Capacity] = {};
    ChannelRing ring;
};

// The stream's byte at position i: not periodic in any ring size used here.
unsigned char streamByte(std::uint64_t i) { return static_cast<unsigned char>(i * 131 + (i >> 9)); }

// Both sides give up after this long without the other moving, so a lost index fails the test.
constexpr auto kStall = std::chrono::seconds(10);

// Spins until ready() holds; false when the other side stalls or has given up.
template <typename Ready>
bool waitUntil(const std::atomic<bool>& givenUp, Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + kStall;
    while (!ready()) {
        // Relaxed: a plain stop request; nothing is read on the strength of it.
        if (givenUp.load(std::memory_order_relaxed) || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(RingStress, EveryByteOfTheStreamArrivesInOrder) {
    constexpr std::int32_t kCapacity = 61;
    constexpr std::uint64_t kBytes = 3'000'000;
    SmallRing<kCapacity> shared;
    std::atomic<bool> readerGaveUp{false};
    std::atomic<bool> writerStalled{false};  // relaxed: read after join, which orders it

    std::thread writer([&] {
        RingWriter out = shared.ring.writer();
        unsigned char chunk[kCapacity];
        std::uint64_t next = 0;
        std::int32_t size = 1;
        while (next < kBytes) {
            size = size % 23 + 1;  // 2..23, then 1 again: every size meets every offset
            const std::int32_t count = static_cast<std::int32_t>(std::min<std::uint64_t>(size, kBytes - next));
            if (!waitUntil(readerGaveUp, [&] { return out.freeSpace() >= count; })) {
                writerStalled.store(true, std::memory_order_relaxed);
                return;
            }
            for (std::int32_t i = 0; i < count; ++i) chunk[i] = streamByte(next + static_cast<std::uint64_t>(i));
            out.write(count, chunk, false);
            next += static_cast<std::uint64_t>(count);
        }
    });

    RingReader in = shared.ring.reader();
    unsigned char chunk[kCapacity];
    std::uint64_t next = 0;
    std::uint64_t mismatches = 0;
    std::int32_t size = 5;
    bool stalled = false;
    const std::atomic<bool> writerGaveUp{false};  // the writer stops on its own
    // One pass serves many pieces, looking at the writer's index again only when it runs short,
    // as a drain does; a new pass now and then starts from the published read index.
    std::optional<RingReadPass> pass;
    for (std::uint64_t piece = 0; next < kBytes && mismatches == 0; ++piece) {
        if (piece % 64 == 0) pass.emplace(in);
        size = size % 31 + 1;
        const std::int32_t want = static_cast<std::int32_t>(std::min<std::uint64_t>(size, kBytes - next));
        if (!waitUntil(writerGaveUp, [&] {
                if (pass->available() < want) static_cast<void>(pass->reloadWrite());
                return pass->available() >= want;
            })) {
            stalled = true;
            break;
        }
        // Alternate the ways in: one copy, byte by byte at their distances, a word and the rest.
        const int way = static_cast<int>(next % 3);
        if (way == 0) {
            pass->copy(0, chunk, want);
        } else if (way == 1) {
            for (std::int32_t i = 0; i < want; ++i) pass->copy(i, chunk + i, 1);
        } else if (want >= 4) {
            const std::uint32_t word = pass->littleEndianWord();
            for (int i = 0; i < 4; ++i) chunk[i] = static_cast<unsigned char>(word >> (8 * i));
            pass->copy(4, chunk + 4, want - 4);
        } else {
            pass->copy(0, chunk, want);
        }
        // Consumed in two steps now and then, so that the cursor also stops inside a piece.
        if (want > 1 && way == 1) {
            pass->consume(1);
            pass->consume(want - 1);
        } else {
            pass->consume(want);
        }
        for (std::int32_t i = 0; i < want; ++i) mismatches += chunk[i] != streamByte(next + static_cast<std::uint64_t>(i));
        next += static_cast<std::uint64_t>(want);
    }
    readerGaveUp.store(true, std::memory_order_relaxed);  // relaxed, as for its load
    writer.join();
    EXPECT_FALSE(stalled) << "the writer stopped publishing at byte " << next;
    EXPECT_FALSE(writerStalled.load(std::memory_order_relaxed)) << "the reader stopped freeing places";
    EXPECT_EQ(mismatches, 0u) << "first wrong chunk ends at byte " << next;
    EXPECT_EQ(next, kBytes);
}

// The drain against a live writer: each message's payload starts with its number, so the reader
// knows every byte it must find in the slot; data messages end in a marker, events report
// themselves. Messages straddle the wrap at every offset, and many arrive during a drain.
TEST(RingStress, TheDrainTakesEveryMessageIntactFromALiveWriter) {
    constexpr std::int32_t kCapacity = 211;
    constexpr std::uint32_t kMessages = 150'000;
    SmallRing<kCapacity> shared;
    std::atomic<bool> readerGaveUp{false};

    // Message n: kind 1 (a data kind, slot of 76 bytes) then a marker, or every fifth one an event
    // of kind 128 (slot of 165 bytes); 4 to 76 payload bytes.
    const auto isEvent = [](std::uint32_t n) { return n % 5 == 4; };
    const auto length = [](std::uint32_t n) { return static_cast<std::uint16_t>(4 + (n * 7) % 73); };
    const auto payloadByte = [](std::uint32_t n, int i) {
        return i < 4 ? static_cast<unsigned char>(n >> (8 * i)) : static_cast<unsigned char>(n * 13 + static_cast<std::uint32_t>(i));
    };

    std::thread writer([&] {
        RingWriter out = shared.ring.writer();
        unsigned char frame[4 + 76 + 4];
        for (std::uint32_t n = 0; n < kMessages; ++n) {
            const std::uint16_t len = length(n);
            frame[0] = isEvent(n) ? 128 : 1;
            frame[1] = 0;
            frame[2] = static_cast<unsigned char>(len & 0xFF);
            frame[3] = static_cast<unsigned char>(len >> 8);
            for (int i = 0; i < len; ++i) frame[4 + i] = payloadByte(n, i);
            std::int32_t size = 4 + len;
            if (!isEvent(n)) {
                const unsigned char marker[4] = {255, 0, 0, 0};
                std::copy(marker, marker + 4, frame + size);
                size += 4;
            }
            // Header and payload in two writes now and then, so that a drain finds half a message.
            const std::int32_t firstPart = n % 3 == 0 ? 2 + static_cast<std::int32_t>(n % 7) : size;
            if (!waitUntil(readerGaveUp, [&] { return out.freeSpace() >= size; })) return;
            out.write(firstPart, frame, false);
            out.write(size - firstPart, frame + firstPart, false);
        }
    });

    DataSlotTable slots;
    RingReader in = shared.ring.reader();
    std::uint32_t next = 0;
    std::uint32_t wrong = 0;
    bool stalled = false;
    auto deadline = std::chrono::steady_clock::now() + kStall;
    while (next < kMessages && wrong == 0) {
        int kind = 0;
        const DrainResult result = drainMessages(in, slots, kind);
        if (result == DrainResult::drained) {
            if (std::chrono::steady_clock::now() > deadline) {
                stalled = true;
                break;
            }
            std::this_thread::yield();
            continue;
        }
        deadline = std::chrono::steady_clock::now() + kStall;
        const int expectedKind = isEvent(next) ? 128 : 1;
        const bool expectedResult = isEvent(next) ? result == DrainResult::event && kind == 128
                                                  : result == DrainResult::sampleEnd && kind == kNoEvent;
        wrong += !expectedResult;
        wrong += slots.dataSize(expectedKind) != length(next);
        const unsigned char* payload = slots.dataSlot(expectedKind);
        for (int i = 0; payload != nullptr && i < length(next) && wrong == 0; ++i) wrong += payload[i] != payloadByte(next, i);
        slots.clearDataSlots();
        ++next;
    }
    readerGaveUp.store(true, std::memory_order_relaxed);  // relaxed, as for its load
    writer.join();
    EXPECT_FALSE(stalled) << "no message after " << next;
    EXPECT_EQ(wrong, 0u) << "message " << next << " came out wrong";
    EXPECT_EQ(next, kMessages);
    EXPECT_EQ(in.used(), 0);
}

}  // namespace
}  // namespace gameclient
