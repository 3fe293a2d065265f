// The session's rules over fake ports: what each arrival of the message loop leaves in the block,
// the console lines and the commands, and the order in which a session opens and closes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/core/GameMemoryLayout.h"
#include "bridge/core/Session.h"
#include "tests/bridge/Payload.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::uint32_t kGamePid = 4242;
constexpr std::uintptr_t kModuleBase = 0x00400000;
// The clock stands at 500 ms until the first wait and reads 1010 ms after it, so a time base still
// at 500 ms shows that no sample has set it.
constexpr std::int64_t kSessionStartNs = 500 * kMs;

// What one wait of the loop brings, and the game's memory at that moment.
struct Step {
    // The kind decides what waitForMessage answers: Sample makes it return true, and the others
    // return false. Event also hands over eventKind, while SimulationOff and GameEnded flip the
    // flag that ends the session.
    enum class What { Sample, Event, Heartbeat, SimulationOff, GameEnded } what = What::Heartbeat;
    int eventKind = 0;
    std::vector<std::pair<int, std::vector<unsigned char>>> payloads;  // into the slots before the wait returns
    std::optional<std::uint8_t> playerIndex;                          // none: the read fails
    // An overrun is latched into the game's flag and stays there until the session calls
    // clearOverrun, so one step can raise it and a later one can find it.
    bool overrun = false;
};

// Copies the payload into a vector, so that payloads of different sizes fit in one script and
// outlive the temporary they were built from.
template <std::size_t N>
std::pair<int, std::vector<unsigned char>> message(int kind, const Payload<N>& payload) {
    return {kind, std::vector<unsigned char>(payload.bytes.begin(), payload.bytes.end())};
}

// The 0x0C fill makes the bytes around the id and the time non-zero, so a copied kind 0 can be
// told from a reset block, whose first kind-0 byte is 0.
Payload<20> kind0(std::uint32_t id, double time) {
    Payload<20> p;
    p.fill(0x0C).put(bridge::kind0::kSampleId, id).put(bridge::kind0::kSampleTime, time);
    return p;
}

// Velocity (3, 4, 0): speed 5.
Payload<76> kind1() {
    Payload<76> p;
    p.fill(0).put(bridge::kind1::kVelocity, 3.0f).put(bridge::kind1::kVelocity + 4, 4.0f);
    return p;
}

Payload<64> kind2(unsigned char fill) {
    Payload<64> p;
    p.fill(fill);
    return p;
}

// The car index and the name are what the session's "Driver entry" line shows. The index also
// picks the car in the block and is compared with the player's byte.
Payload<112> driverEntry(std::uint32_t car, const char* name) {
    Payload<112> p;
    p.fill(0).put(bridge::driver::kCarIdx, car).text(bridge::driver::kName, name);
    return p;
}

// The state is fixed at 2 and reappears in the expected lines. In the session-info case num 1 with
// cookie 7 first gives the cookie line alone, num 2 with the same cookie gives the num line, and a
// repeat of that pair gives neither.
Payload<32> sessionInfo(std::int32_t num, std::int32_t cookie) {
    Payload<32> p;
    p.fill(0).put(bridge::session::kNum, num).put(bridge::session::kCookie, cookie).put(bridge::session::kState, 2);
    return p;
}

// What the fake ports share: the game's side of the session, and one log of every call that
// changes something (and of the console's lines), so a test sees lines, commands and closes in order.
struct FakeGame {
    std::unique_ptr<gameclient::DataSlotTable> slots = std::make_unique<gameclient::DataSlotTable>();
    std::deque<Step> script;
    std::vector<std::string> log;
    std::vector<std::string> lines;
    // Counts down with each refused open. At 0 the open succeeds, so a value of 2 means two
    // refusals and then a served session.
    int refusedOpens = 0;
    int inactivePolls = 0;  // isSimActive answers false this many times first
    int dashboardPolls = 1 << 20;  // dashboardRuns answers true this many times
    bool simActive = true;
    bool gameGone = false;
    bool overrun = false;
    bool memoryOpen = false;
    // Empty until stopAndJoin runs, which lets a test tell a sampler that was never joined from
    // one joined with the memory closed.
    std::optional<bool> samplerLastReadHadMemory;
    // The byte the game's memory holds now, replaced by each step the channel plays. Empty makes
    // FakeMemory::read fail.
    std::optional<std::uint8_t> playerIndex;
    // Text here makes the sampler's start fail with that reason. Empty means it starts, and
    // joinFailure works the same way for the join.
    std::optional<std::string> startFailure;
    std::optional<std::string> joinFailure;
    // Drives the clock: the first wait gives 1010 ms, the second 1020 ms. It is not set back
    // between sessions, so a second serve() on the same fakes does not start at 500 ms again.
    int waits = 0;
    const std::atomic<std::int64_t>* sampleTimeBase = nullptr;  // the program's, for the sampler
    std::optional<std::int64_t> timeBaseAtSamplerStart;         // what a sampler starting then would read

    // The clock: the session's start, then 10 ms later at each wait.
    [[nodiscard]] std::int64_t nowNs() const { return waits == 0 ? kSessionStartNs : 1000 * kMs + 10 * kMs * waits; }
};

// Plays the script to the message loop, one step per wait, and logs the calls that change the
// channel. Reads such as isSimActive and isOverrun stay out of the log, because the tests compare
// it entry by entry.
class FakeChannel final : public bridge::ChannelPort {
public:
    explicit FakeChannel(FakeGame& game) : g_(game) {}
    bool open() override {
        g_.log.push_back("open");
        if (g_.refusedOpens == 0) return true;
        --g_.refusedOpens;
        return false;
    }
    void close() override { g_.log.push_back("close"); }
    bool isSimActive() override {
        if (g_.inactivePolls == 0) return g_.simActive;
        --g_.inactivePolls;
        return false;
    }
    // Puts the step's payloads, player byte and overrun flag in place before it answers, so the
    // loop finds the game as it was when the wait ended. The kind is preset to kNoEvent, which
    // leaves a heartbeat and a sample without an event kind.
    bool waitForMessage(int& kind, int timeoutMs) override {
        EXPECT_EQ(timeoutMs, bridge::kMessageWaitMs);
        kind = gameclient::kNoEvent;
        // A script needs no closing step because running dry switches the simulation off. This
        // path does not count as a wait, so the clock stands still. simActive stays false
        // afterwards, and a test that serves a second session must set it again.
        if (g_.script.empty()) {  // the end of every script: the simulation stops
            g_.simActive = false;
            return false;
        }
        const Step step = g_.script.front();
        g_.script.pop_front();
        ++g_.waits;
        for (const auto& [slotKind, bytes] : step.payloads)
            g_.slots->store(slotKind, bytes.data(), static_cast<std::uint16_t>(bytes.size()));
        g_.playerIndex = step.playerIndex;
        // The flag is joined with the old value rather than overwritten: a step without an overrun
        // must not wipe one that the session has not cleared yet.
        g_.overrun = g_.overrun || step.overrun;
        switch (step.what) {
            case Step::What::Sample: return true;
            case Step::What::Event: kind = step.eventKind; return false;
            case Step::What::Heartbeat: return false;
            case Step::What::SimulationOff: g_.simActive = false; return false;
            case Step::What::GameEnded: g_.gameGone = true; return false;
        }
        return false;
    }
    const gameclient::DataSlotTable& dataSlots() const override { return *g_.slots; }
    void clearDataSlots() override {
        g_.log.push_back("clearDataSlots");
        g_.slots->clearDataSlots();
    }
    bool isOverrun() override { return g_.overrun; }
    void clearOverrun() override {
        g_.log.push_back("clearOverrun");
        g_.overrun = false;
    }
    // Writes the kinds in the order given, so the opening test checks both the set and its order.
    void subscribe(std::span<const int> kinds) override {
        std::string entry = "subscribe";
        for (const int k : kinds) entry += " " + std::to_string(k);
        g_.log.push_back(entry);
    }
    void sendCommand0(std::uint8_t value) override { g_.log.push_back("command0 " + std::to_string(value)); }
    void sendCommand2(std::uint8_t value) override { g_.log.push_back("command2 " + std::to_string(value)); }

private:
    FakeGame& g_;
};

class FakeMemory final : public bridge::GameMemoryPort {
public:
    explicit FakeMemory(FakeGame& game) : g_(game) {}
    void open(std::uint32_t processId) override {
        g_.log.push_back("memory.open " + std::to_string(processId));
        g_.memoryOpen = true;
    }
    // Expects a one-byte read at the module base plus the player-index offset. It fails while the
    // memory is closed or the step has no byte, and then leaves the caller's buffer untouched.
    bool read(std::uintptr_t address, void* bytes, std::size_t size) override {
        EXPECT_EQ(address, kModuleBase + bridge::kPlayerIndexOffset);
        EXPECT_EQ(size, 1u);
        if (!g_.memoryOpen || !g_.playerIndex) return false;
        std::memcpy(bytes, &*g_.playerIndex, 1);
        return true;
    }
    void close() override {
        g_.log.push_back("memory.close");
        g_.memoryOpen = false;
    }

private:
    FakeGame& g_;
};

class FakeWatch final : public bridge::GameWatchPort {
public:
    explicit FakeWatch(FakeGame& game) : g_(game) {}
    // The count is tested before it is lowered: with 1 the first poll answers true and the second
    // false.
    bool dashboardRuns() override { return g_.dashboardPolls-- > 0; }
    std::uint32_t findGame() override { return kGamePid; }
    // Any process but the expected one gets base 0, which the address check in FakeMemory::read
    // and the base check in FakeSampler::start would both report.
    std::uintptr_t moduleBase(std::uint32_t processId) override { return processId == kGamePid ? kModuleBase : 0; }
    void watch(std::uint32_t processId) override { g_.log.push_back("watch " + std::to_string(processId)); }
    bool gameEnded() override { return g_.gameGone; }
    void close() override { g_.log.push_back("watch.close"); }

private:
    FakeGame& g_;
};

// The sampler's last pass reads through the memory port: the join records whether it still could.
class FakeSampler final : public bridge::SamplerPort {
public:
    explicit FakeSampler(FakeGame& game) : g_(game) {}
    // An empty result means the sampler started, and text is the reason it did not. The time base
    // is read at this moment because a real sampler could use it from its first pass.
    std::optional<std::string> start(std::uintptr_t gameModuleBase, bridge::BridgeBlock&) override {
        g_.log.push_back("sampler.start");
        EXPECT_EQ(gameModuleBase, kModuleBase);
        if (g_.sampleTimeBase != nullptr) g_.timeBaseAtSamplerStart = g_.sampleTimeBase->load();
        return g_.startFailure;
    }
    // Notes whether the memory is still open at the join, the last moment at which the sampler may
    // read through it.
    std::optional<std::string> stopAndJoin() override {
        g_.log.push_back("sampler.stopAndJoin");
        g_.samplerLastReadHadMemory = g_.memoryOpen;
        return g_.joinFailure;
    }

private:
    FakeGame& g_;
};

class FakeClock final : public bridge::ClockPort {
public:
    explicit FakeClock(FakeGame& game) : g_(game) {}
    std::int64_t nowNs() override { return g_.nowNs(); }
    void sleepMs(std::uint32_t ms) override { g_.log.push_back("sleep " + std::to_string(ms)); }

private:
    FakeGame& g_;
};

// The loop's word that it wrote the block, with the speed the block held then.
class FakeMirror final : public bridge::MirrorPort {
public:
    explicit FakeMirror(const bridge::BridgeBlock& block) : block_(block) {}
    // Keeps one speed per publication, so the length of the list counts publications and an index
    // tells what the block held at a given one.
    void published() noexcept override { speeds.push_back(block_.speed.load()); }
    std::vector<float> speeds;

private:
    const bridge::BridgeBlock& block_;
};

class FakeConsole final : public bridge::Console {
public:
    explicit FakeConsole(FakeGame& game) : g_(game) {}
    // A line goes into two lists: lines holds the bare text for comparing console output, and log
    // holds it with a prefix so that its place among commands and closes can be checked.
    void writeLine(std::string_view line) override {
        g_.lines.emplace_back(line);
        g_.log.push_back("line " + std::string{line});
    }

private:
    FakeGame& g_;
};

// One program run: the program's state and block, and the fake system.
struct Bridge {
    // Declared first because the fakes below keep references to it. The mirror comes last for the
    // same reason: its initializer dereferences block, which must already exist.
    FakeGame game;
    FakeChannel channel{game};
    FakeMemory memory{game};
    FakeWatch watch{game};
    FakeSampler sampler{game};
    FakeClock clock{game};
    FakeConsole console{game};
    bridge::ProgramState state;
    // The fill is non-zero so that a reset shows. The first kind-0 byte stays 0x5A when no session
    // connects and becomes 0 once a reset has run.
    std::unique_ptr<bridge::BridgeBlock> block = blockFilledWith(0x5A);
    FakeMirror mirror{*block};

    Bridge() { game.sampleTimeBase = &state.sampler.sampleTimeBase; }

    // Runs one turn of the program. State, block and fakes stay alive between calls, so a test can
    // serve several sessions and see what carries over.
    bridge::TurnResult serve() {
        return bridge::serveGame(bridge::SessionPorts{channel, memory, watch, sampler, clock, mirror}, state, *block, console);
    }
};

constexpr const char* kWaiting = "*** Waiting for game connection ... ***";
constexpr const char* kConnected = "*** Game connected ***";
constexpr const char* kFullReset = "*** Resetting full telemetry state ***";
constexpr const char* kGameExit = "*** Game exit ***";

// Wraps a case's own lines in the ones a served session prints around its loop. The comparison is
// exact, so a stray or missing line fails the case.
std::vector<std::string> sessionLines(std::vector<std::string> loopLines) {
    std::vector<std::string> all{kWaiting, kConnected, "Game process ID 4242", "Module Address 00400000", kFullReset};
    all.insert(all.end(), loopLines.begin(), loopLines.end());
    all.emplace_back(kGameExit);
    return all;
}

long countOf(const std::vector<std::string>& log, const std::string& entry) {
    return std::count(log.begin(), log.end(), entry);
}

using What = Step::What;

// The overrun default keeps the plain cases short. The payloads are moved into the step, which
// then owns the bytes.
Step sample(std::vector<std::pair<int, std::vector<unsigned char>>> payloads, std::optional<std::uint8_t> player,
            bool overrun = false) {
    return Step{What::Sample, 0, std::move(payloads), player, overrun};
}
Step event(int kind, std::pair<int, std::vector<unsigned char>> payload, std::optional<std::uint8_t> player,
           bool overrun = false) {
    return Step{What::Event, kind, {std::move(payload)}, player, overrun};
}
Step heartbeat(std::optional<std::uint8_t> player, bool overrun = false) {
    return Step{What::Heartbeat, 0, {}, player, overrun};
}
// Carries player byte 3 on purpose: if the loop ran an iteration after the ending, the block would
// show 3 in place of the index the case expects.
Step ending(What what) { return Step{what, 0, {}, std::uint8_t{3}, false}; }

float speedOf(const bridge::BridgeBlock& block) { return block.speed.load(); }

struct ArrivalCase {
    const char* name;
    std::vector<Step> script;
    std::vector<std::string> loopLines;  // between the session's opening lines and its exit line
    // A telemetry reset sets the count back, and that includes the iteration it happens in. Three
    // iterations with a reset in the second therefore end at 1, and a reset in the last one leaves
    // 0. The partial reset after a session change does not touch it.
    std::uint32_t updateCount;           // iterations that ran
    // 0xFFFFFFFF is what the session's opening reset leaves when no iteration ran. 0xFF is a byte
    // stored zero-extended by an iteration.
    std::uint32_t playerIndex;
    long slotClears;  // after each completed sample, never after an event or a heartbeat
    long overrunClears;
    std::function<void(const Bridge&)> checkBlock;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of a dump of the object.
void PrintTo(const ArrivalCase& c, std::ostream* out) { *out << c.name; }

std::vector<ArrivalCase> arrivalCases() {
    return {
        {"Sample",
         {sample({message(0, kind0(41, 10.0)), message(1, kind1()), message(2, kind2(0x22))}, 3)},
         {}, 1, 3, 1, 0,
         [](const Bridge& b) {
             // The velocity (3, 4, 0) gives the square root of 9 + 16, which is 5.
             EXPECT_EQ(speedOf(*b.block), 5.0f);
             // Entry 0 is the opening reset's publication, entry 1 comes before the player-index
             // read of the first iteration and entry 2 at its end. The sample's speed must already
             // be in entry 1.
             EXPECT_EQ(b.mirror.speeds.at(1), 5.0f) << "the sample goes to the mirror before the player index is read";
             EXPECT_EQ(b.block->kind2Data[0], 0x22);
             EXPECT_EQ(b.state.sampler.sampleTimeBase.load(), 1010 * kMs) << "the sample's clock is the time base";
         }},
        {"Event",
         {event(133, message(133, driverEntry(3, "Ada")), 3)},
         {"Driver entry : **PLAYER**, caridx 3 Name Ada"}, 1, 3, 0, 0,
         [](const Bridge& b) {
             // The expected line calls car 3 the player in the very first iteration, so the player
             // byte has to be read before the event's line is written.
             EXPECT_EQ(b.block->cars[3].driverPresent, 1);
             EXPECT_EQ(b.state.sampler.sampleTimeBase.load(), kSessionStartNs) << "an event is no sample";
         }},
        {"Heartbeat", {heartbeat(5)}, {}, 1, 5, 0, 0, [](const Bridge& b) { EXPECT_EQ(speedOf(*b.block), 0.0f); }},
        {"SimulationOffEndsTheLoopBeforeAnIteration", {ending(What::SimulationOff)}, {}, 0, 0xFFFFFFFFu, 0, 0,
         [](const Bridge&) {}},
        {"GameEndedEndsTheLoopBeforeAnIteration", {heartbeat(4), ending(What::GameEnded), heartbeat(6)}, {}, 1, 4, 0,
         0, [](const Bridge& b) { EXPECT_EQ(b.game.script.size(), 1u) << "no wait after the game ended"; }},
        // An overrun is said after a sample or an event; a heartbeat leaves it for the next message.
        {"Overrun",
         {heartbeat(3, true), sample({message(1, kind1())}, 3), event(133, message(133, driverEntry(5, "Bo")), 3, true)},
         {"*OVERRUN*", "Driver entry : Opponent, caridx 5 Name Bo", "*OVERRUN*"}, 3, 3, 1, 2,
         [](const Bridge& b) {
             // Of the three steps, the heartbeat latches the overrun without a line, the sample
             // reports and clears it, and the event raises and reports a second one. That gives
             // two overrun clears but one slot clear.
             const auto& log = b.game.log;
             const auto clear = std::find(log.begin(), log.end(), "clearDataSlots");
             ASSERT_NE(clear, log.end());
             EXPECT_EQ(*std::next(clear), "line *OVERRUN*") << "the slots are emptied before the overrun line";
         }},
        // A failed read publishes the byte of the last read that worked; an event's line names the
        // player by it.
        {"FailedReads",
         {heartbeat(4), heartbeat(std::nullopt), event(133, message(133, driverEntry(4, "Cy")), std::nullopt),
          sample({message(1, kind1())}, std::nullopt)},
         {"Driver entry : **PLAYER**, caridx 4 Name Cy"}, 4, 4, 1, 0,
         [](const Bridge& b) { EXPECT_EQ(speedOf(*b.block), 5.0f); }},
        {"FailedReadsBeforeAnyPlayer", {heartbeat(std::nullopt)}, {}, 1, 0xFF, 0, 0, [](const Bridge&) {}},
        // The player leaves in the iteration of a sample: the reset comes first in the block, the
        // sample's fields go into the reset block.
        {"ResetInTheSameIterationAsASample",
         {heartbeat(3), sample({message(1, kind1()), message(2, kind2(0x22))}, 0xFF)},
         {"Session exit (player idx = 0xFF), reset telemetry", kFullReset}, 0, 0xFF, 1, 0,
         [](const Bridge& b) {
             // Both fields come from the second step, the one whose player byte turns to 0xFF. If
             // the reset ran after the sample's fields were stored, they would read 0 here.
             EXPECT_EQ(speedOf(*b.block), 5.0f);
             EXPECT_EQ(b.block->kind2Data[0], 0x22);
             EXPECT_EQ(b.block->cars[0].driverPresent, 0) << "the rest of the block is reset";
         }},
        // After a sample its data kinds are gone: a later sample lacking kind 0 and kind 2 leaves
        // the time base and the reset block's kind 2 as they are.
        {"ASampleLackingAKindThePreviousOneHad",
         {sample({message(0, kind0(41, 10.0)), message(1, kind1()), message(2, kind2(0x22))}, 3), heartbeat(0xFF),
          sample({message(1, kind1())}, 0xFF)},
         {"Session exit (player idx = 0xFF), reset telemetry", kFullReset}, 1, 0xFF, 2, 0,
         [](const Bridge& b) {
             EXPECT_EQ(b.block->kind2Data[0], 0) << "kind 2 of the earlier sample came back";
             EXPECT_EQ(b.block->kind0Data[0], 0) << "kind 0 of the earlier sample came back";
             // The last sample arrives at 1030 ms. A kind 0 left over in the slots would have
             // moved the time base there from the first sample's 1010 ms.
             EXPECT_EQ(b.state.sampler.sampleTimeBase.load(), 1010 * kMs) << "no kind 0 in the last sample";
         }},
        // The session-change check compares with what the block held before this event.
        {"SessionInfoWithANewCookieAndThenANewNumber",
         {event(135, message(135, sessionInfo(1, 7)), 3), event(135, message(135, sessionInfo(2, 7)), 3),
          event(135, message(135, sessionInfo(2, 7)), 3)},
         {"Session info : num 1,cookie 7,state 2", "Session cookie changed ...", "*** Resetting partial telemetry state ***",
          "Session info : num 2,cookie 7,state 2", "Session num changed ...", "*** Resetting partial telemetry state ***",
          "Session info : num 2,cookie 7,state 2"},
         3, 3, 0, 0,
         [](const Bridge& b) { EXPECT_EQ(b.block->sessionInfo[bridge::session::kCookie], 7); }},
    };
}

class SessionArrivals : public ::testing::TestWithParam<ArrivalCase> {};

TEST_P(SessionArrivals, LeaveTheBlockLinesAndChannelCallsTheirRulesGive) {
    const ArrivalCase& c = GetParam();
    Bridge bridge;
    bridge.game.script.assign(c.script.begin(), c.script.end());

    EXPECT_EQ(bridge.serve(), bridge::TurnResult::Served);

    EXPECT_THAT(bridge.game.lines, ElementsAreArray(sessionLines(c.loopLines)));
    EXPECT_EQ(bridge.block->updateCount.load(), c.updateCount);
    // Steps from the first ending on run no iteration. A script without an ending gives end(), so
    // its full length counts.
    const auto end = std::find_if(c.script.begin(), c.script.end(),
                                  [](const Step& step) { return step.what == What::SimulationOff || step.what == What::GameEnded; });
    // The overrun case has three iterations and so seven publications. A script that starts with
    // its ending has the reset's single one.
    EXPECT_EQ(static_cast<long>(bridge.mirror.speeds.size()), 1 + 2 * std::distance(c.script.begin(), end))
        << "the reset, and each iteration before its player-index read and at its end, go to the mirror";
    EXPECT_EQ(bridge.block->playerIndex.load(), c.playerIndex);
    EXPECT_EQ(countOf(bridge.game.log, "clearDataSlots"), c.slotClears);
    EXPECT_EQ(countOf(bridge.game.log, "clearOverrun"), c.overrunClears);
    c.checkBlock(bridge);
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionArrivals, ::testing::ValuesIn(arrivalCases()),
                         [](const auto& testInfo) { return std::string{testInfo.param.name}; });

// The commands and lines of a session's start, in order, and the loop state that outlives it.
TEST(SessionOpening, SubscribesGreetsWaitsForTheSimulationThenFindsAndWatchesTheGame) {
    Bridge bridge;
    // Two inactive answers must give exactly two one-second sleeps between the waiting line and
    // the connected line.
    bridge.game.inactivePolls = 2;
    bridge.game.script = {heartbeat(7)};

    EXPECT_EQ(bridge.serve(), bridge::TurnResult::Served);

    // The whole log is compared, so an added, missing or moved call fails here. The order to keep
    // is sampler first, then watch and memory, then the exit line and the channel.
    EXPECT_THAT(bridge.game.log,
                ElementsAre("open", "subscribe 0 1 2 3 4 5 64 65 128 129 130 131 132 133 134 135 136 137", "command2 0",
                            "command0 1", "line *** Waiting for game connection ... ***", "sleep 1000", "sleep 1000",
                            "line *** Game connected ***", "command2 0", "line Game process ID 4242",
                            "line Module Address 00400000", "memory.open 4242", "watch 4242",
                            "line *** Resetting full telemetry state ***", "sampler.start", "sampler.stopAndJoin",
                            "watch.close", "memory.close", "line *** Game exit ***", "close"));
    EXPECT_EQ(bridge.block->createdFlag, 0) << "the session's reset leaves createdFlag to the program";
    EXPECT_EQ(bridge.game.timeBaseAtSamplerStart, kSessionStartNs) << "the sampler started before its time base was set";

    // The next session starts from the last byte the previous one read.
    bridge.game.simActive = true;
    bridge.game.script = {heartbeat(std::nullopt)};
    EXPECT_EQ(bridge.serve(), bridge::TurnResult::Served);
    // The read fails in this session, so the 7 can come only from the program state. The block
    // itself was reset when the session opened.
    EXPECT_EQ(bridge.block->playerIndex.load(), 7u);
}

TEST(SessionOpening, SaysNotReadyOnceUntilAChannelOpensAgain) {
    Bridge bridge;
    bridge.game.refusedOpens = 2;
    EXPECT_EQ(bridge.serve(), bridge::TurnResult::NotOpened);
    EXPECT_EQ(bridge.serve(), bridge::TurnResult::NotOpened);
    // The script is empty, so this session ends at its first wait. What matters is that the
    // successful open allows the message to be printed again.
    EXPECT_EQ(bridge.serve(), bridge::TurnResult::Served);
    bridge.game.refusedOpens = 1;
    EXPECT_EQ(bridge.serve(), bridge::TurnResult::NotOpened);

    const std::string notReady = "*** Telemetry not ready, restart the game ***";
    EXPECT_EQ(std::count(bridge.game.lines.begin(), bridge.game.lines.end(), notReady), 2);
    EXPECT_EQ(bridge.game.lines.front(), notReady);
    EXPECT_EQ(bridge.game.lines.back(), notReady);
}

TEST(SessionOpening, EndsWhenTheDashboardIsGoneWhileWaitingForTheSimulation) {
    Bridge bridge;
    bridge.game.simActive = false;
    // One poll finds the dashboard and is followed by a sleep, and the next does not find it. That
    // explains the single sleep in the log.
    bridge.game.dashboardPolls = 1;

    EXPECT_EQ(bridge.serve(), bridge::TurnResult::DashboardGone);

    // Neither memory, watch nor sampler appears, because none of them is opened before the
    // simulation is active. The channel was opened and is closed.
    EXPECT_THAT(bridge.game.log, ElementsAre("open", ::testing::StartsWith("subscribe"), "command2 0", "command0 1",
                                             "line *** Waiting for game connection ... ***", "sleep 1000", "close"));
    EXPECT_EQ(bridge.block->kind0Data[0], 0x5A) << "no reset before the game connects";
}

// Every way out of a served session stops and joins the sampler before the game's memory (which
// its last reads go through) and the watch close.
struct EndingCase {
    const char* name;
    std::optional<std::string> startFailure, joinFailure;
    bridge::TurnResult result;
    // The channel's close differs by ending: last after a served session, before the watch closes
    // when the start is refused, and absent when the join is refused. The watch closes before the
    // memory in all three.
    std::vector<std::string> tail;  // the log from the sampler's start on
    // False when the start was refused: no join happens then, and samplerLastReadHadMemory stays
    // empty.
    bool samplerJoined;
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

class SessionEnding : public ::testing::TestWithParam<EndingCase> {};

TEST_P(SessionEnding, ClosesTheGamesMemoryOnlyAfterTheSampler) {
    const EndingCase& c = GetParam();
    Bridge bridge;
    bridge.game.startFailure = c.startFailure;
    bridge.game.joinFailure = c.joinFailure;
    bridge.game.script = {heartbeat(3)};

    EXPECT_EQ(bridge.serve(), c.result);

    const auto& log = bridge.game.log;
    // The log before this point is the opening's business and is checked in its own test, so the
    // comparison starts at the sampler.
    const auto start = std::find(log.begin(), log.end(), "sampler.start");
    ASSERT_NE(start, log.end());
    EXPECT_THAT(std::vector<std::string>(start, log.end()), ElementsAreArray(c.tail));
    if (c.samplerJoined) {
        EXPECT_EQ(bridge.game.samplerLastReadHadMemory, true) << "the sampler's last reads found the memory closed";
    }
    // Holds for the failed endings as well: the memory is closed whichever way the session ends.
    EXPECT_FALSE(bridge.game.memoryOpen);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionEnding,
    ::testing::Values(
        EndingCase{"Served", std::nullopt, std::nullopt, bridge::TurnResult::Served,
                   {"sampler.start", "sampler.stopAndJoin", "watch.close", "memory.close", "line *** Game exit ***", "close"},
                   true},
        EndingCase{"StartRefused", std::string{"no threads"}, std::nullopt, bridge::TurnResult::SamplerFailed,
                   {"sampler.start", "line *** Cannot start the sampler thread: no threads, exiting... ***", "close",
                    "watch.close", "memory.close"},
                   false},
        EndingCase{"JoinRefused", std::nullopt, std::string{"deadlock"}, bridge::TurnResult::SamplerFailed,
                   {"sampler.start", "sampler.stopAndJoin", "line *** Cannot join the sampler thread: deadlock, exiting... ***",
                    "watch.close", "memory.close"},
                   true}),
    [](const auto& testInfo) { return std::string{testInfo.param.name}; });

}  // namespace
