#pragma once
// A channel view in ordinary memory with both rings attached, and a writer that plays the game
// with its own index arithmetic. The view is heap memory of exactly the view's size, so the
// sanitizers see any access outside it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "gameclient/core/ChannelRing.h"
#include "gameclient/core/ChannelView.h"

namespace gameclient::testing {

inline void countPulse(void* counter) noexcept { ++*static_cast<int*>(counter); }

class ViewFixture : public ::testing::Test {
protected:
    ViewFixture() : view_(new unsigned char[kViewSize]()) {
        initialiseChannelHeader(view());
        attachIncomingRing(incomingRing, view(), &incomingPulses, &incomingOverrunPulses, countPulse);
        attachOutgoingRing(outgoingRing, view(), &outgoingPulses, &outgoingOverrunPulses, countPulse);
    }

    unsigned char* view() { return view_.get(); }

    std::int32_t word(std::size_t offset) {
        std::int32_t value;
        std::memcpy(&value, view() + offset, sizeof value);
        return value;
    }
    void setWord(std::size_t offset, std::int32_t value) { std::memcpy(view() + offset, &value, sizeof value); }

    unsigned char* incomingStorage() { return view() + kIncomingBlock + kRingStorage; }
    unsigned char* outgoingStorage() { return view() + kOutgoingBlock + kRingStorage; }
    void setIncoming(std::int32_t write, std::int32_t read) {
        setWord(kIncomingBlock + kRingWriteIndex, write);
        setWord(kIncomingBlock + kRingReadIndex, read);
    }
    void setOutgoing(std::int32_t write, std::int32_t read) {
        setWord(kOutgoingBlock + kRingWriteIndex, write);
        setWord(kOutgoingBlock + kRingReadIndex, read);
    }
    std::int32_t incomingRead() { return word(kIncomingBlock + kRingReadIndex); }
    std::int32_t incomingWrite() { return word(kIncomingBlock + kRingWriteIndex); }
    std::int32_t outgoingWrite() { return word(kOutgoingBlock + kRingWriteIndex); }

    // The game's side: appends raw bytes at the incoming write index, place by place.
    void gameWrite(const std::vector<unsigned char>& bytes) {
        std::int32_t w = incomingWrite();
        for (unsigned char b : bytes) {
            incomingStorage()[w] = b;
            w = (w + 1) % kIncomingCapacity;
        }
        setWord(kIncomingBlock + kRingWriteIndex, w);
    }
    static std::vector<unsigned char> frame(std::uint8_t kind, std::uint16_t length, unsigned char fill = 0x5A) {
        std::vector<unsigned char> bytes{kind, 0, static_cast<unsigned char>(length & 0xFF), static_cast<unsigned char>(length >> 8)};
        for (std::uint16_t i = 0; i < length; ++i) bytes.push_back(static_cast<unsigned char>(fill + i));
        return bytes;
    }
    void gameMessage(std::uint8_t kind, std::uint16_t length, unsigned char fill = 0x5A) { gameWrite(frame(kind, length, fill)); }
    void gameMarker() { gameWrite({255, 0, 0, 0}); }

    // Reads n bytes of the outgoing ring starting at place start, wrapping on its own.
    std::vector<unsigned char> outgoingBytes(std::int32_t start, std::int32_t n) {
        std::vector<unsigned char> bytes;
        for (std::int32_t i = 0; i < n; ++i) bytes.push_back(outgoingStorage()[(start + i) % kOutgoingCapacity]);
        return bytes;
    }

    int incomingPulses = 0;
    int incomingOverrunPulses = 0;
    int outgoingPulses = 0;
    int outgoingOverrunPulses = 0;
    ChannelRing incomingRing;
    ChannelRing outgoingRing;
    // The client's side of each ring; the game's side is played on the words themselves.
    RingReader incoming{incomingRing};
    RingWriter outgoing{outgoingRing};

private:
    std::unique_ptr<unsigned char[]> view_;
};

}  // namespace gameclient::testing
