/*
 * Checks how channel names are composed and bounded, then how a fresh view is prepared. The name
 * tests use names that fit, that just fit and that are one character too long. The view test fills
 * ordinary memory with a marker byte, sets up the header before attaching both rings, and then
 * looks at which bytes changed and which stayed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "gameclient/core/ChannelView.h"

namespace gameclient {
namespace {

struct NameCase {
    const char* sim;
    const char* variant;
    const char* prefix;
};

TEST(ChannelNames, ComposedFromSimNameAndVariant) {
    const NameCase cases[] = {
        {"Kestro", nullptr, "@Tollmar@Kestro@"},
        {"Kestro", "", "@Tollmar@Kestro@"},
        {"Kestro", "Beta", "@Tollmar@Kestro@Beta@"},
    };
    for (const auto& c : cases) {
        ChannelNames names;
        // A null and an empty variant give the same prefix; a non-empty one adds its own part and
        // a closing '@'.
        ASSERT_TRUE(composeChannelNames(c.sim, c.variant, names));
        const std::string prefix = c.prefix;
        EXPECT_STREQ(names.begun, (prefix + "Begun").c_str());
        EXPECT_STREQ(names.ring[0], (prefix + "Ring0").c_str());
        EXPECT_STREQ(names.ring[1], (prefix + "Ring1").c_str());
        EXPECT_STREQ(names.ring[2], (prefix + "Ring2").c_str());
        EXPECT_STREQ(names.ring[3], (prefix + "Ring3").c_str());
        EXPECT_STREQ(names.data, (prefix + "Data").c_str());
    }
}

TEST(ChannelNames, NamesThatWouldNotFitAreRefused) {
    // "@Tollmar@" + sim + "@" + "Begun" + NUL must fit 128 bytes: a sim name of 112 is the longest.
    const std::string longest(112, 's');
    ChannelNames names;
    ASSERT_TRUE(composeChannelNames(longest.c_str(), nullptr, names));
    EXPECT_EQ(std::strlen(names.begun), 127u);
    EXPECT_FALSE(composeChannelNames(std::string(113, 's').c_str(), nullptr, names));
    // The struct still held the 127-character name from the call before, so an empty string here
    // shows that a refusal clears it.
    EXPECT_EQ(names.begun[0], '\0');
    EXPECT_FALSE(composeChannelNames(std::string(5000, 's').c_str(), nullptr, names));
    // With a variant: 9 + 6 + 1 + v + 1 + 5 + 1 <= 128.
    EXPECT_TRUE(composeChannelNames("Kestro", std::string(105, 'v').c_str(), names));
    // A variant of 105 gives 9 + 6 + 1 + 105 + 1 + 5 + 1 = 128 and fits; 106 gives 129.
    EXPECT_FALSE(composeChannelNames("Kestro", std::string(106, 'v').c_str(), names));
    EXPECT_FALSE(composeChannelNames(nullptr, nullptr, names));
}

TEST(ChannelViewHeader, InitialisedHeaderAndRingsLeaveTheRestAsFound) {
    auto view = std::make_unique<unsigned char[]>(kViewSize);
    std::memset(view.get(), 0xAB, kViewSize);
    initialiseChannelHeader(view.get());
    ChannelRing in;
    ChannelRing out;
    attachIncomingRing(in, view.get(), nullptr, nullptr, nullptr);
    attachOutgoingRing(out, view.get(), nullptr, nullptr, nullptr);

    const unsigned char header[6] = {3, 0, 0, 0, 1, 0};
    EXPECT_EQ(std::memcmp(view.get(), header, sizeof header), 0);
    EXPECT_EQ(view[6], 0xAB);
    for (std::size_t offset : {0x1000u, 0x1004u, 0x2000u, 0x2004u}) {
        std::int32_t index;
        std::memcpy(&index, view.get() + offset, sizeof index);
        EXPECT_EQ(index, 0) << offset;
    }
    EXPECT_EQ(view[0x1008], 0xAB);  // overrun flags are not the client's to initialise
    EXPECT_EQ(view[0x2008], 0xAB);
    EXPECT_EQ(view[0x1009], 0xAB);
    // One place stays empty, so each ring offers its capacity less one: 4087 - 1 = 4086 for the
    // outgoing ring.
    EXPECT_EQ(in.writer().freeSpace(), 65526);
    EXPECT_EQ(out.writer().freeSpace(), 4086);

    view[kSimActiveOffset] = 2;
    EXPECT_EQ(simActive(view.get()), 2);
    setClientAttached(view.get(), 0);
    EXPECT_EQ(view[kClientAttachedOffset], 0);
}

}  // namespace
}  // namespace gameclient
