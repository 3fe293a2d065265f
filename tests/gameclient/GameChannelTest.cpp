/*
 * Drives a GameChannel, the client's side, against a GameEnd, the game's side, over real named
 * Windows events and a shared memory mapping. The client opens the channel, the game attaches to
 * the same names, and messages and commands then travel through two rings in the shared view.
 * Helpers look the objects up by name and read raw words of the view, so that results are checked
 * from outside the channel's own bookkeeping. The names are the state shared between tests: one
 * test's objects must be gone before the next opens the channel, which the fixture checks after
 * each test.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/gameclient/HookAt.h"
#include "tests/support/ChildProcess.h"
#include "gameclient/win/GameChannel.h"
#include "standins/gameside/GameEnd.h"
#include "platform/win/UniqueHandle.h"

namespace gameclient {
namespace {

using namespace std::chrono_literals;

// Must match the names the channel builds from "Kestro" and must end in "@", as the suffixes are
// appended directly: "@Tollmar@Kestro@" + "Ring0".
const std::string kPrefix = "@Tollmar@Kestro@";

// Opens the name and lets the temporary handle go at once, so the probe itself doesn't keep the
// object alive. OpenEventA also fails when the name belongs to another type of object, so a
// mapping squatting on an event's name reads as no event.
bool eventExists(const std::string& name) {
    return static_cast<bool>(win::UniqueHandle{::OpenEventA(SYNCHRONIZE, FALSE, name.c_str())});
}
bool mappingExists(const std::string& name) {
    return static_cast<bool>(win::UniqueHandle{::OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str())});
}
// True if even one of the six objects is left. The prefix must include its final "@".
bool anyChannelObjectExists(const std::string& prefix) {
    return eventExists(prefix + "Begun") || eventExists(prefix + "Ring0") || eventExists(prefix + "Ring1") ||
           eventExists(prefix + "Ring2") || eventExists(prefix + "Ring3") || mappingExists(prefix + "Data");
}

// Copies through memcpy, so neither the view's type nor its alignment matters. It is a plain read
// with no ordering, fit for moments when the other side isn't writing that word.
std::int32_t wordAt(const unsigned char* view, std::size_t offset) {
    std::int32_t value;
    std::memcpy(&value, view + offset, sizeof value);
    return value;
}
void setWordAt(unsigned char* view, std::size_t offset, std::int32_t value) { std::memcpy(view + offset, &value, sizeof value); }

// Each test gets a new channel and game end, but the object names are shared by the whole Windows
// session. Two runs of these tests at the same time in one session would therefore disturb each
// other.
class GameChannelTest : public ::testing::Test {
protected:
    // Both ends let go before the check, because a named object lives on while any handle to it is
    // open. Handles local to a test body are already closed here, since the body has returned.
    void TearDown() override {
        game.detach();
        if (channel.isOpen()) channel.close();
        EXPECT_FALSE(anyChannelObjectExists(kPrefix)) << "a test left channel objects behind";
    }

    // The channel opens first, as the game end attaches to objects that must already exist.
    // Returns void because the ASSERT macros need it.
    void openWithGame() {
        ASSERT_TRUE(channel.open("Kestro"));
        ASSERT_TRUE(game.attach());
    }

    GameChannel channel;
    gameside::GameEnd game;
};

TEST_F(GameChannelTest, OpenCreatesTheNamedObjectsAndCloseRemovesThem) {
    ASSERT_TRUE(channel.open("Kestro"));
    EXPECT_TRUE(channel.isOpen());
    for (const char* suffix : {"Begun", "Ring0", "Ring1", "Ring2", "Ring3"}) EXPECT_TRUE(eventExists(kPrefix + suffix)) << suffix;
    EXPECT_TRUE(mappingExists(kPrefix + "Data"));
    EXPECT_STREQ(channel.names().begun, "@Tollmar@Kestro@Begun");
    // The begun event is created signalled and manual-reset.
    win::UniqueHandle begun{::OpenEventA(SYNCHRONIZE, FALSE, (kPrefix + "Begun").c_str())};
    // Two waits in a row tell the reset modes apart: an auto-reset event would be cleared by the
    // first wait and the second would time out.
    EXPECT_EQ(::WaitForSingleObject(begun.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(::WaitForSingleObject(begun.get(), 0), WAIT_OBJECT_0);
    // This handle alone would keep "Begun" alive past close() and fail the last check below.
    begun.reset();

    channel.close();
    EXPECT_FALSE(channel.isOpen());
    EXPECT_EQ(channel.view(), nullptr);
    EXPECT_FALSE(anyChannelObjectExists(kPrefix));
}

// The variant adds one more part to each name. TearDown looks only under the plain prefix, so the
// variant's objects are checked here.
TEST_F(GameChannelTest, VariantNamesAndNamesTooLong) {
    ASSERT_TRUE(channel.open("Kestro", "Beta"));
    EXPECT_TRUE(eventExists("@Tollmar@Kestro@Beta@Begun"));
    EXPECT_TRUE(mappingExists("@Tollmar@Kestro@Beta@Data"));
    EXPECT_FALSE(eventExists(kPrefix + "Begun"));
    ASSERT_TRUE(game.attach("Kestro", "Beta"));
    game.detach();
    channel.close();
    EXPECT_FALSE(anyChannelObjectExists("@Tollmar@Kestro@Beta@"));

    // "@Tollmar@" (9) + 113 + "@" (1) + "Begun" (5) makes 128 characters, or 129 with the
    // terminating null. With 112 letters the total is 128 including the null, the longest that
    // fits.
    const std::string tooLong(113, 'k');
    EXPECT_FALSE(channel.open(tooLong.c_str()));
    EXPECT_FALSE(channel.isOpen());
    // The same name cut to the longest that fits would have been created by a truncating open.
    EXPECT_FALSE(anyChannelObjectExists("@Tollmar@" + tooLong.substr(0, 112) + "@"));
    // The variant counts towards the same limit: "@Tollmar@Kestro@" (16) + 106 + "@" (1) + 5 is
    // again 128 characters before the null.
    EXPECT_FALSE(channel.open("Kestro", std::string(106, 'v').c_str()));
    EXPECT_FALSE(channel.isOpen());
}

TEST_F(GameChannelTest, ViewHeaderAndRingIndicesAfterOpen) {
    openWithGame();
    const unsigned char* view = game.view();
    std::uint32_t version;
    std::memcpy(&version, view, sizeof version);
    EXPECT_EQ(version, 3u);
    EXPECT_EQ(game.clientAttached(), 1);
    EXPECT_EQ(view[5], 0);
    // open() writes the index words itself, whereas the flag bytes checked next are zero because
    // Windows hands out a new mapping zero-filled. The test with a pre-filled mapping shows the
    // difference.
    for (std::size_t offset : {0x1000u, 0x1004u, 0x2000u, 0x2004u}) EXPECT_EQ(wordAt(view, offset), 0) << offset;
    EXPECT_EQ(view[0x1008], 0);
    EXPECT_EQ(view[0x2008], 0);
    EXPECT_EQ(game.incomingFree(), 65526);

    EXPECT_FALSE(channel.isSimActive());
    game.setSimActive(true);
    EXPECT_TRUE(channel.isSimActive());

    channel.close();
    EXPECT_EQ(game.clientAttached(), 0);  // the game still maps the view and sees the client gone
    // The pointer came from the game end's own mapping, so it stays valid after the client has
    // closed its view.
    EXPECT_EQ(view[5], 1);
}

// The game may read the view the moment "Begun" exists: while the header and the rings are
// being prepared, and once they are ready, "Begun" must not be there yet.
TEST_F(GameChannelTest, BegunAppearsOnlyOnceHeaderAndRingsAreReady) {
    const std::string begun = kPrefix + "Begun";
    // Both flags start as true, the failing value, so a hook that never ran can't pass for a
    // correct order.
    bool begunWhilePreparing = true;
    bool begunWhenPrepared = true;
    {
        testing::HookAt preparing(testhooks::Point::viewPreparing, [&](int) { begunWhilePreparing = eventExists(begun); });
        ASSERT_TRUE(channel.open("Kestro"));
        EXPECT_EQ(preparing.reached(), 1);
    }
    channel.close();
    {
        testing::HookAt prepared(testhooks::Point::viewPrepared, [&](int) { begunWhenPrepared = eventExists(begun); });
        ASSERT_TRUE(channel.open("Kestro"));
        EXPECT_EQ(prepared.reached(), 1);
    }
    EXPECT_FALSE(begunWhilePreparing);
    EXPECT_FALSE(begunWhenPrepared);
    EXPECT_TRUE(eventExists(begun));
}

TEST_F(GameChannelTest, ExistingMappingIsUsedWithItsFlagsAsFound) {
    win::UniqueHandle dirty{::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kViewSize, (kPrefix + "Data").c_str())};
    ASSERT_TRUE(dirty);
    win::UniqueView dirtyView{::MapViewOfFile(dirty.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kViewSize)};
    ASSERT_TRUE(dirtyView);
    auto* bytes = static_cast<unsigned char*>(dirtyView.get());
    // With every byte set to 0xAB, a byte that open() writes stands out from one it leaves alone:
    // the version, bytes 4 and 5 and the ring indices change, while byte 6 and both flags at
    // offset 8 of the ring blocks keep 0xAB.
    std::memset(bytes, 0xAB, kViewSize);

    ASSERT_TRUE(channel.open("Kestro"));
    EXPECT_EQ(bytes[0], 3);
    EXPECT_EQ(bytes[4], 1);
    EXPECT_EQ(bytes[5], 0);
    EXPECT_EQ(bytes[6], 0xAB);
    EXPECT_EQ(wordAt(bytes, 0x2000), 0);
    EXPECT_EQ(wordAt(bytes, 0x1004), 0);
    EXPECT_EQ(bytes[0x1008], 0xAB);
    EXPECT_EQ(bytes[0x2008], 0xAB);
    channel.close();
    EXPECT_EQ(bytes[4], 0);
}

// Ring0 acts as the claim on the channel: if it exists already, whoever made it, open() gives up
// before creating anything else.
TEST_F(GameChannelTest, SecondOpenWhileRing0ExistsCreatesNothing) {
    ASSERT_TRUE(channel.open("Kestro"));
    GameChannel second;
    EXPECT_FALSE(second.open("Kestro"));
    EXPECT_FALSE(second.isOpen());
    channel.close();
    EXPECT_FALSE(anyChannelObjectExists(kPrefix));  // the second one holds nothing

    win::UniqueHandle foreignRing0{::CreateEventA(nullptr, FALSE, FALSE, (kPrefix + "Ring0").c_str())};
    ASSERT_TRUE(foreignRing0);
    EXPECT_FALSE(channel.open("Kestro"));
    EXPECT_FALSE(channel.isOpen());
    for (const char* suffix : {"Begun", "Ring1", "Ring2", "Ring3"}) EXPECT_FALSE(eventExists(kPrefix + suffix)) << suffix;
    EXPECT_FALSE(mappingExists(kPrefix + "Data"));
}

struct Squatter {
    const char* suffix;
    bool asMapping;  // otherwise an event
    // Used only when asMapping is set. For "Data" it must be smaller than kViewSize, so that
    // opening the mapping succeeds and mapping the full view fails; for the other names the size
    // plays no part.
    DWORD mappingSize;
};

// A name held by an object of another type (or a mapping too small to map) makes that step fail
// for real; afterwards none of the channel's own objects may be left.
TEST_F(GameChannelTest, EveryFailurePathOfOpenClosesWhatItCreated) {
    const Squatter squatters[] = {
        {"Ring1", true, 4096}, {"Ring3", true, 4096}, {"Data", false, 0}, {"Begun", true, 4096}, {"Data", true, 4096},
    };
    for (const auto& squatter : squatters) {
        SCOPED_TRACE(::testing::Message() << squatter.suffix << (squatter.asMapping ? " as mapping" : " as event"));
        const std::string name = kPrefix + squatter.suffix;
        win::UniqueHandle squat{squatter.asMapping
                                    ? ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, squatter.mappingSize, name.c_str())
                                    : ::CreateEventA(nullptr, TRUE, FALSE, name.c_str())};
        ASSERT_TRUE(squat);
        EXPECT_FALSE(channel.open("Kestro"));
        EXPECT_FALSE(channel.isOpen());
        EXPECT_EQ(channel.view(), nullptr);
        EXPECT_FALSE(channel.incomingRing().attached()) << "a ring left pointing into an unmapped view";
        EXPECT_FALSE(channel.outgoingRing().attached());
        for (const char* suffix : {"Begun", "Ring0", "Ring1", "Ring2", "Ring3"}) {
            // The squatted name is skipped because the test itself holds it. The "Data" check
            // below does the same, which matters when the squatter is a mapping of that name.
            if (std::strcmp(suffix, squatter.suffix) != 0) {
                EXPECT_FALSE(eventExists(kPrefix + suffix)) << suffix;
            }
        }
        if (std::strcmp(squatter.suffix, "Data") != 0) {
            EXPECT_FALSE(mappingExists(kPrefix + "Data"));
        }
        int kind = 0;
        EXPECT_FALSE(channel.waitForMessage(kind, -1));  // closed: returns instead of waiting for ever
        EXPECT_EQ(kind, kNoEvent);
        // The squatter has to go first, or the check would find the test's own object.
        squat.reset();
        EXPECT_FALSE(anyChannelObjectExists(kPrefix));
    }
    ASSERT_TRUE(channel.open("Kestro"));  // nothing is left over that would stop a later open
}

TEST_F(GameChannelTest, CloseThenOpenStartsFromAFreshSlotTable) {
    openWithGame();
    const unsigned char event[1] = {7};
    ASSERT_TRUE(game.writeMessage(129, event, 1, false));
    int kind = 0;
    ASSERT_FALSE(channel.waitForMessage(kind, 0));
    ASSERT_EQ(kind, 129);
    ASSERT_NE(channel.dataSlots().dataSlot(129), nullptr);
    // A Ring0 handle still held by the game end would keep the event alive, and the reopening
    // below would be refused.
    game.detach();
    channel.close();
    EXPECT_NE(channel.dataSlots().dataSlot(129), nullptr);  // close leaves the slots alone
    ASSERT_TRUE(channel.open("Kestro"));
    EXPECT_EQ(channel.dataSlots().dataSlot(129), nullptr);
    // The event's payload byte was 7, so a zero here shows that open() cleared the buffer as well
    // as the slot's filled state.
    EXPECT_EQ(channel.dataSlots().slot(129).buffer[0], 0);
}

TEST_F(GameChannelTest, WaitIsWokenByTheGameWritingFromAnotherThread) {
    openWithGame();
    // Release/acquire: the writer reacts only after the main thread has taken the last message.
    std::atomic<int> step{0};
    // The waits for step are bounded, so this thread ends even if the main thread never takes a
    // message. The main thread uses EXPECT rather than ASSERT until join(), since returning early
    // would destroy a joinable std::thread and terminate the process.
    std::thread writer([&] {
        std::this_thread::sleep_for(100ms);
        std::vector<unsigned char> payload(165, 0x42);
        game.writeMessage(128, payload.data(), 165);
        testsupport::eventually([&] { return step.load(std::memory_order_acquire) == 1; }, 5000ms);
        std::this_thread::sleep_for(100ms);
        std::vector<unsigned char> sample(20, 0x11);
        game.writeMessage(0, sample.data(), 20);
        game.writeSampleEnd();
        testsupport::eventually([&] { return step.load(std::memory_order_acquire) == 2; }, 5000ms);
        std::this_thread::sleep_for(100ms);
        game.raiseOverrun();
    });

    int kind = 0;
    auto start = std::chrono::steady_clock::now();
    // The result has three forms: false with a kind is an event, true with kNoEvent is a finished
    // sample, and false with kNoEvent is a time-out.
    EXPECT_FALSE(channel.waitForMessage(kind, 10000));
    EXPECT_EQ(kind, 128);
    EXPECT_EQ(channel.dataSlots().dataSize(128), 165u);
    // Well under the 10-second time-out, so the writer's signal must have ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5000ms);
    step.store(1, std::memory_order_release);

    start = std::chrono::steady_clock::now();
    EXPECT_TRUE(channel.waitForMessage(kind, 10000));
    EXPECT_EQ(kind, kNoEvent);
    EXPECT_EQ(channel.dataSlots().dataSize(0), 20u);
    step.store(2, std::memory_order_release);

    // The overrun pulse wakes the wait; with nothing in the ring it then runs to its time-out.
    EXPECT_FALSE(channel.waitForMessage(kind, 2000));
    EXPECT_EQ(channel.isOverrun(), 1);
    channel.clearOverrun();
    EXPECT_EQ(channel.isOverrun(), 0);
    EXPECT_EQ(game.view()[0x2008], 0);
    writer.join();
}

TEST_F(GameChannelTest, WaitWithNothingComingTimesOut) {
    openWithGame();
    int kind = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(channel.waitForMessage(kind, 80));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(kind, kNoEvent);
    // The lower bound sits below the requested 80 ms to allow for coarse Windows timers.
    EXPECT_GE(elapsed, 60ms);
    EXPECT_LT(elapsed, 2000ms);
}

TEST_F(GameChannelTest, AnAbandonedSampleEndsItsSlicingWithOneFullWait) {
    openWithGame();
    // A sample's first message without its marker: the wait slices, then blocks for the rest.
    std::vector<unsigned char> sample(20, 0x11);
    game.writeMessage(0, sample.data(), 20);
    // The action is empty because only the count of looks is wanted.
    testing::HookAt looks(testhooks::Point::writeIndexLoaded, [](int) {});
    int kind = 0;
    EXPECT_FALSE(channel.waitForMessage(kind, 1000));
    // Two looks at the ring per slice (the drain's and its look again), about 42 in all; a slice's
    // end taken for a wake-up would poll every 16 ms for the rest of the second instead, some 50
    // polls more.
    EXPECT_LE(looks.reached(), 2 * static_cast<int>(kQuietSlicesBeforeFullWait) + 10);
}

TEST_F(GameChannelTest, CommandsReachTheGameInOrder) {
    openWithGame();
    const int kinds[] = {0, 1, 2, 3, 4, 5, 64, 65, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137};
    // The count must equal the number of entries in kinds, here 6 + 2 + 10 = 18.
    ASSERT_TRUE(channel.subscribe(18, kinds));
    ASSERT_TRUE(channel.sendCommand2(0));
    ASSERT_TRUE(channel.sendCommand0(1));
    const std::vector<gameside::Command> commands = game.readCommands();
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0].code, 1);
    EXPECT_EQ(commands[1].code, 2);
    EXPECT_EQ(commands[2].code, 0);
    for (int kind : kinds) EXPECT_TRUE(game.subscribed(kind)) << kind;
    // 6 and 127 lie right beside subscribed kinds, so a range taken one too far would show up.
    EXPECT_FALSE(game.subscribed(6));
    EXPECT_FALSE(game.subscribed(127));
    EXPECT_EQ(game.lastCommand2(), std::optional<std::uint8_t>(0));
    EXPECT_EQ(game.lastCommand0(), std::optional<std::uint8_t>(1));
    // The index started at 0 and has not wrapped, so 260 is the total size in bytes of the three
    // commands read.
    EXPECT_EQ(wordAt(game.view(), 0x1004), 260);
    EXPECT_TRUE(game.readCommands().empty());
}

TEST_F(GameChannelTest, CorruptedIndicesInTheViewAreSurvived) {
    openWithGame();
    std::vector<unsigned char> sample(20, 0x33);
    ASSERT_TRUE(game.writeMessage(0, sample.data(), 20, false));
    ASSERT_TRUE(game.writeSampleEnd(false));
    // Kept so that the message can be made visible again after the bad values.
    const std::int32_t goodWrite = wordAt(game.view(), 0x2000);
    int kind = 0;
    // One value below zero, one just past the 65526 places free in an empty ring, and the largest
    // positive word. Each must leave the slots empty and the outgoing write index at 0, so nothing
    // is read or written by way of a bad index.
    for (std::int32_t bad : {-1, 65527, 0x7FFFFFFF}) {
        setWordAt(game.view(), 0x2000, bad);
        EXPECT_FALSE(channel.waitForMessage(kind, 0));
        EXPECT_EQ(channel.dataSlots().dataSlot(0), nullptr);
        setWordAt(game.view(), 0x1004, bad);  // the game's outgoing read index
        EXPECT_FALSE(channel.sendCommand2(1));
        EXPECT_EQ(wordAt(game.view(), 0x1000), 0);
    }
    setWordAt(game.view(), 0x2000, goodWrite);
    setWordAt(game.view(), 0x1004, 0);
    // The sample still arrives whole, which shows that the refused drains consumed nothing.
    EXPECT_TRUE(channel.waitForMessage(kind, 0));
    EXPECT_EQ(channel.dataSlots().dataSize(0), 20u);
    EXPECT_TRUE(channel.sendCommand2(1));
}

TEST_F(GameChannelTest, ImpossibleLengthIsDroppedAndReportedAsOverrun) {
    openWithGame();
    // A header of kind 0 with the little-endian length 0xFFFF, 65535, more than the ring can ever
    // hold. Waiting for the rest would block the ring for good, so the drain empties it instead.
    const unsigned char impossible[4] = {0, 0, 0xFF, 0xFF};
    ASSERT_TRUE(game.writeRaw(impossible, sizeof impossible, false));
    int kind = 0;
    EXPECT_FALSE(channel.waitForMessage(kind, 0));
    EXPECT_EQ(channel.isOverrun(), 1);
    // The report is kept on the client's side: isOverrun() is 1 while the flag in the shared view
    // stays 0.
    EXPECT_EQ(game.view()[0x2008], 0);
    EXPECT_EQ(game.incomingUsed(), 0);
    channel.clearOverrun();
    EXPECT_EQ(channel.isOverrun(), 0);

    // A marker written next is still understood, so dropping the bad bytes left the ring usable.
    ASSERT_TRUE(game.writeSampleEnd(false));
    EXPECT_TRUE(channel.waitForMessage(kind, 0));

    game.raiseOverrun();
    channel.close();
    EXPECT_EQ(channel.isOverrun(), 0);  // closed: the view is gone, nothing is read through it
    channel.clearOverrun();
    // The flag raised by the game is still set, so clearOverrun() on a closed channel wrote
    // nothing to the view.
    EXPECT_EQ(game.view()[0x2008], 1);
}

}  // namespace
}  // namespace gameclient
