/*
 * Checks the commands a client puts into the outgoing ring: a code byte followed by one value byte
 * or by a 255-byte subscription mask. The tests place the ring's indices through the fixture, send
 * a command, then look at the bytes, the write index and the number of pulses. A command is
 * written whole with one pulse, or refused with nothing changed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "gameclient/core/Commands.h"
#include "tests/gameclient/ViewFixture.h"

namespace gameclient {
namespace {

// Lists the kinds in ascending order, whatever order they were asked for in, and fails the test on
// a mask byte other than 0 or 1.
std::vector<int> setBytes(const SubscriptionMask& mask) {
    std::vector<int> kinds;
    for (std::size_t k = 0; k < mask.size(); ++k) {
        if (mask[k] == 1) kinds.push_back(static_cast<int>(k));
        else EXPECT_EQ(mask[k], 0) << k;
    }
    return kinds;
}

TEST(SubscriptionMask, KeepsOnlyKindsBelow255OtherThan127) {
    // Of the seven entries 0 and 254 remain; 127, 255, -1 and 300 are dropped, and the second 0
    // sets the same byte again. A count of zero or less gives an empty mask.
    const int kinds[] = {0, 127, 254, 255, -1, 300, 0};
    EXPECT_EQ(setBytes(buildSubscriptionMask(7, kinds)), (std::vector<int>{0, 254}));
    EXPECT_TRUE(setBytes(buildSubscriptionMask(0, kinds)).empty());
    EXPECT_TRUE(setBytes(buildSubscriptionMask(-3, kinds)).empty());
}

class CommandTest : public testing::ViewFixture {};

TEST_F(CommandTest, SubscribeWritesCodeOneThenTheMaskAndPulsesOnce) {
    const int kinds[] = {0, 1, 2, 3, 4, 5, 64, 65, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137};
    ASSERT_TRUE(sendSubscribe(outgoing, 18, kinds));
    // One code byte and 255 mask bytes.
    EXPECT_EQ(outgoingWrite(), 256);
    EXPECT_EQ(outgoingPulses, 1);
    const std::vector<unsigned char> bytes = outgoingBytes(0, 256);
    EXPECT_EQ(bytes[0], kCommandSubscribe);
    SubscriptionMask mask{};
    std::copy(bytes.begin() + 1, bytes.end(), mask.begin());
    EXPECT_EQ(setBytes(mask), std::vector<int>(std::begin(kinds), std::end(kinds)));

    ASSERT_TRUE(sendSubscribe(outgoing, 0, nullptr));  // an empty list still sends a mask
    EXPECT_EQ(outgoingBytes(256, 1)[0], kCommandSubscribe);
    EXPECT_EQ(outgoingWrite(), 512);
}

TEST_F(CommandTest, ValueCommandsCarryTheirCodeAndValue) {
    ASSERT_TRUE(sendValueCommand(outgoing, kCommand2, 0));
    ASSERT_TRUE(sendValueCommand(outgoing, kCommand0, 1));
    EXPECT_EQ(outgoingBytes(0, 4), (std::vector<unsigned char>{2, 0, 0, 1}));
    EXPECT_EQ(outgoingPulses, 2);
}

struct Bound {
    int free;  // free places before the command
    bool subscribe;
    bool accepted;
};

// Each command asks for one free place more than it takes.
TEST_F(CommandTest, FreeSpaceBoundsAreExact) {
    // A subscription takes 256 places and needs 257 free; a value command takes 2 and needs 3.
    const Bound bounds[] = {{257, true, true}, {256, true, false}, {3, false, true}, {2, false, false}, {0, false, false}};
    for (const auto& b : bounds) {
        SCOPED_TRACE(::testing::Message() << "free=" << b.free << (b.subscribe ? " subscribe" : " value"));
        // For free = 257 the read index is 1258, and 1258 - 1000 - 1 = 257.
        setOutgoing(1000, 1000 + b.free + 1);  // w < r: free = r - w - 1
        outgoingPulses = 0;
        const std::vector<unsigned char> before = outgoingBytes(0, kOutgoingCapacity);
        const bool accepted = b.subscribe ? sendSubscribe(outgoing, 0, nullptr) : sendValueCommand(outgoing, kCommand2, 9);
        EXPECT_EQ(accepted, b.accepted);
        if (accepted) {
            EXPECT_EQ(outgoing.freeSpace(), 1);
            EXPECT_EQ(outgoingPulses, 1);
        } else {
            EXPECT_EQ(outgoingWrite(), 1000);
            EXPECT_EQ(outgoingPulses, 0);
            EXPECT_EQ(outgoingBytes(0, kOutgoingCapacity), before);
        }
    }
}

TEST_F(CommandTest, CommandStraddlingTheEndArrivesIntact) {
    const int kinds[] = {3, 200, 254};
    // 87 bytes fit before the end and the other 169 go to the start, which is where the write
    // index stops.
    setOutgoing(kOutgoingCapacity - 87, 300);
    ASSERT_TRUE(sendSubscribe(outgoing, 3, kinds));
    EXPECT_EQ(outgoingWrite(), 256 - 87);
    const std::vector<unsigned char> bytes = outgoingBytes(kOutgoingCapacity - 87, 256);
    EXPECT_EQ(bytes[0], kCommandSubscribe);
    SubscriptionMask mask{};
    std::copy(bytes.begin() + 1, bytes.end(), mask.begin());
    EXPECT_EQ(setBytes(mask), (std::vector<int>{3, 200, 254}));

    // The code takes the last place and the value place 0, so the write index ends at 1.
    setOutgoing(kOutgoingCapacity - 1, 0 + 10);
    ASSERT_TRUE(sendValueCommand(outgoing, kCommand0, 0xAB));
    EXPECT_EQ(outgoingBytes(kOutgoingCapacity - 1, 2), (std::vector<unsigned char>{0, 0xAB}));
    EXPECT_EQ(outgoingWrite(), 1);
}

TEST_F(CommandTest, CorruptedIndicesMakeCommandsFail) {
    // Valid indices end at kOutgoingCapacity - 1, so this is the first one out of range.
    setOutgoing(0, kOutgoingCapacity);  // the game's read index out of range
    EXPECT_FALSE(sendValueCommand(outgoing, kCommand2, 1));
    EXPECT_FALSE(sendSubscribe(outgoing, 0, nullptr));
    EXPECT_EQ(outgoingWrite(), 0);
    setOutgoing(0, 0);
    EXPECT_TRUE(sendValueCommand(outgoing, kCommand2, 1));
}

}  // namespace
}  // namespace gameclient
