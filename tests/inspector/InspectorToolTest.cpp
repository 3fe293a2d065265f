// HVInspect.exe against blocks this test creates and fills: the views, JSON lines, live frames
// with rate and stall, the missing and unreadable block, and proof that the reader never writes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tools/inspector/core/Render.h"
#include "tests/inspector/TextLines.h"
#include "platform/win/UniqueHandle.h"

using namespace std::chrono_literals;
using inspector::Json;
using inspector_test::rowValue;
using testsupport::ChildProcess;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Optional;
using ::testing::StartsWith;

namespace {

// Starts the built inspector as a child process against named shared memory that the tests create,
// and checks its exit code and captured text. A test fills a block first, runs the tool through
// inspect, then reads the output as rows or as JSON lines. The block has to stay in scope while
// the child runs, because the tool finds it by name. Several tests copy the whole block before a
// run and compare it afterwards to show that reading changes nothing. The names are fixed and
// shared by the tests, so two of them running at once would disturb each other.
std::wstring inspectExe() { return testsupport::programDirectory() + HV_INSPECT_EXE; }

// The test's own writable section, standing in for the bridge or the plug-in.
struct PublishedBlock {
    // The handle and the view are both released when the block goes out of scope, which ends the
    // test's hold on the name. Tests use inner scopes to make a block disappear at a chosen point.
    win::UniqueHandle mapping;
    win::UniqueView view;

    static PublishedBlock create(const wchar_t* name, std::size_t size) {
        PublishedBlock block;
        // Memory backed by the paging file starts as zeros, so fields a test does not set read as
        // 0. If the name exists already, Windows returns the existing section with its old size
        // and content instead of a new one.
        block.mapping.reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size), name));
        // After a failure the view stays empty and nothing is thrown, so a caller must check it
        // before touching the bytes.
        if (block.mapping) block.view.reset(::MapViewOfFile(block.mapping.get(), FILE_MAP_WRITE, 0, 0, size));
        return block;
    }
    [[nodiscard]] unsigned char* bytes() const { return view.bytes(); }
    template <class T>
    void put(std::size_t offset, T value) const {
        // Copied bytewise because offsets such as 1 are not aligned. The type of the argument
        // decides how many bytes are written: 41.5f writes four and 88.5 writes eight, so a
        // literal's suffix matters. There is no range check; the view must exist and offset plus
        // size must stay inside it.
        std::memcpy(bytes() + offset, &value, sizeof value);
    }
};

// The output holds error lines as well as views; the error tests look for their messages in the
// same text.
struct InspectRun {
    std::uint32_t exitCode = 0;
    std::string output;
};

InspectRun inspect(const std::wstring& arguments, std::chrono::milliseconds timeout = 15s) {
    ChildProcess child = ChildProcess::start(inspectExe(), arguments);
    // An ASSERT cannot be used in a function that returns a value, so a timeout is recorded as a
    // failure and the function goes on. The kill that follows keeps a hung child from outliving
    // the test.
    EXPECT_TRUE(child.waitExit(timeout)) << "HVInspect did not finish";
    child.kill();
    return {child.exitCode(), child.output()};
}

constexpr std::size_t kKestroSize = 11561;
constexpr std::size_t kMovennaSize = 1012;

PublishedBlock kestroWithKnownValues() {
    PublishedBlock block = PublishedBlock::create(L"Local\\HVKestro", kKestroSize);
    // The empty block is handed back as it is; each test asserts on the view and stops there.
    if (!block.view) return block;
    block.put<std::uint32_t>(1, 77);
    block.put<std::uint8_t>(287, 1);
    // Thirteen characters are copied without a terminator; the zeros of the fresh section end the
    // text. The driver's name below relies on the same.
    std::memcpy(block.bytes() + 289, "Lakeside Loop", 13);
    block.put<std::int32_t>(689, 12);
    // Entry 7 starts at 1925 + 1393 = 3318, so its name is at 3335, its lap count at 3497 and its
    // best lap at 3509.
    const std::size_t car7 = 1925 + 199 * 7;
    block.put<std::uint8_t>(car7, 1);
    std::memcpy(block.bytes() + car7 + 17, "Ana Ruiz", 8);
    block.put<std::uint32_t>(car7 + 179, 3);
    block.put(car7 + 191, 88.5);
    // Points at the one car filled in above, which is what lets the compact view show it as the
    // player's car.
    block.put<std::uint32_t>(11477, 7);
    block.put(11493, 41.5f);
    return block;
}

PublishedBlock movennaWithKnownValues() {
    PublishedBlock block = PublishedBlock::create(L"Local\\HVMOVENNATelemetry", kMovennaSize);
    if (!block.view) return block;
    block.put<std::uint32_t>(0, 31);
    block.put<std::int32_t>(4, 1);
    block.put(8, 0.5f);
    block.put(32, 5.0f);
    block.put<std::uint32_t>(732, 2);
    // The slot that starts at 732 has its slip at 768. It is the only slot given a slip, so a
    // reader that picks the wrong slot shows 0 instead of 2.5.
    block.put(732 + 36, 2.5f);
    return block;
}

std::vector<unsigned char> copyOf(const PublishedBlock& block, std::size_t size) {
    return {block.bytes(), block.bytes() + size};
}

// Every line has to be a complete JSON value by itself, so a stray message or an object spread
// over several lines does not get through.
std::vector<Json> jsonLines(const std::string& output) {
    std::vector<Json> objects;
    for (const std::string& line : inspector_test::splitLines(output)) objects.push_back(Json::parse(line));
    return objects;
}

}  // namespace

TEST(InspectorOnce, ShowsTheKestroFieldsByNameAndLeavesTheBlockAsItWas) {
    const PublishedBlock block = kestroWithKnownValues();
    ASSERT_TRUE(block.view);
    const auto before = copyOf(block, kKestroSize);

    const InspectRun run = inspect(L"--full");
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    const auto lines = inspector_test::splitLines(run.output);
    EXPECT_THAT(lines, Contains("Local\\HVKestro (11561 bytes)"));
    EXPECT_THAT(rowValue(lines, "updateCount"), Optional(std::string{"77"}));
    EXPECT_THAT(rowValue(lines, "driverInCar"), Optional(std::string{"1"}));
    EXPECT_THAT(rowValue(lines, "track"), Optional(std::string{"\"Lakeside Loop\""}));
    EXPECT_THAT(rowValue(lines, "num"), Optional(std::string{"12"}));
    EXPECT_THAT(rowValue(lines, "playerIndex"), Optional(std::string{"7"}));
    EXPECT_THAT(rowValue(lines, "speed"), Optional(std::string{"41.5 m/s"}));
    // Only the start of the row is compared, since more fields follow. The last lap time was never
    // written and shows the 0 of the fresh section.
    EXPECT_THAT(rowValue(lines, "car  7"), Optional(StartsWith("name \"Ana Ruiz\"  lapCount 3  lastLapTime 0  bestLapTime 88.5")));
    EXPECT_THAT(lines, Contains("cars (1 present of 48)"));
    // The child has exited by now, so every byte is compared after any chance of a write has
    // passed.
    EXPECT_EQ(copyOf(block, kKestroSize), before);

    // The default view: one screen, the player's car.
    const InspectRun compact = inspect(L"");
    EXPECT_EQ(compact.exitCode, 0u) << compact.output;
    const auto compactLines = inspector_test::splitLines(compact.output);
    EXPECT_LE(compactLines.size(), 24u);
    EXPECT_THAT(rowValue(compactLines, "player car"), Optional(std::string{"7 \"Ana Ruiz\"  lapCount 3"}));
}

TEST(InspectorOnce, ShowsTheMovennaFieldsByNameWithOffsetKindAndSource) {
    const PublishedBlock block = movennaWithKnownValues();
    ASSERT_TRUE(block.view);
    const InspectRun run = inspect(L"--block movenna --once --full");
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    const auto lines = inspector_test::splitLines(run.output);
    using Row = std::vector<std::string>;
    // Finds a row by its offset column, padding included, and splits it. A row that is not there
    // becomes an empty text, which fails the comparison instead of dereferencing nothing.
    const auto row = [&](std::string_view start) { return inspector_test::columns(inspector_test::lineStartingWith(lines, start).value_or("")); };
    EXPECT_EQ(row("   0  "), (Row{"0", "uint32", "updateCount", "31", "publishes so far"}));
    // This field is shown as its raw bits with the float reading beside them: 0x3F000000 has
    // exponent 126, which is 2 to the power -1, or 0.5.
    EXPECT_EQ(row("   8  "), (Row{"8", "word", "brake", "0x3F000000 (0.5)", "VehicleControllerState +88"}));
    EXPECT_EQ(row("  32  "), (Row{"32", "float", "speed", "5", "length of BodyState +24, +28, +32"}));
    EXPECT_THAT(lines, Contains("wheel slot 2 at 732"));
    // The search returns the first line with this offset, which belongs to slot 0, so the expected
    // slip is 0 and not the 2.5 stored in slot 2.
    EXPECT_EQ(row("   +36  "), (Row{"+36", "float", "slip", "0", "length of WheelHubRecordB +428, +432"}));  // slot 0 first

    const InspectRun compact = inspect(L"movenna");
    const auto compactLines = inspector_test::splitLines(compact.output);
    EXPECT_LE(compactLines.size(), 24u);
    // The second figure is the same speed times 3.6: 5 m/s is 18.0 km/h.
    EXPECT_THAT(rowValue(compactLines, "speed@32"), Optional(std::string{"5 m/s  18.0 km/h"}));
    EXPECT_THAT(rowValue(compactLines, "brake@8"), Optional(std::string{"0.5"}));
}

TEST(InspectorJson, OnceGivesOneParsableLineWithTheValues) {
    const PublishedBlock kestro = kestroWithKnownValues();
    const PublishedBlock movenna = movennaWithKnownValues();
    // Both blocks exist at the same time, so each run also shows that the argument picks the right
    // one.
    ASSERT_TRUE(kestro.view && movenna.view);
    const auto kestroBefore = copyOf(kestro, kKestroSize);
    const auto movennaBefore = copyOf(movenna, kMovennaSize);

    const InspectRun kestroRun = inspect(L"--json");
    EXPECT_EQ(kestroRun.exitCode, 0u);
    const auto kestroLines = jsonLines(kestroRun.output);
    ASSERT_EQ(kestroLines.size(), 1u);
    const Json& k = kestroLines[0];
    EXPECT_EQ(k["schema"], inspector::kJsonSchema);
    EXPECT_EQ(k["updateCount"], 77);
    EXPECT_EQ(k["weekend"]["track"], "Lakeside Loop");
    EXPECT_EQ(k["session"]["num"], 12);
    EXPECT_EQ(k["speed"], 41.5);
    // The JSON lists only the cars that are present, so the array index is not the car's number;
    // that is kept in the index member.
    ASSERT_EQ(k["cars"].size(), 1u);
    EXPECT_EQ(k["cars"][0]["index"], 7);
    EXPECT_EQ(k["cars"][0]["name"], "Ana Ruiz");
    EXPECT_EQ(k["cars"][0]["bestLapTime"], 88.5);

    const InspectRun movennaRun = inspect(L"movenna --json");
    EXPECT_EQ(movennaRun.exitCode, 0u);
    const auto movennaLines = jsonLines(movennaRun.output);
    ASSERT_EQ(movennaLines.size(), 1u);
    const Json& m = movennaLines[0];
    EXPECT_EQ(m["schema"], inspector::kJsonSchema);
    EXPECT_EQ(m["updateCount"], 31);
    EXPECT_EQ(m["vehicleActive"], 1);
    EXPECT_EQ(m["fields"]["brake"]["hex"], "0x3F000000");
    EXPECT_EQ(m["fields"]["brake"]["value"], 0.5);
    // Wheel slots, unlike cars, are looked up by position: element 2 is the slot that says 2.
    EXPECT_EQ(m["wheelSlots"][2]["fields"]["slot"]["value"], 2);
    EXPECT_EQ(m["wheelSlots"][2]["fields"]["slip"]["value"], 2.5);

    EXPECT_EQ(copyOf(kestro, kKestroSize), kestroBefore);
    EXPECT_EQ(copyOf(movenna, kMovennaSize), movennaBefore);
}

TEST(InspectorLive, AnUnchangingBlockIsReportedStalledInSuccessiveFrames) {
    const PublishedBlock block = kestroWithKnownValues();
    ASSERT_TRUE(block.view);
    const auto before = copyOf(block, kKestroSize);

    const InspectRun run = inspect(L"--live --rate 10 --duration 1.8");
    EXPECT_EQ(run.exitCode, 0u);
    // Standard output is a pipe here: frames follow one another, a blank line before each.
    const auto lines = inspector_test::splitLines(run.output);
    std::vector<std::string> statusLines;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // True for a line that does not begin with the status text; the rows of the view are
        // skipped this way.
        if (lines[i].rfind("[live ", 0) != 0) continue;
        statusLines.push_back(lines[i]);
        // The very first line has nothing before it, so only later frames are checked for the
        // blank line.
        if (i > 0) {
            EXPECT_EQ(lines[i - 1], "") << "frame " << statusLines.size();
        }
        // Stops before the next line is read past the end, should the output break off after a
        // status line.
        ASSERT_LT(i + 1, lines.size());
        EXPECT_THAT(lines[i + 1], StartsWith("Local\\HVKestro (11561 bytes"));
    }
    // Ten frames a second for 1.8 s is 18 frames, and one more is allowed for the frame at the
    // very end. The low bound of ten leaves room for a slow machine.
    EXPECT_GE(statusLines.size(), 10u);
    EXPECT_LE(statusLines.size(), 19u);
    EXPECT_THAT(statusLines.front(), EndsWith("updateCount 77: measuring"));
    EXPECT_THAT(statusLines.back(), HasSubstr("updateCount 77: stalled, no change for "));
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos);
    EXPECT_EQ(copyOf(block, kKestroSize), before);
}

TEST(InspectorLive, JsonFramesCarryTheRateWhileTheCountMoves) {
    const PublishedBlock block = movennaWithKnownValues();
    ASSERT_TRUE(block.view);
    std::atomic<bool> stop{false};
    // About 200 updates per second, like a writer publishing at that rate.
    std::thread writer([&] {
        const auto start = std::chrono::steady_clock::now();
        while (!stop.load(std::memory_order_relaxed)) {  // a plain stop request, orders nothing else
            const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The count follows from the time elapsed and not from the number of passes, so a
            // sleep that lasts too long does not lower the rate. After half a second it is 1000 +
            // 100 = 1100.
            block.put<std::uint32_t>(0, 1000 + static_cast<std::uint32_t>(elapsed * 200));
            std::this_thread::sleep_for(2ms);
        }
    });
    const InspectRun run = inspect(L"movenna --live --json --rate 20 --duration 2");
    // The writer is stopped and joined before any ASSERT can leave the test. It uses the block and
    // the flag by reference, and destroying a thread that is still joinable ends the whole
    // process.
    stop.store(true, std::memory_order_relaxed);
    writer.join();

    EXPECT_EQ(run.exitCode, 0u);
    const auto frames = jsonLines(run.output);
    // Twenty frames a second for 2 s would be 40; fifteen is enough to judge the rate on a busy
    // machine.
    ASSERT_GE(frames.size(), 15u);
    EXPECT_EQ(frames.front()["rate"]["state"], "starting");
    // Starts at the second frame, because the first has no earlier count to compare with. Frames
    // are about 50 ms apart, in which the count moves by about ten, so none of them should look
    // stalled.
    for (std::size_t i = 1; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i]["rate"]["state"], "updating") << "frame " << i;
        EXPECT_GE(frames[i]["time"].get<double>(), frames[i - 1]["time"].get<double>());
    }
    const double lastRate = frames.back()["rate"]["perSecond"].get<double>();
    // The writer aims at 200 per second; the limits allow 40 percent either way for uneven
    // scheduling.
    EXPECT_GT(lastRate, 120.0);
    EXPECT_LT(lastRate, 280.0);
    EXPECT_GT(frames.back()["updateCount"].get<std::uint32_t>(), frames.front()["updateCount"].get<std::uint32_t>());
}

TEST(InspectorErrors, AMissingBlockIsNamedAndExitsWithCode4) {
    // No block is created here, so the test needs a machine on which nothing else publishes these
    // names. The JSON case expects the same plain message as the others.
    const struct {
        const wchar_t* arguments;
        const char* name;
    } cases[] = {{L"", "\"Local\\HVKestro\""}, {L"movenna --once", "\"Local\\HVMOVENNATelemetry\""}, {L"movenna --json", "\"Local\\HVMOVENNATelemetry\""}};
    for (const auto& c : cases) {
        const InspectRun run = inspect(c.arguments);
        EXPECT_EQ(run.exitCode, 4u) << c.name;
        EXPECT_THAT(run.output, StartsWith(std::string{"HVInspect: block "} + c.name + " does not exist ("));
    }
}

// Users start tools in any order: the live view and the recorder wait for the block with one line
// and go on when it appears.
TEST(InspectorErrors, LongRunningModesWaitForAMissingBlockWithOneLine) {
    const std::wstring recording = testsupport::makeTempDirectory(L"hv-inspect-wait") + L"m.rec";
    const std::string waiting = "HVInspect: block \"Local\\HVMOVENNATelemetry\" does not exist yet; waiting for it "
                                "(HVIntegration creates it when the simulator spawns a vehicle)";
    const struct {
        const char* what;
        std::wstring arguments;
        std::string goesOn;
    } cases[] = {
        {"live", L"movenna --live --plain --duration 0.5", "updateCount@0"},
        {"record", L"movenna --duration 0.5 --record \"" + recording + L"\"", "HVInspect: recorded "},
    };
    for (const auto& c : cases) {
        ChildProcess child = ChildProcess::start(inspectExe(), c.arguments);
        // The block may be created only after the tool has said that it is waiting; created
        // earlier, it would be found at once and the wait never tested.
        ASSERT_TRUE(child.waitForLine(waiting, 15s)) << c.what << ": " << child.output();
        // The pause gives the tool time to exit or to repeat its message; the checks for a running
        // child and for a single waiting line depend on it.
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(child.running()) << c.what;
        {
            // The inner scope keeps the block alive until the child has finished and removes it
            // before the next case, which again has to find it missing.
            const PublishedBlock block = PublishedBlock::create(L"Local\\HVMOVENNATelemetry", kMovennaSize);
            ASSERT_TRUE(block.view);
            block.put<std::uint32_t>(0, 31);
            EXPECT_TRUE(child.waitExit(15s)) << c.what;
        }
        EXPECT_EQ(child.exitCode(), 0u) << c.what << ": " << child.output();
        const std::vector<std::string> lines = child.lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), waiting), 1) << c.what;
        EXPECT_THAT(child.output(), HasSubstr(c.goesOn)) << c.what;
    }

    // The recording is there now: refused and left as it was, before any wait, unless --overwrite.
    const std::string narrowPath(recording.begin(), recording.end());  // the temporary folder's path is ASCII
    // No block exists at this point, so a tool that waited first would run into the timeout. Exit
    // code 3 shows that the file is checked before the wait.
    const InspectRun again = inspect(L"movenna --record \"" + recording + L"\"");
    EXPECT_EQ(again.exitCode, 3u) << again.output;
    EXPECT_THAT(again.output, StartsWith("HVInspect: \"" + narrowPath + "\" exists already; not replacing it (--overwrite replaces it)"));
    // With the block present, the run that replaces the file starts recording without waiting.
    const PublishedBlock block = PublishedBlock::create(L"Local\\HVMOVENNATelemetry", kMovennaSize);
    ASSERT_TRUE(block.view);
    const InspectRun replaced = inspect(L"movenna --duration 0.2 --overwrite --record \"" + recording + L"\"");
    EXPECT_EQ(replaced.exitCode, 0u) << replaced.output;
    // The block never changes during these 0.2 s, and a single image is expected for the whole
    // recording.
    EXPECT_THAT(replaced.output, HasSubstr("HVInspect: recorded 1 images"));
}

TEST(InspectorErrors, ASectionThatCannotHoldTheBlockIsRefusedNotRead) {
    {
        // The name can be opened, but 100 bytes cannot supply a view of 11561, so the failure
        // comes from mapping it and not from a missing block; hence exit code 5 and not 4.
        const PublishedBlock tooSmall = PublishedBlock::create(L"Local\\HVKestro", 100);
        ASSERT_TRUE(tooSmall.view);
        const InspectRun run = inspect(L"kestro");
        EXPECT_EQ(run.exitCode, 5u) << run.output;
        // With the system's own words for the error.
        const std::string expected = "HVInspect: block \"Local\\HVKestro\" cannot be read as 11561 bytes: ";
        const auto lines = inspector_test::splitLines(run.output);
        ASSERT_EQ(lines.size(), 1u) << run.output;
        EXPECT_THAT(lines[0], StartsWith(expected));
        // The system's text for the error, then its code.
        EXPECT_THAT(lines[0], EndsWith(" (error 5)"));
        // The ending " (error 5)" takes 10 characters, so more than 12 beyond the prefix means
        // that at least three characters of system text stand between them.
        EXPECT_GT(lines[0].size(), expected.size() + 12) << "the system's text for the error";
    }
    {
        // Another kind of object squatting the name.
        const win::UniqueHandle squatter{::CreateEventW(nullptr, TRUE, FALSE, L"Local\\HVMOVENNATelemetry")};
        ASSERT_TRUE(squatter);
        const InspectRun run = inspect(L"movenna");
        EXPECT_EQ(run.exitCode, 5u) << run.output;
        EXPECT_THAT(run.output, HasSubstr("block \"Local\\HVMOVENNATelemetry\" cannot be read"));
    }
}

TEST(InspectorErrors, UsageErrorsExitWithCode2BeforeTouchingAnyBlock) {
    // No block exists here either, so exit code 2 instead of 4 shows that the arguments are judged
    // before any block is opened.
    const InspectRun run = inspect(L"--rate 5");
    EXPECT_EQ(run.exitCode, 2u);
    EXPECT_THAT(inspector_test::splitLines(run.output),
                ElementsAre("HVInspect: --rate requires --live", "Run with --help for more information."));
    const InspectRun help = inspect(L"--help");
    EXPECT_EQ(help.exitCode, 0u);
    EXPECT_THAT(help.output, HasSubstr("--plain"));
}

