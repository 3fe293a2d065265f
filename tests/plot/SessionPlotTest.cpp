// tools/plot/session_plot.py against recordings of either block this test writes: the series it
// plots (the JSON beside the picture) are the ones the recording holds, the picture is a PNG, a
// recording with nothing to draw says so, and bad input is refused with the documented exit codes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bridge/core/BridgeBlock.h"
#include "libs/recording/core/Recording.h"

using ::testing::HasSubstr;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Each test builds a recording in memory, saves it in a temporary folder, runs the Python script
// on it as a child process, then checks the exit code, the printed text and the files left behind.
// Two image builders write fields into raw bytes, and a recording writer turns successive images
// into a file. An image stays in use between additions, so a step changes just the fields it names
// and the others carry over. The first image of a recording is a baseline: values already in it
// count as old, and what is drawn comes from later changes.
constexpr std::size_t kCar = offsetof(bridge::BridgeBlock, cars);
constexpr std::size_t kCarSize = sizeof(bridge::CarEntry);

// A block image the test fills field by field at the bridge's offsets.
struct Image {
    // Starts as zeros at the exact block size, so any field a test leaves alone reads as zero in
    // the script.
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(bridge::kBridgeBlockSize, 0);
    // The width written is that of T, so a literal needs the type spelled out where the field is
    // not an int. The copy works at unaligned offsets but checks no bounds: at + sizeof(T) must
    // stay inside bytes.
    template <class T>
    void put(std::size_t at, T value) {
        std::memcpy(bytes.data() + at, &value, sizeof value);
    }
    // The script takes ax as longitudinal and ay as lateral: sample(1, 10.5, 30, 0.5, -1.25, 1) is
    // expected back as the g-g point with lateral -1.25 and longitudinal 0.5. The three values are
    // consecutive four-byte floats.
    void sample(std::uint32_t id, double gameTime, float speed, float ax, float ay, float az) {
        put(offsetof(bridge::BridgeBlock, kind0Data), id);
        put(offsetof(bridge::BridgeBlock, kind0Data) + bridge::kind0::kSampleTime, gameTime);
        put(offsetof(bridge::BridgeBlock, speed), speed);
        put(offsetof(bridge::BridgeBlock, localAccelG), ax);
        put(offsetof(bridge::BridgeBlock, localAccelG) + 4, ay);
        put(offsetof(bridge::BridgeBlock, localAccelG) + 8, az);
    }
    // Sets the entry's first byte to 1 and copies the name without a terminator. The zeros already
    // in the image end the string, so a shorter name written over a longer one would keep the old
    // tail.
    void driver(std::uint32_t car, const char* name) {
        // The explicit type keeps this to one byte; a plain 1 would be an int and spill over the
        // three bytes after it.
        put<std::uint8_t>(kCar + kCarSize * car, 1);
        std::memcpy(bytes.data() + kCar + kCarSize * car + 1 + bridge::driver::kName, name, std::strlen(name));
    }
    // Writes a line crossing as the record and the entry's own counters together. The number
    // counts from zero while lapCount is the laps completed, so number 1 sets lapCount to 2 and is
    // expected in the JSON as lap 2. time is when the crossing happened on the game's clock;
    // lastLapTime is the duration.
    void lap(std::uint32_t car, std::uint32_t number, std::uint8_t flags, double time, double lastLapTime) {
        const std::size_t entry = kCar + kCarSize * car;
        put(entry + offsetof(bridge::CarEntry, lapRecord) + bridge::lap::kCarIdx, car);
        put(entry + offsetof(bridge::CarEntry, lapRecord) + bridge::lap::kLap, number);
        put(entry + offsetof(bridge::CarEntry, lapRecord) + bridge::lap::kFlags, flags);
        put(entry + offsetof(bridge::CarEntry, lapRecord) + bridge::lap::kTime, time);
        put(entry + offsetof(bridge::CarEntry, lapCount), number + 1);
        put(entry + offsetof(bridge::CarEntry, lastLapTime), lastLapTime);
    }
    void session(std::int32_t num) { put(offsetof(bridge::BridgeBlock, sessionInfo) + bridge::session::kNum, num); }
};

// Collects a whole recording in memory. The header is written on construction, images follow with
// times in microseconds, and finish closes the recording, so it comes last.
class Recorder {
public:
    Recorder() { writer_.begin(file_); }
    void add(std::uint64_t micros, const Image& image) { writer_.add(micros, image.bytes, file_); }
    // Returns a copy of the finished file. micros is the end of the recording, which may lie after
    // the last image: 3'000'000 is expected back as endSeconds 3.0.
    std::vector<std::uint8_t> finish(std::uint64_t micros) {
        writer_.finish(micros, file_);
        return file_;
    }

private:
    recording::Writer writer_{bridge::kBridgeBlockName, static_cast<std::uint32_t>(bridge::kBridgeBlockSize), 0};
    std::vector<std::uint8_t> file_;
};

struct PlotRun {
    // Stays -1 when the script did not exit normally, for instance when a signal ended it, so it
    // matches no exit code the tests expect.
    int exitCode = -1;
    std::string err;
    std::string out;
};

class SessionPlot : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array rather than a string literal, because mkdtemp replaces the X characters
        // in place with the name it made.
        char pattern[] = "/tmp/hv-plot-test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The stream is a temporary, so it is flushed and closed at the end of its statement and the
    // script finds the complete file. An existing file of that name is replaced.
    fs::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // Runs the script through the shell and waits for it. The arguments go in unquoted, so a
    // caller whose path holds a space must add the quotes itself. Both output files are truncated
    // by the redirection, so each result holds the text of its own run.
    PlotRun plot(const std::string& arguments) const {
        const fs::path err = dir_ / "stderr.txt";
        const fs::path out = dir_ / "stdout.txt";
        const std::string command =
            std::string(HV_PYTHON3) + " " + HV_SESSION_PLOT + " " + arguments + " >" + out.string() + " 2>" + err.string();
        const int status = std::system(command.c_str());
        std::ifstream errIn(err);
        std::ifstream outIn(out);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(std::istreambuf_iterator<char>(errIn), {}),
                std::string(std::istreambuf_iterator<char>(outIn), {})};
    }
    fs::path dir_;
};

// What the block still held when the recording began: an earlier session's last lap of the
// player and its last sample. None of it may be drawn.
Image earlierSession() {
    Image left;
    left.put<std::uint32_t>(offsetof(bridge::BridgeBlock, playerIndex), 2);
    left.driver(2, "Ann Example");
    left.session(7);
    left.lap(2, 4, 0, 300.0, 58.5);
    left.lap(5, 4, 0, 301.0, 57.5);
    left.sample(1, 300.0, 70.0f, 0.75f, 0.75f, 1.0f);
    return left;
}

// Two sessions after the earlier one's leftovers: the player (car 2) crosses the line once in
// each, car 5 sets two timed laps in the first after a crossing without a time.
std::vector<std::uint8_t> knownSession() {
    Recorder rec;
    rec.add(0, earlierSession());
    Image image;
    image.put<std::uint32_t>(offsetof(bridge::BridgeBlock, playerIndex), 2);
    image.driver(2, "Ann Example");
    image.driver(5, "Bo Tester");
    image.session(1);
    image.sample(1, 10.0, 20.0f, 0, 0, 0);  // no acceleration yet: left out of the g-g points
    rec.add(1, image);
    image.sample(1, 10.5, 30.0f, 0.5f, -1.25f, 1.0f);
    rec.add(500'000, image);
    // The image differs, so it becomes a record, but the sample's time and speed are the same. The
    // script must not add a point for it.
    image.put(offsetof(bridge::BridgeBlock, sampledValue), 3.5f);  // the sampler alone: not a sample
    rec.add(520'000, image);
    image.lap(5, 0, 1, 11.0, 0.0);  // a crossing without a time
    rec.add(600'000, image);
    // The crossing and the sample at 11.25 arrive in the same image. As the lap count is already 1
    // there, that sample opens lap 2 instead of ending lap 1.
    image.lap(2, 0, 0, 11.2, 11.2);  // the player's lap count becomes 1
    image.sample(1, 11.25, 40.0f, 0.25f, 2.0f, 1.0f);
    rec.add(750'000, image);
    image.sample(1, 11.75, 50.0f, -1.5f, 0.0f, 1.0f);
    rec.add(1'250'000, image);
    image.lap(5, 1, 0, 72.5, 61.5);
    rec.add(1'300'000, image);
    image.lap(5, 2, 0, 132.75, 60.25);
    rec.add(1'400'000, image);
    image.sample(1, 11.75, 50.0f, -1.5f, 0.0f, 1.0f);  // unchanged
    rec.add(1'500'000, image);

    // The session change clears the laps (partial reset) and the game time starts again.
    Image second = image;
    second.session(2);
    // The first 113 bytes of each entry stay, among them the byte driver() sets. The rest goes to
    // zero, so the player's lap count can rise from 0 to 1 again in session 2.
    for (std::uint32_t car : {2u, 5u}) std::memset(second.bytes.data() + kCar + kCarSize * car + 113, 0, kCarSize - 113);
    second.sample(1, 0.0, 5.0f, 0, 0, 0);
    rec.add(2'000'000, second);
    second.sample(1, 0.25, 15.0f, 1.0f, 0.5f, 1.0f);
    rec.add(2'250'000, second);
    // No sample follows this crossing, so it completes lap 1 of session 2 without starting another
    // lap in the series.
    second.lap(2, 0, 0, 0.3, 59.0);
    rec.add(2'300'000, second);
    return rec.finish(3'000'000);
}

// The tolerance of 1e-9 is tighter than float rounding: 0.1f differs from 0.1 by about 1.5e-9.
// Inputs stored as floats are therefore values a float holds exactly, such as 0.25 or 4500.5; keep
// to such values when adding cases.
void expectNear(const Json& values, const std::vector<double>& expected, const char* what) {
    // Guards the indexing below. A failed ASSERT leaves this helper but not the calling test, so
    // the remaining series are still checked.
    ASSERT_EQ(values.size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(values[i].get<double>(), expected[i], 1e-9) << what << " " << i;
}

TEST_F(SessionPlot, PlotsTheSeriesTheRecordingHolds) {
    const fs::path recording = write("session.rec", knownSession());
    const PlotRun run = plot(recording.string() + " " + (dir_ / "session.png").string());
    ASSERT_EQ(run.exitCode, 0) << run.err;

    std::ifstream png(dir_ / "session.png", std::ios::binary);
    char signature[8] = {};
    png.read(signature, 8);
    // The explicit lengths compare eight bytes whatever they are; after a short read the rest of
    // the array is still zero and the comparison fails.
    EXPECT_EQ(std::string(signature, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // Just a lower bound on the size. What was drawn is checked through the JSON, not through the
    // pixels.
    EXPECT_GT(fs::file_size(dir_ / "session.png"), 10'000u);

    const Json data = Json::parse(std::ifstream(dir_ / "session.json"));
    EXPECT_EQ(data["recording"]["blockName"], "Local\\HVKestro");
    EXPECT_EQ(data["recording"]["imageCount"], 12);  // the unchanged image is not a record
    EXPECT_DOUBLE_EQ(data["recording"]["endSeconds"].get<double>(), 3.0);
    EXPECT_EQ(data["playerCar"], 2);
    EXPECT_EQ(data["sessions"], (Json{1, 2})) << "session 7 ended before the recording began";

    // The player's laps: a new one at each change of session or lap count, numbered as the game
    // counts them (the first crossing completes lap 1); distance is the trapezoid of speed over
    // the game's time. The game's lap time, where the player completed the lap with one.
    const Json& laps = data["playerLaps"];
    ASSERT_EQ(laps.size(), 3u);
    EXPECT_EQ(laps[0]["session"], 1);
    EXPECT_EQ(laps[0]["lap"], 1);
    EXPECT_EQ(laps[0]["lapTime"], 11.2);
    // Speeds 20 and 30 m/s half a second apart give (20 + 30) / 2 * 0.5 = 12.5 m. Lap 2 gives 45 *
    // 0.5 = 22.5, and session 2 gives 10 * 0.25 = 2.5. Each lap starts again at 0.
    expectNear(laps[0]["distance"], {0.0, 12.5}, "session 1 lap 1");
    expectNear(laps[0]["speedKmh"], {72.0, 108.0}, "session 1 lap 1");
    // These are seconds on the recorder's clock, not the game's: the first sample was added at 1
    // microsecond, though its game time is 10.0.
    expectNear(laps[0]["time"], {0.000001, 0.5}, "session 1 lap 1");
    EXPECT_EQ(laps[1]["session"], 1);
    EXPECT_EQ(laps[1]["lap"], 2);
    // The session changes before the player crosses the line a second time, so this lap ends
    // without a time.
    EXPECT_TRUE(laps[1]["lapTime"].is_null()) << "not completed";
    expectNear(laps[1]["distance"], {0.0, 22.5}, "session 1 lap 2");
    expectNear(laps[1]["speedKmh"], {144.0, 180.0}, "session 1 lap 2");
    expectNear(laps[1]["time"], {0.75, 1.25}, "session 1 lap 2");
    EXPECT_EQ(laps[2]["session"], 2);
    EXPECT_EQ(laps[2]["lap"], 1);
    EXPECT_EQ(laps[2]["lapTime"], 59.0);
    expectNear(laps[2]["distance"], {0.0, 2.5}, "session 2 lap 1");

    // g-g: every sample with an acceleration, lateral across and longitudinal along the car.
    expectNear(data["gg"]["lateral"], {-1.25, 2.0, 0.0, 0.5}, "lateral");
    expectNear(data["gg"]["longitudinal"], {0.5, 0.25, -1.5, 1.0}, "longitudinal");

    // Lap times: timed crossings only, per car with its driver, by the game's lap numbers.
    const Json& times = data["lapTimes"];
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(times[0]["car"], 2);
    EXPECT_EQ(times[0]["driver"], "Ann Example");
    ASSERT_EQ(times[0]["laps"].size(), 2u);
    // A braced list whose elements are all pairs starting with a string becomes a JSON object. The
    // list of two such objects used for car 5 below becomes an array.
    EXPECT_EQ(times[0]["laps"][0], (Json{{"session", 1}, {"lap", 1}, {"time", 11.2}}));
    EXPECT_EQ(times[0]["laps"][1], (Json{{"session", 2}, {"lap", 1}, {"time", 59.0}}));
    EXPECT_EQ(times[1]["car"], 5);
    EXPECT_EQ(times[1]["driver"], "Bo Tester");
    // The crossing numbered 0 had no time, so car 5 starts at lap 2 with 61.5. The list follows
    // the order of the crossings, not the times.
    EXPECT_EQ(times[1]["laps"], (Json{{{"session", 1}, {"lap", 2}, {"time", 61.5}}, {{"session", 1}, {"lap", 3}, {"time", 60.25}}}));
}

// The picture's file is the one named, or the name with .png; the script says which, and refuses
// a folder without writing anything.
TEST_F(SessionPlot, WritesTheFileItSaysAndRefusesAFolder) {
    const fs::path recording = write("session.rec", knownSession());
    struct Case {
        const char* what;
        std::string out;
        int exitCode;
        std::string said;
        std::vector<fs::path> written;
    };
    // These folders occupy the names the refused cases need: a plain folder, one that looks like a
    // picture, and one where the JSON beside json.png would go.
    fs::create_directory(dir_ / "pictures");
    fs::create_directory(dir_ / "taken.png");
    fs::create_directory(dir_ / "json.json");
    const std::vector<Case> cases{
        {"a file name", (dir_ / "a.png").string(), 0, "wrote " + (dir_ / "a.png").string() + " and " + (dir_ / "a.json").string(),
         {dir_ / "a.png", dir_ / "a.json"}},
        {"no extension", (dir_ / "b").string(), 0, "wrote " + (dir_ / "b.png").string() + " and " + (dir_ / "b.json").string(),
         {dir_ / "b.png", dir_ / "b.json"}},
        {"a folder", (dir_ / "pictures").string(), 3, "\"" + (dir_ / "pictures").string() + "\": it is a folder", {}},
        {"a folder named like a picture", (dir_ / "taken.png").string(), 3, "\"" + (dir_ / "taken.png").string() + "\": it is a folder",
         {}},
        {"the JSON's name taken by a folder", (dir_ / "json.png").string(), 3, "\"" + (dir_ / "json.json").string() + "\": it is a folder",
         {}},
    };
    for (const Case& c : cases) {
        const PlotRun run = plot(recording.string() + " " + c.out);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.what << ": " << run.err << run.out;
        // Both streams are searched together because the table holds successes and refusals alike,
        // so this does not pin which stream carries the message.
        EXPECT_THAT(run.out + run.err, HasSubstr(c.said)) << c.what;
        for (const fs::path& file : c.written) EXPECT_TRUE(fs::is_regular_file(file)) << c.what << ": " << file;
    }
    // The extension must not be added to a folder's name to get round the refusal. For json.png
    // the picture's own name was free, so its absence shows that the JSON's name is checked before
    // the picture is written.
    EXPECT_FALSE(fs::exists(dir_ / "pictures.png"));
    EXPECT_FALSE(fs::exists(dir_ / "pictures.json"));
    EXPECT_FALSE(fs::exists(dir_ / "json.png"));
    EXPECT_TRUE(fs::is_empty(dir_ / "pictures"));
}

// A MOVENNA image: the fields the picture draws, at the block's offsets.
struct MovennaImage {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(1012, 0);
    template <class T>
    void put(std::size_t at, T value) {
        std::memcpy(bytes.data() + at, &value, sizeof value);
    }
    // The parameters are not in the order of the offsets, so check both when adding a field. A new
    // count marks a new publish; active tells whether a vehicle is spawned.
    void publish(std::uint32_t count, bool active, float speed, float rpm, std::int32_t gear, float throttle, float brake, float clutch,
                 float along, float across, float up) {
        put(0, count);
        put<std::uint32_t>(4, active ? 1 : 0);
        put(32, speed);
        put(36, rpm);
        put(52, gear);
        put(48, throttle);
        put(8, brake);
        put(28, clutch);
        put(76, along);
        put(80, across);
        put(84, up);
    }
};

TEST_F(SessionPlot, PlotsAMovennaRecordingPublishByPublish) {
    recording::Writer writer("Local\\HVMOVENNATelemetry", 1012, 0);
    std::vector<std::uint8_t> file;
    writer.begin(file);
    MovennaImage image;
    // Count 40 is the baseline. The values are far from the later ones, so a point drawn from this
    // image would fail the comparison.
    image.publish(40, true, 99, 9999, 6, 1, 0, 0, 9, 9, 9);  // what the block held when recording began
    writer.add(0, image.bytes, file);
    image.publish(41, true, 10, 3000, 1, 0.5f, 0, 1, 1.5f, -2, 9.75f);
    writer.add(100'000, image.bytes, file);
    // The bytes change and a record is written, but the count stays 41, so the script must not
    // repeat that sample.
    image.put(200, 80.0f);  // oil temperature alone: no publish
    writer.add(150'000, image.bytes, file);
    image.publish(42, true, 20, 4500.5f, 2, 1, 0.25f, 0, -3, 0.5f, 9.5f);
    writer.add(200'000, image.bytes, file);
    // The count moves on to 43 while active is false: the publish is new but gives no sample,
    // which leaves a gap between 0.2 and 0.4 seconds.
    image.publish(43, false, 0, 0, 0, 0, 0, 0, 0, 0, 0);  // despawned
    writer.add(300'000, image.bytes, file);
    image.publish(44, true, 5, 900, -1, 0, 1, 0.75f, 0, 0, 9.875f);
    writer.add(400'000, image.bytes, file);
    writer.finish(500'000, file);

    const PlotRun run = plot(write("m.rec", file).string() + " " + (dir_ / "m.png").string());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_GT(fs::file_size(dir_ / "m.png"), 10'000u);
    const Json data = Json::parse(std::ifstream(dir_ / "m.json"));
    EXPECT_EQ(data["recording"]["blockName"], "Local\\HVMOVENNATelemetry");
    const Json& samples = data["samples"];
    expectNear(samples["time"], {0.1, 0.2, 0.4}, "time");
    // Metres per second times 3.6: 10, 20 and 5 become 36, 72 and 18.
    expectNear(samples["speedKmh"], {36.0, 72.0, 18.0}, "speed");
    expectNear(samples["rpm"], {3000, 4500.5, 900}, "rpm");
    EXPECT_EQ(samples["gear"], (Json{1, 2, -1}));
    expectNear(samples["throttle"], {0.5, 1, 0}, "throttle");
    expectNear(samples["brake"], {0, 0.25, 1}, "brake");
    expectNear(samples["clutch"], {1, 0, 0.75}, "clutch");
    expectNear(samples["accelLongitudinal"], {1.5, -3, 0}, "longitudinal");
    expectNear(samples["accelLateral"], {-2, 0.5, 0}, "lateral");
    expectNear(samples["accelVertical"], {9.75, 9.5, 9.875}, "vertical");
}

// A recording with nothing for a panel says so in words, on the picture and in a line, and still
// draws what it has.
TEST_F(SessionPlot, SaysPlainlyWhatARecordingDoesNotHold) {
    Recorder rec;
    Image image;
    image.put<std::uint32_t>(offsetof(bridge::BridgeBlock, playerIndex), 2);
    // Gives the recording a baseline without a sample, so both samples that follow count as new.
    rec.add(0, image);
    image.sample(1, 10.0, 20.0f, 0.5f, 0.25f, 1.0f);
    rec.add(100'000, image);
    image.sample(1, 10.5, 30.0f, 0.5f, 0.5f, 1.0f);
    rec.add(600'000, image);
    const fs::path noLap = write("nolap.rec", rec.finish(1'000'000));

    recording::Writer writer("Local\\HVMOVENNATelemetry", 1012, 0);
    std::vector<std::uint8_t> parked;
    writer.begin(parked);
    MovennaImage despawned;
    despawned.publish(7, false, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    writer.add(0, despawned.bytes, parked);
    // Raises the count from 7 to 8 with the vehicle still inactive. Without a second publish the
    // recording would hold nothing but its baseline, and the inactive state would not be what
    // empties it.
    despawned.put<std::uint32_t>(0, 8);
    writer.add(10'000, despawned.bytes, parked);
    writer.finish(20'000, parked);

    const struct {
        const char* what;
        fs::path recording;
        std::string said;
    } cases[] = {
        {"no completed lap", noLap, "session_plot: the recording holds no completed lap; the lap panel says so"},
        {"no spawned vehicle", write("parked.rec", parked), "session_plot: the recording holds no telemetry from a spawned vehicle; the picture says so"},
    };
    for (const auto& c : cases) {
        const fs::path picture = dir_ / (std::string(c.what) + ".png");
        // The picture's name comes from the case text and contains spaces, so it is quoted for the
        // shell.
        const PlotRun run = plot(c.recording.string() + " \"" + picture.string() + "\"");
        EXPECT_EQ(run.exitCode, 0) << c.what << ": " << run.err;
        EXPECT_THAT(run.out, HasSubstr(c.said)) << c.what;
        EXPECT_GT(fs::file_size(picture), 10'000u) << c.what;
    }
    const Json data = Json::parse(std::ifstream(dir_ / "no completed lap.json"));
    EXPECT_TRUE(data["lapTimes"].empty());
    EXPECT_EQ(data["playerLaps"].size(), 1u) << "the speed panel still draws the lap begun";
}

// An existing picture or JSON is kept unless --overwrite.
TEST_F(SessionPlot, ReplacesAnExistingPictureOnlyWhenAsked) {
    const fs::path recording = write("session.rec", knownSession());
    const struct {
        const char* what;
        const char* existing;
    } cases[] = {{"the picture", "p.png"}, {"the JSON", "p.json"}};
    for (const auto& c : cases) {
        // Both files go first, because the previous case's --overwrite run left them. With one put
        // back, the refusal can be due to that file alone.
        fs::remove(dir_ / "p.png");
        fs::remove(dir_ / "p.json");
        write(c.existing, {'k', 'e', 'p', 't'});
        const PlotRun refused = plot(recording.string() + " " + (dir_ / "p.png").string());
        EXPECT_EQ(refused.exitCode, 3) << c.what;
        EXPECT_THAT(refused.err, HasSubstr("\"" + (dir_ / c.existing).string() + "\" exists already; not replacing it (--overwrite replaces it)"))
            << c.what;
        // Still the four bytes of "kept", so the refused run did not touch the file.
        EXPECT_EQ(fs::file_size(dir_ / c.existing), 4u) << c.what;
        const PlotRun replaced = plot(recording.string() + " " + (dir_ / "p.png").string() + " --overwrite");
        EXPECT_EQ(replaced.exitCode, 0) << c.what << ": " << replaced.err;
        EXPECT_GT(fs::file_size(dir_ / c.existing), 4u) << c.what;
    }
}

TEST_F(SessionPlot, RefusesBadInputWithItsExitCode) {
    const std::vector<std::uint8_t> good = knownSession();
    std::vector<std::uint8_t> flipped = good;
    // One bit changes and the length stays the same, so this case reaches the checksum, unlike the
    // truncated one.
    flipped[100] ^= 0x01;
    // Builds a complete, properly finished recording of one image, so what the script refuses is
    // the block's name or size and not damage to the file.
    const auto oneImage = [](const char* name, std::size_t size) {
        recording::Writer other(name, static_cast<std::uint32_t>(size), 0);
        std::vector<std::uint8_t> file;
        other.begin(file);
        other.add(0, std::vector<std::uint8_t>(size, 1), file);
        other.finish(10, file);
        return file;
    };

    struct Case {
        const char* what;
        std::string arguments;
        int exitCode;
        const char* text;
    };
    // The leading space separates the picture from the recording's path. The cases that use it
    // share one output name, which lets a single check after the loop cover them all.
    const std::string out = " " + (dir_ / "out.png").string();
    // Exit code 2 stands for wrong usage, 3 for a file that cannot be read or written, and 7 for a
    // recording whose content is refused. The recordings are written while this table is built,
    // before the first run.
    const std::vector<Case> cases{
        {"truncated", write("cut.rec", {good.begin(), good.end() - 5}).string() + out, 7, "malformed recording at byte"},
        {"changed byte", write("flip.rec", flipped).string() + out, 7, "checksum mismatch"},
        {"another block", write("other.rec", oneImage("Local\\Other", 64)).string() + out, 7,
         "needs a recording of \"Local\\HVKestro\" or \"Local\\HVMOVENNATelemetry\""},
        {"a known name at another size", write("small.rec", oneImage("Local\\HVMOVENNATelemetry", 64)).string() + out, 7,
         "block size 64: \"Local\\HVMOVENNATelemetry\" has 1012 bytes"},
        {"missing file", (dir_ / "none.rec").string() + out, 3, "cannot read"},
        {"unwritable picture", write("ok.rec", good).string() + " " + (dir_ / "no" / "such" / "dir.png").string(), 3, "cannot write"},
        {"no arguments", "", 2, "usage"},
    };
    for (const Case& c : cases) {
        const PlotRun run = plot(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.what << ": " << run.err;
        EXPECT_THAT(run.err, HasSubstr(c.text)) << c.what;
    }
    EXPECT_FALSE(fs::exists(dir_ / "out.png")) << "no picture from a bad recording";
}

}  // namespace
