#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <numeric>
#include <vector>

#include "gameclient/core/ChannelRing.h"
#include "tests/gameclient/ViewFixture.h"

namespace gameclient {
namespace {

using testing::ViewFixture;

struct CountCase {
    std::int32_t write, read, capacity, used, free;
};

TEST(RingCounts, UsedAndFreeFollowTheOneEmptyPlaceRule) {
    const CountCase cases[] = {
        {5, 5, 4087, 0, 4086},       // empty
        {4086, 0, 4087, 4086, 0},    // full at the end
        {3, 4, 4087, 4086, 0},       // full, writer just behind the reader
        {10, 4080, 4087, 17, 4069},  // writer wrapped
        {0, 0, 1, 0, 0},             // a one-place ring can hold nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "w=" << c.write << " r=" << c.read << " cap=" << c.capacity);
        EXPECT_EQ(ringUsed(c.write, c.read, c.capacity), c.used);
        EXPECT_EQ(ringFree(c.write, c.read, c.capacity), c.free);
    }
    for (std::int32_t w = 0; w < 7; ++w)
        for (std::int32_t r = 0; r < 7; ++r) EXPECT_EQ(ringUsed(w, r, 7) + ringFree(w, r, 7), 6) << w << "," << r;
}

TEST(CopyCircular, WrapsEachSideAtItsOwnRegionEnd) {
    std::array<unsigned char, 7> src{};
    std::iota(src.begin(), src.end(), 1);  // 1..7
    std::array<unsigned char, 5> dst{};
    // Source starts at place 5 of 7, destination at place 3 of 5: both wrap, at different points.
    copyCircular(dst.data() + 3, dst.data(), 5, src.data() + 5, src.data(), 7, 5);
    EXPECT_EQ(dst, (std::array<unsigned char, 5>{1, 2, 3, 6, 7}));  // 6,7 then 1,2,3 after both wrap
    copyCircular(dst.data(), dst.data(), 5, src.data() + 3, src.data(), 7, 0);
    EXPECT_EQ(dst[0], 1);  // zero count copies nothing
}

class RingTest : public ViewFixture {};

TEST_F(RingTest, AttachStartsEmptyWithIndicesZero) {
    EXPECT_EQ(outgoing.capacity(), 4087);
    EXPECT_EQ(incoming.capacity(), 65527);
    EXPECT_EQ(incoming.used(), 0);
    EXPECT_EQ(incomingRing.writer().freeSpace(), 65526);
    EXPECT_EQ(RingReadPass(incoming).available(), 0);
}

TEST_F(RingTest, WriteAcrossTheEndWrapsAndPulsesOnce) {
    setOutgoing(4085, 4085);
    const unsigned char bytes[5] = {1, 2, 3, 4, 5};
    outgoing.write(5, bytes, true);
    EXPECT_EQ(outgoingStorage()[4085], 1);
    EXPECT_EQ(outgoingStorage()[4086], 2);
    EXPECT_EQ(outgoingStorage()[0], 3);
    EXPECT_EQ(outgoingStorage()[2], 5);
    EXPECT_EQ(outgoingWrite(), 3);
    EXPECT_EQ(outgoingPulses, 1);
    EXPECT_EQ(outgoingRing.reader().used(), 5);
}

// A pulse wakes a reader that then loads the index: the index must be stored by then, or the
// reader finds nothing and goes back to its wait with the bytes unseen.
TEST(RingWriterPulse, ComesAfterTheIndexAndTheBytesAreStored) {
    struct Seen {
        const ChannelRing* ring = nullptr;
        const unsigned char* storage = nullptr;
        std::int32_t writeIndex = -1;
        unsigned char lastByte = 0;
        int pulses = 0;
    };
    alignas(4) std::int32_t writeIndex = 0;
    alignas(4) std::int32_t readIndex = 0;
    std::uint8_t overrun = 0;
    unsigned char storage[16] = {};
    ChannelRing ring;
    Seen seen{&ring, storage};
    RingAttachment a;
    a.capacity = 16;
    a.storage = storage;
    a.writeIndex = &writeIndex;
    a.readIndex = &readIndex;
    a.overrunFlag = &overrun;
    a.dataEvent = &seen;
    a.pulse = [](void* event) noexcept {
        auto* s = static_cast<Seen*>(event);
        s->writeIndex = s->ring->writeIndex();
        s->lastByte = s->storage[2];
        ++s->pulses;
    };
    ring.attach(a);
    ring.resetIndices();
    const unsigned char bytes[3] = {7, 8, 9};
    ring.writer().write(3, bytes, true);
    EXPECT_EQ(seen.pulses, 1);
    EXPECT_EQ(seen.writeIndex, 3) << "pulsed before the index was stored";
    EXPECT_EQ(seen.lastByte, 9);
}

TEST_F(RingTest, WriteOfNothingNeitherCopiesNorPulses) {
    const unsigned char byte = 9;
    outgoing.write(0, &byte, true);
    outgoing.write(-3, &byte, true);
    EXPECT_EQ(outgoingWrite(), 0);
    EXPECT_EQ(outgoingStorage()[0], 0);
    EXPECT_EQ(outgoingPulses, 0);
    outgoing.write(1, &byte, false);
    EXPECT_EQ(outgoingPulses, 0);
    EXPECT_EQ(outgoingWrite(), 1);
}

TEST_F(RingTest, ReadPassCopiesAcrossTheEnd) {
    setOutgoing(2, 4086);  // places 4086, 0, 1 hold data
    outgoingStorage()[4086] = 0xA1;
    outgoingStorage()[0] = 0xA2;
    outgoingStorage()[1] = 0xA3;
    RingReadPass game(outgoingRing.reader());
    EXPECT_EQ(game.available(), 3);
    unsigned char out[3] = {};
    game.copy(0, out, 3);
    EXPECT_EQ(out[0], 0xA1);
    EXPECT_EQ(out[1], 0xA2);
    EXPECT_EQ(out[2], 0xA3);
    game.copy(2, out, 1);
    EXPECT_EQ(out[0], 0xA3);
    EXPECT_EQ(word(kOutgoingBlock + kRingReadIndex), 4086) << "copies consume nothing";
    game.consume(3);
    EXPECT_EQ(word(kOutgoingBlock + kRingReadIndex), 2);
    EXPECT_EQ(game.available(), 0);
    EXPECT_EQ(outgoingRing.reader().used(), 0);
}

// Each byte of the word wraps on its own, wherever the end of the storage falls in it.
TEST_F(RingTest, ReadPassWordStraddlingTheEnd) {
    for (std::int32_t start : {kIncomingCapacity - 4, kIncomingCapacity - 3, kIncomingCapacity - 2, kIncomingCapacity - 1}) {
        SCOPED_TRACE(start);
        setIncoming(start, start);
        gameWrite({0x11, 0x22, 0x33, 0x44});
        RingReadPass pass(incoming);
        ASSERT_EQ(pass.available(), 4);
        EXPECT_EQ(pass.littleEndianWord(), 0x44332211u);
    }
}

TEST(RingAdvance, ReducesIntoTheRing) {
    EXPECT_EQ(ringAdvance(7, kIncomingCapacity, kIncomingCapacity), 7);
    EXPECT_EQ(ringAdvance(7, 2 * kIncomingCapacity + 1, kIncomingCapacity), 8);
    EXPECT_EQ(ringAdvance(8, kIncomingCapacity - 8, kIncomingCapacity), 0);
    EXPECT_EQ(ringAdvance(INT32_MAX - 1, INT32_MAX, kIncomingCapacity), static_cast<std::int32_t>((2LL * INT32_MAX - 1) % kIncomingCapacity));
}

TEST_F(RingTest, ConsumePublishesTheAdvancedIndex) {
    setIncoming(5, kIncomingCapacity - 2);  // 7 bytes, wrapping
    RingReadPass pass(incoming);
    pass.consume(3);
    EXPECT_EQ(incomingRead(), 1);
    EXPECT_EQ(pass.available(), 4);
    pass.consume(4);
    EXPECT_EQ(incomingRead(), 5);
    EXPECT_EQ(incoming.used(), 0);
}

// The drain's pass looks at the writer's index once, and again only when asked; a bad index
// seen then stops it for good.
TEST_F(RingTest, ReadPassSeesTheWriterOnlyWhenItLooksAgain) {
    setIncoming(10, 4);
    RingReadPass pass(incoming);
    EXPECT_EQ(pass.available(), 6);
    setWord(kIncomingBlock + kRingWriteIndex, 30);
    EXPECT_EQ(pass.available(), 6);
    EXPECT_TRUE(pass.reloadWrite());
    EXPECT_EQ(pass.available(), 26);
    EXPECT_FALSE(pass.reloadWrite()) << "the index has not moved since";
    pass.consume(26);
    EXPECT_EQ(incomingRead(), 30);
    setWord(kIncomingBlock + kRingWriteIndex, kIncomingCapacity);
    EXPECT_FALSE(pass.reloadWrite());
    setWord(kIncomingBlock + kRingWriteIndex, 40);
    EXPECT_FALSE(pass.reloadWrite());
    EXPECT_EQ(pass.available(), 0);
}

struct BadIndices {
    std::int32_t write, read;
};

// A corrupted view must never steer a copy outside the ring; the ring reads as empty and full.
TEST_F(RingTest, IndicesOutsideTheRingAreNeverUsedAndRecoveryWorks) {
    const BadIndices cases[] = {
        {-1, 0}, {kIncomingCapacity, 0}, {INT32_MAX, 0}, {INT32_MIN, 0},
        {0, -1}, {0, kIncomingCapacity}, {5, INT32_MAX}, {5, INT32_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "w=" << c.write << " r=" << c.read);
        setIncoming(c.write, c.read);
        setOutgoing(c.write, c.read);
        const std::vector<unsigned char> before(view(), view() + kViewSize);

        EXPECT_EQ(incoming.used(), 0);
        EXPECT_EQ(incomingRing.writer().freeSpace(), 0);
        EXPECT_EQ(outgoing.freeSpace(), 0);
        {
            RingReadPass pass(incoming);
            EXPECT_EQ(pass.available(), 0);
            EXPECT_FALSE(pass.reloadWrite());
            pass.dropToWriteIndex();  // stores nothing through a bad index, reports the loss
            EXPECT_EQ(incoming.overrun(), 1);
            incoming.clearOverrun();
        }
        // The writer checks no room, but never addresses memory through a bad index of its own.
        const unsigned char bytes[4] = {7, 7, 7, 7};
        const auto outside = [](std::int32_t index) { return index < 0 || index >= kIncomingCapacity; };
        if (outside(c.write)) outgoing.write(4, bytes, true);
        EXPECT_EQ(std::vector<unsigned char>(view(), view() + kViewSize), before);
        EXPECT_EQ(outgoingPulses, 0);
    }
    setIncoming(3, 1);
    incomingStorage()[1] = 0x44;
    EXPECT_EQ(incoming.used(), 2);
    RingReadPass pass(incoming);
    ASSERT_EQ(pass.available(), 2);
    unsigned char first = 0;
    pass.copy(0, &first, 1);
    EXPECT_EQ(first, 0x44);
    setOutgoing(0, 0);
    const unsigned char byte = 0x55;
    outgoing.write(1, &byte, true);
    EXPECT_EQ(outgoingStorage()[0], 0x55);
    EXPECT_EQ(outgoingPulses, 1);
}

TEST_F(RingTest, OverrunReportsAndClearsTheSharedFlagWithoutPulsing) {
    EXPECT_EQ(incoming.overrun(), 0);
    view()[kIncomingBlock + kRingOverrunFlag] = 1;
    EXPECT_EQ(incoming.overrun(), 1);
    incoming.clearOverrun();
    EXPECT_EQ(view()[kIncomingBlock + kRingOverrunFlag], 0);
    EXPECT_EQ(incoming.overrun(), 0);
    EXPECT_EQ(incomingPulses + incomingOverrunPulses, 0);
}

TEST_F(RingTest, DetachedRingDoesNothing) {
    incomingRing.detach();
    EXPECT_EQ(incoming.capacity(), 0);
    EXPECT_EQ(incoming.used(), 0);
    RingReadPass pass(incoming);
    EXPECT_EQ(pass.available(), 0);
    EXPECT_FALSE(pass.reloadWrite());
    EXPECT_EQ(incomingRing.writeIndex(), -1);
    // Nothing is read through the flag's address either: the view may be unmapped by now.
    view()[kIncomingBlock + kRingOverrunFlag] = 1;
    EXPECT_EQ(incoming.overrun(), 0);
}

}  // namespace
}  // namespace gameclient
