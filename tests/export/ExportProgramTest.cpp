// hvexport as a user runs it, on recordings this test writes: the logs read back by the tests' own
// MoTeC reader and checked against the recording (the header, the channels and their rates, every
// sample of a few channels, the beacons against the game's laps), the CSV read back by Python's
// csv module, the sessions of both blocks, and the refusals: bad recordings, existing outputs,
// folders, missing files, a recording of another block.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/export/BlockImages.h"
#include "tests/export/MotecReader.h"
#include "tests/export/Replay.h"
#include "tools/export/core/Channels.h"

using namespace export_test;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr std::int64_t kStart = 1'767'225'600'000'000;  // 2026-01-01 00:00:00 UTC
constexpr std::uint32_t kPlayer = 7;

// The game's laps of the player in the race recording: each crossing with the game's lap time.
struct GameLap {
    std::uint64_t logMicros;  // the crossing on its session's log: its time there less the pauses
    bool timed;
    double lapTime;
};

struct Race {
    std::vector<std::uint8_t> file;
    std::uint64_t sessionChange = 0;           // recording time of the second session's first image
    std::uint64_t racePaused = 0;              // how long the race's pause stood
    std::vector<GameLap> practiceLaps, raceLaps;
};

// A practice and a race at 1,000 images a second: the player drives a circle at a speed that
// changes, crosses the line (an out lap, then timed laps), the session changes with the bridge's
// partial reset, the race has a pause in which the game's clock stands.
Race raceRecording() {
    Race race;
    Recorder rec(bridge::kBridgeBlockName, bridge::kBridgeBlockSize, kStart);
    KestroImage image;
    image.player(kPlayer);
    image.weekend("Harbour Loop", "Practice 10 min, Race 2 laps");
    image.session(1, 5150);
    image.driver(kPlayer, "Lukas Fenn");
    image.driver(2, "Vosk, \"Petra\"");
    double gameTime = 0;
    std::uint64_t micros = 0, sessionStart = 0, stood = 0;
    // The log's time: the game's since the session's first sample, from where the log was then
    // (the session's time less its pauses).
    double firstGame = -1;
    std::uint64_t firstLog = 0;
    const auto drive = [&](int milliseconds, bool paused) {
        for (int i = 0; i < milliseconds; ++i) {
            micros += 1000;
            if (!paused) gameTime += 0.001;
            if (paused) stood += 1000;  // a paused image stands until the next one
            if (firstGame < 0) {
                firstGame = gameTime;
                firstLog = micros - sessionStart - stood;
            }
            const double heading = gameTime * 0.8;
            const float speed = static_cast<float>(20 + 5 * std::sin(gameTime));
            image.sample(gameTime, speed * static_cast<float>(std::cos(heading)), speed * static_cast<float>(std::sin(heading)), 0.1f);
            image.accel(static_cast<float>(0.1 * std::cos(gameTime)), static_cast<float>(1.6 + 0.01 * (i % 7)), 1.0f);
            image.put(offsetof(bridge::BridgeBlock, gamePaused), static_cast<std::uint8_t>(paused ? 1 : 0));
            rec.add(micros, image);
        }
    };
    const auto cross = [&](std::uint32_t lap, bool timed, double lapTime, std::vector<GameLap>& laps) {
        image.lap(kPlayer, lap, timed, gameTime, lapTime);
        laps.push_back({firstLog + static_cast<std::uint64_t>(std::llround((gameTime - firstGame) * 1e6)), timed, lapTime});
    };
    rec.add(0, image);
    drive(1000, false);
    cross(0, false, 0, race.practiceLaps);
    drive(3500, false);
    cross(1, true, 3.5, race.practiceLaps);
    image.lap(2, 1, true, gameTime, 3.61);
    drive(2000, false);

    image.session(2, 5151);
    image.partialReset();
    gameTime = 0;
    firstGame = -1;
    race.sessionChange = sessionStart = micros + 1000;
    drive(3200, false);
    cross(0, true, 3.0, race.raceLaps);  // from the start of the game's race, 0.2 s into the log
    drive(1000, false);
    drive(700, true);  // the pause: the recording goes on, the game's clock does not
    drive(2100, false);
    race.racePaused = stood;
    cross(1, true, 3.1, race.raceLaps);
    drive(1500, false);
    race.file = rec.finish(micros + 5000);
    return race;
}

// Recordings of pause patterns: an image every millisecond, the game's clock standing in the
// paused ones, while the block shows a speed no driving image has (so a sample taken in a pause
// shows). A crossing lands in the image after it; each session's first is an out lap.
enum class Do { Drive, Pause, Cross, Session };
struct Step {
    Do what;
    int ms = 0;
};
struct PausedSession {
    std::uint64_t start = 0;      // recording time of its first image
    std::uint64_t logMicros = 0;  // its length on the game's clock
    std::vector<GameLap> laps;    // logMicros of each: the game's clock at the crossing
};
struct PausedRecording {
    std::vector<std::uint8_t> file;
    std::vector<PausedSession> sessions;
};
constexpr float kPausedSpeed = 50.0f;  // m/s, 180 km/h

// wallMicros is the recording's time per image (the game's is 1 ms: more, and the game's clock runs
// slower than the recording's), gameStart the game's clock at each session's first image.
PausedRecording pausedRecording(const std::vector<Step>& steps, std::uint64_t wallMicros = 1000, std::uint64_t gameStart = 0) {
    PausedRecording out;
    Recorder rec(bridge::kBridgeBlockName, bridge::kBridgeBlockSize, kStart);
    KestroImage image;
    image.player(kPlayer);
    image.driver(kPlayer, "Lukas Fenn");
    image.session(1, 700);
    out.sessions.emplace_back();
    std::uint64_t micros = 0, gameMs = 0, crossedMs = 0;
    std::uint32_t lap = 0;
    const auto images = [&](int ms, bool paused) {
        for (int i = 0; i < ms; ++i) {
            const float speed = paused ? kPausedSpeed : 20.0f + static_cast<float>(micros / 1000 % 97) * 0.05f;
            image.sample(static_cast<double>(gameStart + gameMs * 1000) / 1e6, speed, 0, 0);
            image.put(offsetof(bridge::BridgeBlock, gamePaused), static_cast<std::uint8_t>(paused ? 1 : 0));
            rec.add(micros, image);
            micros += wallMicros;
            // The log ends where the game's clock stood at the last image and, unless paused, the
            // recording's time since.
            out.sessions.back().logMicros = gameMs * 1000 + (paused ? 0 : wallMicros);
            if (!paused) ++gameMs;
        }
    };
    for (const Step& step : steps) {
        switch (step.what) {
        case Do::Drive: images(step.ms, false); break;
        case Do::Pause: images(step.ms, true); break;
        case Do::Cross: {
            const double lapTime = static_cast<double>(gameMs - crossedMs) / 1e3;
            image.lap(kPlayer, lap, lap > 0, static_cast<double>(gameStart + gameMs * 1000) / 1e6, lapTime);
            out.sessions.back().laps.push_back({gameMs * 1000, lap > 0, lapTime});
            crossedMs = gameMs;
            ++lap;
            break;
        }
        case Do::Session:
            image.session(static_cast<std::int32_t>(out.sessions.size() + 1), 700 + static_cast<std::int32_t>(out.sessions.size()));
            image.partialReset();
            out.sessions.emplace_back();
            out.sessions.back().start = micros;
            gameMs = crossedMs = lap = 0;
            break;
        }
    }
    out.file = rec.finish(micros);
    return out;
}

struct Ran {
    int exitCode = -1;
    std::string out, err;
};

class ExportProgram : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/hv-export-test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directory(dir_ / "out");
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    Ran run(const std::string& command) const {
        const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
        const int status = std::system((command + " >" + out.string() + " 2>" + err.string() + " </dev/null").c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(out), read(err)};
    }
    Ran exportRecording(const std::string& arguments) const { return run(std::string(HV_EXPORT_PROGRAM) + " " + arguments); }
    std::vector<std::string> outputs() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_ / "out")) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path out(const std::string& name) const { return dir_ / "out" / name; }

    fs::path dir_;
};

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

std::string localDate(std::int64_t unixMicros) {
    const std::time_t seconds = static_cast<std::time_t>(unixMicros / 1000000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S", &local);
    return text;
}

}  // namespace

// The whole race: a log per session, every channel of the map at its rate, and the samples and
// beacons of each the recording's own.
TEST_F(ExportProgram, WritesALogPerSessionThatHoldsTheRecording) {
    const Race race = raceRecording();
    const fs::path recording = write("race.rec", race.file);
    const Ran exported = exportRecording(recording.string() + " --to motec " + out("race.ld").string());
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    EXPECT_EQ(exported.err, "") << "no progress line where stderr is no terminal";
    EXPECT_EQ(outputs(), (std::vector<std::string>{"race-1.ld", "race-1.ldx", "race-2.ld", "race-2.ldx"}));

    const std::uint64_t end = race.file.size() > 0 ? recording::validate(race.file).summary.endMicros : 0;
    struct Expected {
        const char* file;
        std::uint64_t start, end, paused;
        const char* session;
        const std::vector<GameLap>* laps;
    };
    const Expected sessions[] = {{"race-1", 0, race.sessionChange, 0, "Practice 10 min", &race.practiceLaps},
                                 {"race-2", race.sessionChange, end, race.racePaused, "Race 2 laps", &race.raceLaps}};
    Replay replay(race.file);
    for (const Expected& session : sessions) {
        SCOPED_TRACE(session.file);
        const std::string bytes = read(out(std::string(session.file) + ".ld"));
        const std::span<const std::uint8_t> file(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        const motec_reader::LogRead log = motec_reader::readLog(file);
        ASSERT_TRUE(log.ok) << log.error;
        EXPECT_EQ(log.log.header.driver, "Lukas Fenn");
        EXPECT_EQ(log.log.header.vehicle, "Car 7");
        EXPECT_EQ(log.log.header.venue, "Harbour Loop");
        EXPECT_EQ(log.log.header.session, session.session);
        EXPECT_EQ(log.log.header.date + " " + log.log.header.time, localDate(kStart + static_cast<std::int64_t>(session.start)));

        const std::vector<exporter::ChannelDef> map = exporter::channelMap(exporter::BlockKind::Kestro, 100);
        ASSERT_EQ(log.log.channels.size(), map.size());
        const std::uint64_t length = session.end - session.start - session.paused;  // the log leaves the pause out
        for (std::size_t i = 0; i < map.size(); ++i) {
            EXPECT_EQ(log.log.channels[i].name, map[i].channel.name);
            EXPECT_EQ(log.log.channels[i].unit, map[i].channel.unit);
            EXPECT_EQ(log.log.channels[i].rateHz, map[i].slow ? 10 : 100) << map[i].channel.name;
            const std::uint32_t rate = log.log.channels[i].rateHz;
            EXPECT_EQ(log.log.channels[i].count, (length * rate + 999'999) / 1'000'000) << map[i].channel.name;
        }

        // Every sample of four channels, each the block's value at its grid time.
        const auto samples = [&](const char* name) {
            const motec_reader::Channel* channel = log.log.find(name);
            EXPECT_NE(channel, nullptr) << name;
            return channel == nullptr ? std::vector<double>{} : motec_reader::values(file, *channel);
        };
        const std::vector<double> speed = samples("Ground Speed"), lat = samples("G Force Lat"), lap = samples("Lap Number"),
                                  east = samples("GPS Longitude");
        replay.restartPath();
        for (std::size_t k = 0; k < speed.size(); ++k) {
            replay.atLog(session.start, k * 10'000, session.end);
            const double kmh = replay.loadAt<float>(offsetof(bridge::BridgeBlock, speed)) * 3.6;
            ASSERT_NEAR(speed[k], kmh, 0.005 + 1e-9) << "Ground Speed at point " << k;
            ASSERT_NEAR(lat[k], replay.loadAt<float>(offsetof(bridge::BridgeBlock, localAccelG) + 4), 0.0005 + 1e-9) << "point " << k;
            ASSERT_NEAR(east[k], replay.x() / exporter::kMetresPerDegree, 0.5e-6 + 1e-9) << "GPS Longitude at point " << k;
            if (k % 10 == 0) {
                const std::uint32_t count =
                    replay.loadAt<std::uint32_t>(kCars + kCarSize * kPlayer + offsetof(bridge::CarEntry, lapCount));
                ASSERT_EQ(lap[k / 10], count) << "Lap Number at point " << k / 10;
            }
        }
        EXPECT_GT(std::fabs(east.back()), 1e-4) << "the path moved";

        // One beacon per crossing, as far apart as the game's lap times say.
        const motec_reader::LdxRead ldx = motec_reader::readLdx(read(out(std::string(session.file) + ".ldx")));
        ASSERT_TRUE(ldx.ok) << ldx.error;
        const std::vector<motec_reader::Beacon>& beacons = ldx.ldx.beacons;
        std::vector<double> want;
        const std::vector<GameLap>& laps = *session.laps;
        // A first lap that began inside the log gets a beacon at its start.
        if (laps.front().timed) want.push_back(static_cast<double>(laps.front().logMicros) - laps.front().lapTime * 1e6);
        for (const GameLap& lapSeen : laps) want.push_back(static_cast<double>(lapSeen.logMicros));
        ASSERT_EQ(beacons.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(beacons[i].micros, want[i], 0.5) << "beacon " << i;
        for (std::size_t i = 0; i < laps.size(); ++i) {
            if (!laps[i].timed) continue;
            const std::size_t end_ = want.size() - laps.size() + i;
            EXPECT_NEAR(beacons[end_].micros - beacons[end_ - 1].micros, laps[i].lapTime * 1e6, 1.0) << "lap " << i;
        }
        ASSERT_TRUE(ldx.ldx.fastestTime.has_value());
    }
    EXPECT_EQ(motec_reader::readLdx(read(out("race-1.ldx"))).ldx.fastestTime, "0:03.500");
    EXPECT_EQ(motec_reader::readLdx(read(out("race-2.ldx"))).ldx.fastestTime, "0:03.000");
}

// The log's time is the game's: the stretches in which the game was paused are left out, so every
// lap in the log lasts the game's lap time to the millisecond, the CSV runs on the same time, and
// the samples on either side of a pause are the block's.
TEST_F(ExportProgram, LeavesTheGamesPausesOutOfTheLog) {
    using enum Do;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::uint64_t wallMicros = 1000, gameStart = 0;  // pausedRecording's
    };
    const Case cases[] = {
        // The game's clock 0.3% slower and faster than the recording's: the drift adds up over
        // the laps, the log goes by the game's clock all the same.
        {"a game clock 0.3% slower", {{Drive, 700}, {Cross}, {Drive, 3000}, {Cross}, {Drive, 2500}, {Pause, 400}, {Drive, 500}, {Cross}, {Drive, 3000}, {Cross}, {Drive, 100}},
         1003, 4'812'125'000},
        {"a game clock 0.3% faster", {{Drive, 700}, {Cross}, {Drive, 3000}, {Cross}, {Drive, 3000}, {Cross}, {Drive, 50}, {Session}, {Drive, 300}, {Cross}, {Drive, 3117}, {Cross}, {Drive, 100}},
         997, 90'000'000},
        {"a pause inside a lap", {{Drive, 800}, {Cross}, {Drive, 1500}, {Pause, 700}, {Drive, 1234}, {Cross}, {Drive, 2000}, {Cross}, {Drive, 300}}},
        {"several pauses in one lap",
         {{Drive, 500}, {Cross}, {Drive, 400}, {Pause, 1}, {Drive, 700}, {Pause, 450}, {Drive, 33}, {Pause, 1200}, {Drive, 900}, {Cross}, {Drive, 100}}},
        {"the recording starts paused", {{Pause, 600}, {Drive, 700}, {Cross}, {Drive, 2500}, {Cross}, {Drive, 200}}},
        {"a pause across a lap end",
         {{Drive, 600}, {Cross}, {Drive, 2100}, {Pause, 150}, {Cross}, {Pause, 250}, {Drive, 1900}, {Cross}, {Drive, 300}}},
        {"a pause at the session's end", {{Drive, 400}, {Cross}, {Drive, 2600}, {Cross}, {Drive, 350}, {Pause, 900}}},
        {"a session change during a pause",
         {{Drive, 500}, {Cross}, {Drive, 1800}, {Pause, 300}, {Drive, 1400}, {Cross}, {Drive, 200}, {Pause, 300}, {Session},
          {Pause, 400}, {Drive, 600}, {Cross}, {Drive, 500}, {Pause, 250}, {Drive, 2222}, {Cross}, {Drive, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PausedRecording recorded = pausedRecording(c.steps, c.wallMicros, c.gameStart);
        const fs::path recording = write("paused.rec", recorded.file);
        for (const auto& entry : fs::directory_iterator(dir_ / "out")) fs::remove(entry.path());
        const Ran motec = exportRecording(recording.string() + " --to motec " + out("p.ld").string());
        ASSERT_EQ(motec.exitCode, 0) << motec.err;
        const Ran csv = exportRecording(recording.string() + " --to csv " + out("p.csv").string());
        ASSERT_EQ(csv.exitCode, 0) << csv.err;

        Replay replay(recorded.file), csvReplay(recorded.file);
        for (std::size_t s = 0; s < recorded.sessions.size(); ++s) {
            const PausedSession& session = recorded.sessions[s];
            const std::uint64_t end = s + 1 < recorded.sessions.size() ? recorded.sessions[s + 1].start : UINT64_MAX;
            const std::string stem = recorded.sessions.size() == 1 ? "p" : "p-" + std::to_string(s + 1);
            SCOPED_TRACE(stem);
            const std::uint64_t points = (session.logMicros * 100 + 999'999) / 1'000'000;

            const std::string bytes = read(out(stem + ".ld"));
            const std::span<const std::uint8_t> file(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            const motec_reader::LogRead log = motec_reader::readLog(file);
            ASSERT_TRUE(log.ok) << log.error;
            const motec_reader::Channel* channel = log.log.find("Ground Speed");
            ASSERT_NE(channel, nullptr);
            const std::vector<double> speed = motec_reader::values(file, *channel);
            ASSERT_EQ(speed.size(), points);
            for (std::size_t k = 0; k < speed.size(); ++k) {
                replay.atLog(session.start, k * 10'000, end);
                ASSERT_NEAR(speed[k], replay.loadAt<float>(offsetof(bridge::BridgeBlock, speed)) * 3.6, 0.005 + 1e-9) << "point " << k;
                ASSERT_LT(speed[k], kPausedSpeed * 3.6 - 1) << "point " << k << " sampled the pause";
            }

            // Every beacon where the game's clock stood at the crossing, each lap the game's time.
            const motec_reader::LdxRead ldx = motec_reader::readLdx(read(out(stem + ".ldx")));
            ASSERT_TRUE(ldx.ok) << ldx.error;
            const std::vector<motec_reader::Beacon>& beacons = ldx.ldx.beacons;
            ASSERT_EQ(beacons.size(), session.laps.size());
            for (std::size_t i = 0; i < beacons.size(); ++i) {
                EXPECT_NEAR(beacons[i].micros, static_cast<double>(session.laps[i].logMicros), 0.5) << "beacon " << i;
                if (i > 0 && session.laps[i].timed) {
                    EXPECT_NEAR(beacons[i].micros - beacons[i - 1].micros, session.laps[i].lapTime * 1e6, 0.5) << "lap " << i;
                }
            }

            // The CSV on the same time: a row per point, the time column the log's.
            std::istringstream rows(read(out(stem + ".csv")));
            std::string row;
            std::getline(rows, row);
            std::uint64_t k = 0;
            for (; std::getline(rows, row); ++k) {
                const std::size_t comma = row.find(',');
                ASSERT_EQ(row.substr(0, comma), fmt::format("{:.2f}", static_cast<double>(k) * 0.01)) << "row " << k;
                csvReplay.atLog(session.start, k * 10'000, end);
                ASSERT_NEAR(std::stod(row.substr(comma + 1)), csvReplay.loadAt<float>(offsetof(bridge::BridgeBlock, speed)) * 3.6, 0.005 + 1e-9)
                    << "row " << k;
            }
            EXPECT_EQ(k, points);
        }
    }
}

// The CSV and the lap table, read back by Python's csv module: the headings with units, a row per
// grid time, the values with the channels' decimals, a driver's name with a comma and quotes.
TEST_F(ExportProgram, WritesCsvThatPythonReadsBack) {
    const Race race = raceRecording();
    const fs::path recording = write("race.rec", race.file);
    const Ran exported = exportRecording(recording.string() + " --session 2 --rate 50 --to csv " + out("race.csv").string() +
                                         " --laps " + out("laps.csv").string());
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    EXPECT_EQ(outputs(), (std::vector<std::string>{"laps.csv", "race.csv"}));

    const fs::path script = dir_ / "read.py";
    std::ofstream(script) << "import csv, json, sys\n"
                             "with open(sys.argv[1], newline='') as f: rows = list(csv.reader(f))\n"
                             "with open(sys.argv[2], newline='') as f: laps = list(csv.DictReader(f))\n"
                             "raw = open(sys.argv[1], 'rb').read()\n"
                             "print(json.dumps({'heading': rows[0], 'rows': rows[1:], 'laps': laps,\n"
                             "                  'crlf': raw.count(b'\\r\\n') == raw.count(b'\\n')}))\n";
    const Ran python = run(std::string(HV_PYTHON3) + " " + script.string() + " " + out("race.csv").string() + " " + out("laps.csv").string());
    ASSERT_EQ(python.exitCode, 0) << python.err;
    const Json data = Json::parse(python.out);
    EXPECT_TRUE(data["crlf"].get<bool>()) << "records end in CR LF";
    const Json& heading = data["heading"];
    EXPECT_EQ(heading[0], "Time [s]");
    EXPECT_EQ(heading[1], "Ground Speed [km/h]");
    EXPECT_EQ(heading[3], "G Force Lat [G]");
    const std::uint64_t length = recording::validate(race.file).summary.endMicros - race.sessionChange - race.racePaused;
    const Json& rows = data["rows"];
    ASSERT_EQ(rows.size(), (length * 50 + 999'999) / 1'000'000);
    Replay replay(race.file);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        ASSERT_EQ(rows[k].size(), heading.size());
        EXPECT_EQ(rows[k][0], fmt::format("{:.2f}", static_cast<double>(k) * 0.02));
        replay.atLog(race.sessionChange, k * 20'000);
        const double kmh = replay.loadAt<float>(offsetof(bridge::BridgeBlock, speed)) * 3.6;
        ASSERT_NEAR(std::stod(rows[k][1].get<std::string>()), kmh, 0.005 + 1e-9) << "row " << k;
        ASSERT_EQ(rows[k][1].get<std::string>().find('.'), rows[k][1].get<std::string>().size() - 3) << "two decimals";
    }

    // The race's laps only (--session 2): the player's two, and the other car's none.
    const Json& laps = data["laps"];
    ASSERT_EQ(laps.size(), 2u);
    EXPECT_EQ(laps[0]["Driver"], "Lukas Fenn");
    EXPECT_EQ(laps[0]["Player"], "yes");
    EXPECT_EQ(laps[0]["Lap Time [s]"], "3.000");
    EXPECT_EQ(laps[1]["Lap"], "2");
    EXPECT_EQ(laps[1]["Session"], "2");

    // The whole recording's laps, with the name that needs quotes.
    const Ran all = exportRecording(recording.string() + " --laps " + out("all.csv").string());
    ASSERT_EQ(all.exitCode, 0) << all.err;
    const std::string table = read(out("all.csv"));
    EXPECT_NE(table.find("1,2,\"Vosk, \"\"Petra\"\"\",2,3.610,no\r\n"), std::string::npos) << table;
}

// A bad input gives one line on stderr, its exit code, and no file: neither an output nor a
// temporary one.
TEST_F(ExportProgram, RefusesBadInputWithOneLineAndLeavesNoFile) {
    const std::vector<std::uint8_t> good = raceRecording().file;
    std::vector<std::uint8_t> flipped = good;
    flipped[good.size() / 2] ^= 0x01;
    std::vector<std::uint8_t> trailing = good;
    trailing.push_back(0);
    Recorder other("Local\\SomethingElse", 64);
    other.add(0, Image(64));
    fs::create_directory(dir_ / "folder.rec");
    // Marks that change at every image: no real recording holds a thousand sessions.
    Recorder flicker = kestroRecorder();
    KestroImage marks;
    for (std::int32_t i = 1; i <= 1001; ++i) {
        marks.session(i, 1);
        flicker.add(static_cast<std::uint64_t>(i), marks);
    }

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;  // empty with write false: not written
        bool write;
        int exitCode;
        const char* says;
    };
    const std::string half = std::to_string(good.size() / 2);
    const Case cases[] = {
        {"cut.rec", std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)), true, 7,
         "malformed recording at byte "},
        {"flipped.rec", flipped, true, 7, "malformed recording at byte "},
        {"trailing.rec", trailing, true, 7, "bytes follow the end record"},
        {"header.rec", std::vector<std::uint8_t>(good.begin(), good.begin() + 12), true, 7, "(in its header): the file ends inside the header"},
        {"empty.rec", {}, true, 7, "malformed recording at byte 0 (in its header)"},
        {"text.rec", bytesOf("time,speed\n0,1\n"), true, 7, "not a block recording"},
        {"other.rec", other.finish(10), true, 7, "a recording of block \"Local\\SomethingElse\" (64 bytes), neither"},
        {"flicker.rec", flicker.finish(2000), true, 7, "the recording holds more than 1000 sessions"},
        {"folder.rec", {}, false, 3, "it is a folder, not a recording"},
        {"missing.rec", {}, false, 3, "cannot be opened: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path input = c.write ? write(c.name, c.bytes) : dir_ / c.name;
        for (const char* to : {"motec", "csv"}) {
            const Ran exported =
                exportRecording(input.string() + " --to " + std::string(to) + " " + out("x").string() + " --laps " + out("laps.csv").string());
            EXPECT_EQ(exported.exitCode, c.exitCode) << exported.err;
            EXPECT_EQ(exported.out, "");
            EXPECT_EQ(std::count(exported.err.begin(), exported.err.end(), '\n'), 1) << exported.err;
            EXPECT_EQ(exported.err.rfind("hvexport: " + input.string() + ": ", 0), 0u) << exported.err;
            EXPECT_NE(exported.err.find(c.says), std::string::npos) << exported.err;
            EXPECT_EQ(outputs(), std::vector<std::string>{}) << "nothing left behind";
        }
    }
    // A cut in the middle names the record it cut and the byte it lies at.
    const Ran cut = exportRecording((dir_ / "cut.rec").string() + " --to motec " + out("x.ld").string());
    EXPECT_NE(cut.err.find(" (in record "), std::string::npos) << cut.err;
}

// An existing output stays unless --overwrite; --session picks one; the command line's mistakes
// are usage errors.
TEST_F(ExportProgram, KeepsExistingOutputsAndChecksItsCommandLine) {
    const fs::path recording = write("race.rec", raceRecording().file);
    std::ofstream(out("race-2.ldx")) << "mine";
    const Ran refused = exportRecording(recording.string() + " --to motec " + out("race.ld").string());
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_EQ(refused.err, "hvexport: " + out("race-2.ldx").string() + ": exists already; --overwrite replaces it\n");
    EXPECT_EQ(read(out("race-2.ldx")), "mine");
    EXPECT_EQ(outputs(), (std::vector<std::string>{"race-2.ldx"}));

    const Ran replaced = exportRecording(recording.string() + " --to motec " + out("race.ld").string() + " --overwrite");
    EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
    EXPECT_NE(read(out("race-2.ldx")), "mine");

    const Ran one = exportRecording(recording.string() + " --session 1 --to motec " + out("practice").string());
    EXPECT_EQ(one.exitCode, 0) << one.err;
    EXPECT_TRUE(fs::exists(out("practice.ld")) && fs::exists(out("practice.ldx")));

    struct Case {
        std::string arguments;
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        {recording.string() + " --session 3 --to csv " + out("c.csv").string(), 2, "--session 3: the recording holds 2 sessions"},
        {recording.string() + " --to xls " + out("c.xls").string(), 2, "unknown format \"xls\""},
        {recording.string(), 2, "nothing to write"},
        {recording.string() + " --to csv " + out("c.csv").string() + " --rate 0", 2, "--rate"},
        {recording.string() + " --to csv", 2, "--to"},
        {"--to csv " + out("c.csv").string(), 2, "hvexport: "},
    };
    for (const Case& c : cases) {
        const Ran run = exportRecording(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << ": " << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.arguments << ": " << run.err;
    }
    const Ran help = exportRecording("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--to"), std::string::npos);
}

// The MOVENNA block: a session per spawned vehicle; its words in the log's units.
TEST_F(ExportProgram, SplitsTheMovennaBlockAtEachSpawn) {
    Recorder rec = movennaRecorder();
    MovennaImage image;
    std::uint64_t micros = 0;
    std::uint32_t count = 0;
    const auto spawn = [&](int calls, std::int32_t gear) {
        count = 0;
        image.field(offsetof(plugin::TelemetryBlock, vehicleActive), 1);
        for (int i = 0; i < calls; ++i) {
            image.field(offsetof(plugin::TelemetryBlock, updateCount), count++);
            image.field(offsetof(plugin::TelemetryBlock, transmissionWord4), gear + i / 100);
            image.field(offsetof(plugin::TelemetryBlock, bodyValue48), -4.903325f);  // 0.5 g as the plug-in negates it
            rec.add(micros, image);
            micros += 10'000;
        }
        image.field(offsetof(plugin::TelemetryBlock, vehicleActive), 0);
        image.field(offsetof(plugin::TelemetryBlock, updateCount), count++);
        rec.add(micros, image);
        micros += 500'000;
    };
    spawn(300, 1);
    spawn(200, 4);
    const fs::path recording = write("drive.rec", rec.finish(micros));

    const Ran exported = exportRecording(recording.string() + " --to motec " + out("drive.ld").string());
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    EXPECT_EQ(outputs(), (std::vector<std::string>{"drive-1.ld", "drive-1.ldx", "drive-2.ld", "drive-2.ldx"}));
    const std::string bytes = read(out("drive-2.ld"));
    const std::span<const std::uint8_t> file(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const motec_reader::LogRead log = motec_reader::readLog(file);
    ASSERT_TRUE(log.ok) << log.error;
    const std::vector<double> gear = motec_reader::values(file, *log.log.find("Gear"));
    ASSERT_EQ(gear.size(), 250u) << "2.0 s of calls and the 0.5 s after the despawn";
    EXPECT_EQ(gear.front(), 4);
    EXPECT_EQ(gear[150], 5);
    EXPECT_NEAR(motec_reader::values(file, *log.log.find("G Force Long"))[10], 0.5, 0.0005);
    EXPECT_TRUE(motec_reader::readLdx(read(out("drive-2.ldx"))).ok);

    const Ran laps = exportRecording(recording.string() + " --laps " + out("laps.csv").string());
    EXPECT_EQ(laps.exitCode, 2);
    EXPECT_NE(laps.err.find("--laps needs a recording of \"Local\\HVKestro\""), std::string::npos) << laps.err;
}
