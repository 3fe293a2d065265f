// Events 128..137: the race-reset and session-change tests, the stored payloads, lap times and lines.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "bridge/core/EventHandlers.h"
#include "tests/bridge/Payload.h"
#include "tests/bridge/RecordingConsole.h"

using bridge::BridgeBlock;
using bridge::CarEntry;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Feeds packed game messages to the event handlers and checks what they leave behind: the bytes of
// the shared block and the console lines. A builder makes the payload, send() puts it in the slot
// of its kind, and handle() runs the session check and then the store. Many expectations compare
// the whole block with an earlier copy, so a write outside the handler's own field fails too.
// Slots keep their payload for the length of a test, so handle() alone stands for an empty slot
// only while that kind has not been sent.
constexpr const char* kFullReset = "*** Resetting full telemetry state ***";
constexpr const char* kPartialReset = "*** Resetting partial telemetry state ***";

// The texts are copied without a terminator; the zero-initialised payload supplies it. A text as
// long as its field therefore has none, and a longer one would run into the next field.
Payload<165> weekendInfo(unsigned char atTrack, std::string_view track, std::string_view sessions = "Race",
                         std::string_view options = "Dry") {
    Payload<165> p;
    p.put(bridge::weekend::kAtTrack, atTrack);
    p.text(bridge::weekend::kTrack, track).text(bridge::weekend::kSessions, sessions);
    p.text(bridge::weekend::kOptions, options);
    return p;
}

Payload<32> sessionInfo(std::int32_t num, std::int32_t cookie, std::int32_t state) {
    Payload<32> p;
    p.fill(0x3E).put(bridge::session::kNum, num).put(bridge::session::kCookie, cookie);
    p.put(bridge::session::kState, state);
    return p;
}

// The name field is cleared after the fill so that a short name ends in a zero. Left at 0x0D, the
// filler would count as part of the name and show up in the line as escapes.
Payload<112> driverEntry(std::uint32_t carIdx, std::string_view name) {
    Payload<112> p;
    p.fill(0x0D).put(bridge::driver::kCarIdx, carIdx);
    std::fill_n(p.bytes.begin() + bridge::driver::kName, bridge::driver::kNameSize, 0);
    p.text(bridge::driver::kName, name);
    return p;
}

// The time is the moment of the crossing, not the length of the lap: the handler gets the lap time
// by subtracting the previous crossing. Bit 0 of the flags marks a crossing without a lap time.
Payload<20> lapRecord(std::uint32_t carIdx, std::uint32_t lap, double time, std::uint8_t flags = 0) {
    Payload<20> p;
    p.fill(0xB0).put(bridge::lap::kCarIdx, carIdx).put(bridge::lap::kLap, lap);
    p.put(bridge::lap::kFlags, flags).put(bridge::lap::kTime, time);
    return p;
}

std::string repeated(std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
}

class EventHandlers : public ::testing::Test {
protected:
    std::unique_ptr<BridgeBlock> block = blockFilledWith(0);
    std::unique_ptr<gameclient::DataSlotTable> slots = std::make_unique<gameclient::DataSlotTable>();
    RecordingConsole console;
    // 0xFF stands for no player. It lies outside cars 0 to 47, so a driver entry is printed as an
    // opponent's unless a test sets another index.
    std::uint8_t lastPlayerIndex = 0xFF;

    // As the message loop handles an event: the session test first, then the store.
    void handle(int kind) {
        // The check needs the block as it was: it compares the new session numbers with the stored
        // ones, which would already be equal after a store. A race reset also wipes the block, so
        // the new weekend information survives only when it is stored afterwards.
        bridge::checkSessionChange(kind, *block, *slots, console);
        bridge::storeEvent(kind, *block, *slots, lastPlayerIndex, console);
    }
    template <std::size_t N>
    void send(int kind, const Payload<N>& payload) {
        payload.storeInto(*slots, kind);
        handle(kind);
    }
    std::unique_ptr<BridgeBlock> snapshot() const { return std::make_unique<BridgeBlock>(*block); }
};

// --- kind 128: weekend information and the race reset ---

TEST_F(EventHandlers, RaceResetPrintsItsLinesInOrderAndLeavesOnlyTheNewWeekendInfo) {
    // Starts from non-zero bytes, since in a zeroed block a byte the reset forgot would look the
    // same as one it cleared.
    block = blockFilledWith(0x6B);
    const auto payload = weekendInfo(0, "", "Practice", "Wet");
    send(128, payload);

    EXPECT_THAT(console.lines, ElementsAre("Race reset (attrack == 0 & track =='')...", kFullReset,
                                           "Weekend info : at track 0,track ,options Wet,sessions Practice"));
    // The reset leaves the full 32-bit 0xFFFFFFFF here, neither zero nor the 255 that the message
    // loop stores when the player leaves.
    EXPECT_EQ(block->playerIndex.load(), 0xFFFFFFFFu);
    EXPECT_EQ(0, std::memcmp(block->weekendInfo.data(), payload.bytes.data(), 165));
    const auto zero = blockFilledWith(0);
    zero->playerIndex.store(0xFFFFFFFFu);
    EXPECT_EQ(firstChangeOutside(*zero, *block, {{offsetof(BridgeBlock, weekendInfo), 165}}), -1);
}

TEST_F(EventHandlers, NoRaceResetWhenAtTrackOrWhenTrackIsNamed) {
    // A reset needs both a zero at-track byte and an empty track. The first two cases each break
    // one half of that; the third also shows that a non-zero byte such as 9 is printed as 1 but
    // stored as 9.
    const struct {
        unsigned char atTrack;
        const char* track;
        const char* line;
    } cases[] = {
        {0, "Oakridge", "Weekend info : at track 0,track Oakridge,options Dry,sessions Race"},
        {1, "", "Weekend info : at track 1,track ,options Dry,sessions Race"},
        {9, "Oakridge", "Weekend info : at track 1,track Oakridge,options Dry,sessions Race"},
    };
    for (const auto& c : cases) {
        block = blockFilledWith(0x6B);
        console.lines.clear();
        const auto before = snapshot();
        const auto payload = weekendInfo(c.atTrack, c.track);
        send(128, payload);

        EXPECT_THAT(console.lines, ElementsAre(c.line));
        EXPECT_EQ(0, std::memcmp(block->weekendInfo.data(), payload.bytes.data(), 165));
        EXPECT_EQ(firstChangeOutside(*before, *block, {{offsetof(BridgeBlock, weekendInfo), 165}}), -1);
    }
}

TEST_F(EventHandlers, WeekendLineWithoutPayloadShowsTheBlocksWeekendInfo) {
    const auto stored = weekendInfo(1, "Harbour", "Qualify", "Night");
    std::memcpy(block->weekendInfo.data(), stored.bytes.data(), 165);
    handle(128);
    EXPECT_THAT(console.lines, ElementsAre("Weekend info : at track 1,track Harbour,options Night,sessions Qualify"));
}

// Texts filling their whole field end at the field: nothing of the next field or of the bytes after
// the weekend information (the car setup) reaches the line.
TEST_F(EventHandlers, TextsWithoutTerminatorStopAtTheEndOfTheirField) {
    block->carSetup.fill('Z');
    Payload<165> payload;
    payload.put<unsigned char>(0, 1);
    // The fields touch: 1 + 68 = 69, 69 + 64 = 133 and 133 + 32 = 165, so no zero byte separates
    // one text from the next.
    std::fill_n(payload.bytes.begin() + 1, 68, 'T');
    std::fill_n(payload.bytes.begin() + 69, 64, 'S');
    std::fill_n(payload.bytes.begin() + 133, 32, 'O');
    send(128, payload);
    EXPECT_THAT(console.lines, ElementsAre("Weekend info : at track 1,track " + std::string(68, 'T') + ",options " +
                                           std::string(32, 'O') + ",sessions " + std::string(64, 'S')));

    console.lines.clear();
    Payload<112> driver;
    // The index is written after the fill. Four 'N' bytes read as 0x4E4E4E4E, far above car 47,
    // and the entry would be ignored without a line.
    driver.fill('N').put(bridge::driver::kCarIdx, std::uint32_t{4});
    Payload<4> nextSlot;
    nextSlot.fill('X').storeInto(*slots, 134);  // the slot stored right after kind 133's
    send(133, driver);
    EXPECT_THAT(console.lines, ElementsAre("Driver entry : Opponent, caridx 4 Name " + std::string(96, 'N')));
}

// Control bytes in the game's texts would split a line or forge one of the bridge's own: shown
// escaped (the backslash too, so the escape reads back unambiguously), stored as sent.
TEST_F(EventHandlers, GameTextsAreEscapedInTheirLinesAndStoredAsSent) {
    const auto weekend = weekendInfo(1, "North\nLoop\r", std::string_view{"Race\0", 5}, "\x1b[2J\x7f\\");
    send(128, weekend);
    const auto driver = driverEntry(3, "Ann\n*** Halvane not running, exiting... ***\t");
    send(133, driver);
    EXPECT_THAT(console.lines,
                ElementsAre("Weekend info : at track 1,track North\\x0ALoop\\x0D,options \\x1B[2J\\x7F\\\\,sessions Race",
                            "Driver entry : Opponent, caridx 3 Name Ann\\x0A*** Halvane not running, exiting... ***\\x09"));
    EXPECT_EQ(0, std::memcmp(block->weekendInfo.data(), weekend.bytes.data(), 165));
    EXPECT_EQ(0, std::memcmp(block->cars[3].driverEntry.data(), driver.bytes.data(), 112));

    // Every byte of all three texts escaped still makes one whole line.
    console.lines.clear();
    // The 68 + 64 + 32 = 164 text bytes grow to 4 characters each, 656 in all, so a line buffer
    // sized for the raw texts would cut the line short.
    Payload<165> allControl;
    allControl.put<unsigned char>(0, 1);
    std::fill_n(allControl.bytes.begin() + 1, 164, '\x01');
    send(128, allControl);
    EXPECT_THAT(console.lines, ElementsAre("Weekend info : at track 1,track " + repeated("\\x01", 68) + ",options " +
                                           repeated("\\x01", 32) + ",sessions " + repeated("\\x01", 64)));
}

// --- kind 135: session information ---

TEST_F(EventHandlers, SessionInfoLineAndTheCookieAndNumRules) {
    // The stored record is num 3, cookie 77, state 1. State alone may differ without a reset, as
    // in the first case. When cookie and num both differ only the cookie is reported, so its test
    // comes first and the reset runs once.
    const struct {
        const char* name;
        std::int32_t num, cookie, state;
        std::vector<std::string> lines;
    } cases[] = {
        {"unchanged", 3, 77, 2, {"Session info : num 3,cookie 77,state 2"}},
        {"cookie changed", 3, 78, 2, {"Session info : num 3,cookie 78,state 2", "Session cookie changed ...", kPartialReset}},
        {"num changed", 4, 77, 0, {"Session info : num 4,cookie 77,state 0", "Session num changed ...", kPartialReset}},
        {"both changed", 5, 99, 1, {"Session info : num 5,cookie 99,state 1", "Session cookie changed ...", kPartialReset}},
        {"negative values", -1, -77, -2, {"Session info : num -1,cookie -77,state -2", "Session cookie changed ...",
                                          "*** Resetting partial telemetry state ***"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two markers that a partial reset clears, one in the kind 137 data and one in a car, tell
        // below whether it ran.
        block->kind137Data.fill(0x44);
        block->cars[9].kind134Flag = 1;
        std::memcpy(block->sessionInfo.data(), sessionInfo(3, 77, 1).bytes.data(), 32);
        console.lines.clear();

        const auto payload = sessionInfo(c.num, c.cookie, c.state);
        send(135, payload);

        EXPECT_EQ(console.lines, c.lines);
        const bool reset = c.lines.size() > 1;
        EXPECT_EQ(block->kind137Data[0], reset ? 0 : 0x44);
        EXPECT_EQ(block->cars[9].kind134Flag, reset ? 0 : 1);
        EXPECT_EQ(0, std::memcmp(block->sessionInfo.data(), payload.bytes.data(), 32));
    }
}

TEST_F(EventHandlers, FirstSessionInfoAfterAFullResetResetsPartially) {
    // The zeroed block holds num 0 and cookie 0, so a first record with cookie 5 counts as a
    // change although no session came before it.
    send(135, sessionInfo(1, 5, 0));
    EXPECT_THAT(console.lines, ElementsAre("Session info : num 1,cookie 5,state 0", "Session cookie changed ...", kPartialReset));
}

TEST_F(EventHandlers, SessionInfoWithoutPayloadDoesNothing) {
    handle(135);
    EXPECT_THAT(console.lines, IsEmpty());
    EXPECT_EQ(firstChangeOutside(*blockFilledWith(0), *block, {}), -1);
}

// --- kinds 129..132, 137: one payload into one field ---

TEST_F(EventHandlers, SimpleEventsStoreTheirWholeSlotAndPrintTheirLines) {
    const struct {
        int kind;
        std::size_t offset, size;
        const char* line;
    } cases[] = {
        {129, offsetof(BridgeBlock, driverInCar), 1, "kDriverInCar"},
        {130, offsetof(BridgeBlock, gamePaused), 1, "kGameIsPaused"},
        {131, offsetof(BridgeBlock, carSetup), 196, "kCarSetup"},
        {132, offsetof(BridgeBlock, pitStop), 40, "kPitStop"},
        {137, offsetof(BridgeBlock, kind137Data), 1204, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        block = blockFilledWith(0xEE);
        console.lines.clear();

        // Without a payload the field is kept; the kinds with a line print it anyway.
        const auto before = snapshot();
        handle(c.kind);
        EXPECT_EQ(firstChangeOutside(*before, *block, {}), -1);
        EXPECT_EQ(console.lines.size(), c.line ? 1u : 0u);

        // A short message still replaces the whole field: the slot's full capacity is copied.
        Payload<1204> payload;
        payload.fill(0x21);
        // One byte is sent, so the rest of the slot is zero and the field must end as 0x21
        // followed by zeros. Copying only the received length would leave 0xEE behind it.
        payload.storeInto(*slots, c.kind, 1);
        console.lines.clear();
        handle(c.kind);
        const unsigned char* field = bytesOf(block.get()) + c.offset;
        EXPECT_EQ(field[0], 0x21);
        EXPECT_TRUE(std::all_of(field + 1, field + c.size, [](unsigned char b) { return b == 0; }));
        EXPECT_EQ(firstChangeOutside(*before, *block, {{c.offset, c.size}}), -1);
        if (c.line) EXPECT_THAT(console.lines, ElementsAre(c.line));
        else EXPECT_THAT(console.lines, IsEmpty());
    }
}

// --- kinds 133 and 134: per-car entries ---

TEST_F(EventHandlers, DriverEntryNamesThePlayerOrAnOpponentAndIsStored) {
    lastPlayerIndex = 5;
    const auto player = driverEntry(5, "X");
    send(133, player);
    const auto opponent = driverEntry(6, "Kim Aro");
    send(133, opponent);

    EXPECT_THAT(console.lines,
                ElementsAre("Driver entry : **PLAYER**, caridx 5 Name X", "Driver entry : Opponent, caridx 6 Name Kim Aro"));
    EXPECT_EQ(block->cars[5].driverPresent, 1);
    EXPECT_EQ(0, std::memcmp(block->cars[5].driverEntry.data(), player.bytes.data(), 112));
    EXPECT_EQ(block->cars[6].driverPresent, 1);
    EXPECT_EQ(0, std::memcmp(block->cars[6].driverEntry.data(), opponent.bytes.data(), 112));
    EXPECT_EQ(block->cars[7].driverPresent, 0);
}

TEST_F(EventHandlers, CarIndexAbove47IsIgnoredSilently) {
    lastPlayerIndex = 48;
    // The table holds cars 0 to 47, so 48 is the first index past it. 0xFFFFFFFF read as a signed
    // number is -1, which a bare upper limit would let through to a write in front of the table.
    for (const std::uint32_t car : {48u, 255u, 0xFFFFFFFFu}) {
        const auto before = snapshot();
        send(133, driverEntry(car, "Ghost"));
        Payload<4> flag;
        flag.put(0, car);
        send(134, flag);
        send(136, lapRecord(car, 1, 90.0));
        EXPECT_EQ(firstChangeOutside(*before, *block, {}), -1) << car;
    }
    EXPECT_THAT(console.lines, IsEmpty());
}

TEST_F(EventHandlers, Kind134FlagsItsCar) {
    Payload<4> flag;
    flag.put(0, std::uint32_t{47});
    const auto before = snapshot();
    send(134, flag);
    EXPECT_EQ(block->cars[47].kind134Flag, 1);
    // The numbers spell out the packed layout: entries of 199 bytes with the flag at byte 158, so
    // car 47's flag lies 47 * 199 + 158 = 9511 bytes into cars. Moving the flag within CarEntry
    // fails here.
    EXPECT_EQ(firstChangeOutside(*before, *block, {{offsetof(BridgeBlock, cars) + 47 * 199 + 158, 1}}), -1);
    EXPECT_THAT(console.lines, IsEmpty());
}

// --- kind 136: laps ---

TEST_F(EventHandlers, LapSequenceGivesCountsLastAndBestTimes) {
    // The count is lap + 1 and the lap time is the gap between crossings: 130.5 - 100.0 = 30.5,
    // then 162.0 - 130.5 = 31.5, which is slower and leaves the best alone, then 191.0 - 162.0 =
    // 29.0, a new best. These values are exact in binary, so plain equality works.
    const struct {
        std::uint32_t lap;
        double time;
        std::uint32_t count;
        double last, best;
    } steps[] = {
        {0, 100.0, 1, 100.0, 100.0},
        {1, 130.5, 2, 30.5, 30.5},
        {2, 162.0, 3, 31.5, 30.5},
        {3, 191.0, 4, 29.0, 29.0},
    };
    for (const auto& s : steps) {
        const auto record = lapRecord(2, s.lap, s.time);
        send(136, record);
        const CarEntry& car = block->cars[2];
        EXPECT_EQ(car.lapCount.load(), s.count);
        EXPECT_EQ(car.lastLapTime.load(), s.last) << "lap " << s.lap;
        EXPECT_EQ(car.bestLapTime.load(), s.best) << "lap " << s.lap;
        EXPECT_EQ(0, std::memcmp(car.lapRecord.data(), record.bytes.data(), 20));
    }
    EXPECT_EQ(block->cars[3].lapCount.load(), 0u);
    EXPECT_THAT(console.lines, IsEmpty());
}

// A crossing the game timed as NaN must not stick as the best lap: every comparison with NaN is
// false, so a NaN best counts as no best yet, like 0.
TEST_F(EventHandlers, NanLapTimeIsNoBestAndALaterValidLapReplacesIt) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The crossing time is kept even when the lap time comes out as NaN, so car 2 recovers one
    // crossing later: 162.0 - 130.5 = 31.5. Car 4 has its own history and covers the reverse, a
    // NaN after a valid best.
    const struct {
        std::uint32_t car, lap;
        double time;
        double last, best;
    } steps[] = {
        {2, 0, nan, nan, nan},
        {2, 1, 130.5, nan, nan},  // measured from the NaN crossing
        {2, 2, 162.0, 31.5, 31.5},
        {2, 3, 200.0, 38.0, 31.5},
        {4, 0, 90.0, 90.0, 90.0},
        {4, 1, nan, nan, 90.0},  // a NaN lap never replaces a real best
    };
    for (const auto& s : steps) {
        send(136, lapRecord(s.car, s.lap, s.time));
        const CarEntry& car = block->cars[s.car];
        // EXPECT_EQ would fail for an expected NaN, because NaN does not equal itself; this
        // matcher takes two NaNs as equal.
        EXPECT_THAT(car.lastLapTime.load(), ::testing::NanSensitiveDoubleEq(s.last)) << "car " << s.car << " lap " << s.lap;
        EXPECT_THAT(car.bestLapTime.load(), ::testing::NanSensitiveDoubleEq(s.best)) << "car " << s.car << " lap " << s.lap;
    }
}

TEST_F(EventHandlers, CrossingWithoutLapTimeMovesOnlyCountAndRecord) {
    send(136, lapRecord(2, 0, 100.0));
    // Flag bit 0 is set: the crossing at 140.0 is counted and remembered, but the 40.0 since the
    // last one becomes neither last nor best lap.
    const auto noTime = lapRecord(2, 1, 140.0, 0x01);
    send(136, noTime);
    EXPECT_EQ(block->cars[2].lapCount.load(), 2u);
    EXPECT_EQ(block->cars[2].lastLapTime.load(), 100.0);
    EXPECT_EQ(block->cars[2].bestLapTime.load(), 100.0);
    EXPECT_EQ(0, std::memcmp(block->cars[2].lapRecord.data(), noTime.bytes.data(), 20));

    // The next lap is measured from the crossing without a time.
    send(136, lapRecord(2, 2, 171.0, 0xFE));  // other flag bits do not matter
    // 171.0 - 140.0 = 31.0. Had the crossing without a time been skipped, the result would be
    // 71.0.
    EXPECT_EQ(block->cars[2].lastLapTime.load(), 31.0);
    EXPECT_EQ(block->cars[2].bestLapTime.load(), 31.0);
}

TEST_F(EventHandlers, LapAbove511IsIgnoredAndLap511IsStored) {
    const auto before = snapshot();
    send(136, lapRecord(1, 512, 50.0));
    EXPECT_EQ(firstChangeOutside(*before, *block, {}), -1);
    send(136, lapRecord(1, 511, 50.0));
    EXPECT_EQ(block->cars[1].lapCount.load(), 512u);
    // No earlier crossing is stored, so the previous time reads 0.
    EXPECT_EQ(block->cars[1].lastLapTime.load(), 50.0);
}

TEST_F(EventHandlers, LapZeroStartsFromZeroWhateverWasStored) {
    send(136, lapRecord(2, 4, 300.0));
    // Lap 0 has no lap before it, so its own time counts as the lap time, 45.0, and the count
    // drops from 5 to 1.
    send(136, lapRecord(2, 0, 45.0));
    EXPECT_EQ(block->cars[2].lapCount.load(), 1u);
    EXPECT_EQ(block->cars[2].lastLapTime.load(), 45.0);
    EXPECT_EQ(block->cars[2].bestLapTime.load(), 45.0);
}

// --- kinds nobody asked for ---

TEST_F(EventHandlers, OtherKindsChangeNothingAndPrintNothing) {
    // 127 and 138 lie just outside the handled range 128 to 137. 0, 1 and 65 are slots that belong
    // to samples, and they must have no effect when they arrive as events.
    for (const int kind : {127, 138, 200, 254, 0, 1, 65}) {
        Payload<20> payload;
        payload.fill(0x99);
        payload.storeInto(*slots, kind);
        const auto before = snapshot();
        handle(kind);
        EXPECT_EQ(firstChangeOutside(*before, *block, {}), -1) << kind;
    }
    EXPECT_THAT(console.lines, IsEmpty());
}

}  // namespace
