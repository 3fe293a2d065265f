// The demo's race round trip under Wine: record_race.sh recorded it through the real bridge and
// HVInspect --record; HVExport.exe turns it into a log per session, and the tests' own reader
// checks each against the recording: the header, the channels and their rates, every sample of a
// few channels, and the beacons against the game's laps.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/export/MotecReader.h"
#include "tests/export/Replay.h"
#include "tests/support/ChildProcess.h"
#include "tools/export/core/Channels.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::string narrow(const std::wstring& text) { return {text.begin(), text.end()}; }  // the paths are ASCII

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

constexpr std::uint32_t kPlayer = 7;  // standins/demo/RaceScenario.cpp
constexpr std::size_t kPlayerEntry = offsetof(bridge::BridgeBlock, cars) + sizeof(bridge::CarEntry) * kPlayer;

// The player's crossings as the recording holds them, and the session change. The log's time is
// the game's clock (export_test::GameAxis).
struct Crossing {
    std::uint64_t logMicros;  // the crossing's game time on its session's log
    bool timed;
    double lapTime;
};
struct RaceFacts {
    std::uint64_t firstImage = 0;  // the first session's log starts at the first image
    std::uint64_t sessionChange = 0;
    std::uint64_t end = 0;
    std::uint64_t practiceLength = 0, raceLength = 0;  // on the log
    std::vector<Crossing> practice, race;
};

RaceFacts factsOf(const Bytes& file) {
    RaceFacts facts;
    const recording::Validation check = recording::validate(file);
    EXPECT_TRUE(check.ok) << check.error.message;
    facts.end = check.summary.endMicros;
    recording::Playback playback(file, check.summary);
    facts.firstImage = playback.nextMicros();
    Bytes image(check.summary.header.blockSize, 0), before, lap(20, 0);
    export_test::GameAxis axis;
    std::uint64_t start = facts.firstImage, lastLog = 0;
    while (!playback.done()) {
        const std::uint64_t micros = playback.nextMicros();
        before = image;
        playback.applyNext(image);
        std::int32_t num = 0;
        std::memcpy(&num, image.data() + offsetof(bridge::BridgeBlock, sessionInfo), 4);
        if (num == 2 && facts.sessionChange == 0) {
            facts.sessionChange = micros;
            facts.practiceLength = axis.end(micros - start, lastLog, before);
            axis.restart();
            start = micros;
        }
        lastLog = axis.record(micros - start, before, image);
        const std::uint8_t* record = image.data() + kPlayerEntry + offsetof(bridge::CarEntry, lapRecord);
        if (std::memcmp(record, lap.data(), 20) == 0) continue;
        std::memcpy(lap.data(), record, 20);
        if (std::all_of(lap.begin(), lap.end(), [](std::uint8_t b) { return b == 0; })) continue;
        double lapTime = 0, crossed = 0;
        std::memcpy(&lapTime, image.data() + kPlayerEntry + offsetof(bridge::CarEntry, lastLapTime), 8);
        std::memcpy(&crossed, record + bridge::lap::kTime, 8);
        (facts.sessionChange == 0 ? facts.practice : facts.race).push_back({axis.game(crossed), (record[bridge::lap::kFlags] & 1) == 0, lapTime});
    }
    facts.raceLength = axis.end(facts.end - start, lastLog, image);
    return facts;
}

}  // namespace

TEST(ExportRace, EachSessionsLogHoldsTheRecordedRace) {
    const Bytes recorded = readFile(HV_RACE_RECORDING);
    ASSERT_FALSE(recorded.empty());
    const RaceFacts facts = factsOf(recorded);
    ASSERT_NE(facts.sessionChange, 0u);
    // The scenario's laps: an out lap and 11.818 s in practice, 13.425 s and 11.819 s in the race.
    ASSERT_EQ(facts.practice.size(), 2u);
    ASSERT_EQ(facts.race.size(), 2u);
    EXPECT_DOUBLE_EQ(facts.practice[1].lapTime, 11.818);
    EXPECT_DOUBLE_EQ(facts.race[0].lapTime, 13.425);
    EXPECT_DOUBLE_EQ(facts.race[1].lapTime, 11.819);

    const std::wstring dir = testsupport::makeTempDirectory(L"export-race");
    ChildProcess exporter = ChildProcess::start(testsupport::programDirectory() + L"HVExport.exe",
                                                L"\"" + testsupport::linuxPath(HV_RACE_RECORDING) + L"\" --to motec \"" + dir + L"\\race.ld\"");
    ASSERT_TRUE(exporter.waitExit(120s));
    ASSERT_EQ(exporter.exitCode(), 0u) << exporter.output();

    struct Expected {
        const wchar_t* file;
        std::uint64_t start, end, length;
        const char* session;
        const std::vector<Crossing>* laps;
        const char* fastest;
    };
    const Expected sessions[] = {
        {L"race-1", facts.firstImage, facts.sessionChange, facts.practiceLength, "Practice 10 min", &facts.practice, "0:11.818"},
        {L"race-2", facts.sessionChange, facts.end, facts.raceLength, "Race 2 laps", &facts.race, "0:11.819"}};
    export_test::Replay replay(recorded);
    for (const Expected& session : sessions) {
        SCOPED_TRACE(narrow(session.file));
        const Bytes file = readFile(narrow(dir + L"\\" + session.file + L".ld"));
        const motec_reader::LogRead log = motec_reader::readLog(file);
        ASSERT_TRUE(log.ok) << log.error;
        EXPECT_EQ(log.log.header.driver, "Lukas Fenn");
        EXPECT_EQ(log.log.header.venue, "Harbour Loop");
        EXPECT_EQ(log.log.header.session, session.session);

        const std::vector<exporter::ChannelDef> map = exporter::channelMap(exporter::BlockKind::Kestro, 100);
        ASSERT_EQ(log.log.channels.size(), map.size());
        for (std::size_t i = 0; i < map.size(); ++i) {
            EXPECT_EQ(log.log.channels[i].name, map[i].channel.name);
            EXPECT_EQ(log.log.channels[i].rateHz, map[i].slow ? 10 : 100) << map[i].channel.name;
        }
        const auto samples = [&](const char* name) { return motec_reader::values(file, *log.log.find(name)); };
        const std::vector<double> speed = samples("Ground Speed"), longG = samples("G Force Long"), lap = samples("Lap Number");
        ASSERT_EQ(speed.size(), (session.length * 100 + 999'999) / 1'000'000);
        for (std::size_t k = 0; k < speed.size(); ++k) {
            replay.atLog(session.start, k * 10'000, session.end);
            ASSERT_NEAR(speed[k], replay.loadAt<float>(offsetof(bridge::BridgeBlock, speed)) * 3.6, 0.005 + 1e-9) << "point " << k;
            ASSERT_NEAR(longG[k], replay.loadAt<float>(offsetof(bridge::BridgeBlock, localAccelG)), 0.0005 + 1e-9) << "point " << k;
            if (k % 10 == 0) {
                ASSERT_EQ(lap[k / 10], replay.loadAt<std::uint32_t>(kPlayerEntry + offsetof(bridge::CarEntry, lapCount))) << "point " << k;
            }
        }

        // The beacons: where the game's laps end, as far apart as the game's lap times.
        const motec_reader::LdxRead ldx = motec_reader::readLdx(std::string(
            [&] {
                const Bytes xml = readFile(narrow(dir + L"\\" + session.file + L".ldx"));
                return std::string(xml.begin(), xml.end());
            }()));
        ASSERT_TRUE(ldx.ok) << ldx.error;
        const std::vector<Crossing>& laps = *session.laps;
        const std::vector<motec_reader::Beacon>& beacons = ldx.ldx.beacons;
        ASSERT_GE(beacons.size(), laps.size());
        const std::size_t first = beacons.size() - laps.size();  // a start beacon before a first timed lap
        // A first lap that began before the log (the race's, from the game's start a sample or so
        // before the session's first image) lasts its game time from the log's start, and the
        // beacons after it keep that lead.
        const double lead = first == 0 && laps.front().timed ? std::max(0.0, laps.front().lapTime * 1e6 - static_cast<double>(laps.front().logMicros)) : 0.0;
        EXPECT_LT(lead, 20'000.0);
        for (std::size_t i = 0; i < laps.size(); ++i) {
            // Each beacon at the crossing's game time (to the game's lap times in milliseconds,
            // which the .ldx holds), whatever the drift between the stand-in game's clock and the
            // recorder's under Wine and however long the race's pause.
            EXPECT_NEAR(beacons[first + i].micros, static_cast<double>(laps[i].logMicros) + lead, 1000.0) << "lap " << i;
            if (!laps[i].timed || first + i == 0) continue;
            // i2's lap: the game's time, to the millisecond.
            EXPECT_NEAR(beacons[first + i].micros - beacons[first + i - 1].micros, std::round(laps[i].lapTime * 1e3) * 1e3, 1.0) << "lap " << i;
        }
        EXPECT_EQ(ldx.ldx.fastestTime, session.fastest);
    }
}

// The Windows edge's refusals: a missing file and a folder in the system's words, an existing
// output kept, and nothing left behind.
TEST(ExportRace, RefusesWhatItCannotUseWithOneLine) {
    std::wstring dir = testsupport::makeTempDirectory(L"export-refusals");
    dir.pop_back();  // its closing backslash would quote the quote after it
    const std::wstring recording = L"\"" + testsupport::linuxPath(HV_RACE_RECORDING) + L"\"";
    {
        std::ofstream(narrow(dir + L"\\race-1.ld")) << "mine";
    }
    struct Case {
        std::wstring arguments;
        std::uint32_t exitCode;
        const char* says;
    };
    const Case cases[] = {
        {L"\"" + dir + L"\\missing.rec\" --to csv \"" + dir + L"\\x.csv\"", 3, "cannot be opened: "},
        {L"\"" + dir + L"\" --to csv \"" + dir + L"\\x.csv\"", 3, "it is a folder, not a recording"},
        {recording + L" --to motec \"" + dir + L"\\race.ld\"", 3, "race-1.ld: exists already; --overwrite replaces it"},
        {recording + L" --session 9 --to motec \"" + dir + L"\\race.ld\"", 2, "--session 9: the recording holds 2 sessions"},
    };
    for (const Case& c : cases) {
        ChildProcess exporter = ChildProcess::start(testsupport::programDirectory() + L"HVExport.exe", c.arguments);
        ASSERT_TRUE(exporter.waitExit(60s));
        EXPECT_EQ(exporter.exitCode(), c.exitCode) << exporter.output();
        ASSERT_EQ(exporter.lines().size(), 1u) << exporter.output();
        EXPECT_EQ(exporter.lines()[0].rfind("HVExport: ", 0), 0u) << exporter.output();
        EXPECT_NE(exporter.output().find(c.says), std::string::npos) << exporter.output();
    }
    std::vector<std::string> left;
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") left.push_back(narrow(name));
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
    }
    EXPECT_EQ(left, std::vector<std::string>{"race-1.ld"});
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(std::ifstream(narrow(dir + L"\\race-1.ld")).rdbuf())), {}), "mine");
}
