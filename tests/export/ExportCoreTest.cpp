// The exporter's portable parts: the streamed reading against the format's own check, the grids,
// the session split, the channel maps, the path, the laps and CSV.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <span>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <string>
#include <vector>

#include "tests/export/BlockImages.h"
#include "tests/export/ChunkedSource.h"
#include "tools/export/core/Channels.h"
#include "tools/export/core/Csv.h"
#include "tools/export/core/Export.h"
#include "tools/export/core/RecordingStream.h"
#include "tools/export/core/Resampler.h"
#include "tools/export/core/Sessions.h"

using namespace exporter;
using namespace export_test;

namespace {

// The result of one pass over a file. The images and times run in parallel, and those gathered
// before a fault stay in place, so a faulty file can have some of both.
struct Streamed {
    bool ok = false;
    std::uint64_t offset = 0;
    std::string message;
    std::vector<std::vector<std::uint8_t>> images;
    std::vector<std::uint64_t> times;
};

// Reads a whole file through the streamed reader, with a source that gives at most step bytes per
// read. The loop ends at the first step that is not an image, be it the proper end or a fault.
Streamed stream(std::span<const std::uint8_t> file, std::size_t step) {
    ChunkedSource source(file, step);
    RecordingStream reader(source);
    Streamed out;
    RecordingStream::Step result = reader.open();
    while (result == RecordingStream::Step::Image) {
        result = reader.next();
        if (result != RecordingStream::Step::Image) break;
        reader.apply();
        // The image is copied out so that each one can still be compared after the reader has
        // moved on.
        out.images.emplace_back(reader.image().begin(), reader.image().end());
        out.times.push_back(reader.micros());
    }
    // Only a proper end counts as success. The offset and message are taken either way, but the
    // caller compares them only for faulty files.
    out.ok = result == RecordingStream::Step::End;
    out.offset = reader.errorOffset();
    out.message = reader.errorMessage();
    return out;
}

// Holds 21 images, 10 ms apart from 0 to 200 ms, and ends at 250 ms, so the last one lasts longer
// than the others. Each step changes the time and the velocity, and the seventh also writes a
// driver's name far from them in the block.
std::vector<std::uint8_t> smallRecording() {
    Recorder rec = kestroRecorder();
    KestroImage image;
    rec.add(0, image);
    for (int i = 1; i <= 20; ++i) {
        image.sample(0.01 * i, 10.0f + static_cast<float>(i), 0, 0);
        if (i == 7) image.driver(3, "Ann Example");
        rec.add(10'000u * static_cast<unsigned>(i), image);
    }
    return rec.finish(250'000);
}

}  // namespace

// Every fault validate() finds, the streamed reader finds at the same byte with the same words,
// whatever the size of the reads; a sound file gives the images Playback gives.
TEST(RecordingStream, FindsWhatTheFormatsCheckFindsAtTheSameByte) {
    const std::vector<std::uint8_t> good = smallRecording();
    std::vector<std::vector<std::uint8_t>> files{good};
    // Cuts the file at every seventh length, starting with the empty file, so the end falls at
    // many different places within the records.
    for (std::size_t cut = 0; cut < good.size(); cut += 7) files.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    for (std::size_t at : {std::size_t{9}, std::size_t{12}, std::size_t{90}, good.size() / 2, good.size() - 3}) {
        std::vector<std::uint8_t> flipped = good;
        // Flips a single bit, near the start, in the middle or near the end, while the length
        // stays right.
        flipped[at] ^= 0x40;
        files.push_back(flipped);
    }
    std::vector<std::uint8_t> trailing = good;
    trailing.insert(trailing.end(), {1, 2, 3});
    files.push_back(trailing);

    for (std::size_t i = 0; i < files.size(); ++i) {
        const recording::Validation expected = recording::validate(files[i]);
        // With reads of 1 and 5 bytes, fields and records arrive in pieces; with 1 MiB they arrive
        // in large blocks. The outcome must not depend on it.
        for (std::size_t step : {std::size_t{1}, std::size_t{5}, std::size_t{1} << 20}) {
            const Streamed got = stream(files[i], step);
            ASSERT_EQ(got.ok, expected.ok) << "file " << i << " step " << step << ": " << got.message;
            if (!expected.ok) {
                EXPECT_EQ(got.offset, expected.error.offset) << "file " << i << " step " << step;
                EXPECT_EQ(got.message, expected.error.message) << "file " << i << " step " << step;
                // A faulty file has no summary to play back, so only its offset and message are
                // compared.
                continue;
            }
            recording::Playback playback(files[i], expected.summary);
            // Playback changes this one image record by record, so it starts from zeros, is kept
            // across the loop, and the records must be applied in order.
            std::vector<std::uint8_t> image(expected.summary.header.blockSize, 0);
            ASSERT_EQ(got.images.size(), expected.summary.imageCount);
            for (std::size_t k = 0; k < got.images.size(); ++k) {
                // The time has to be read before applyNext(), which moves the playback on to the
                // following record.
                EXPECT_EQ(got.times[k], playback.nextMicros());
                playback.applyNext(image);
                EXPECT_EQ(got.images[k], image) << "image " << k;
            }
        }
    }
}

// The streamed reader's own checksum, sixteen bytes at a time, is the format's at every length
// and continued across pieces of any size.
TEST(RecordingStream, ChecksumIsTheFormats) {
    std::vector<std::uint8_t> bytes(300);
    // Multiplying by an odd number modulo 256 gives 256 different bytes before the pattern
    // repeats: 7, 138, 13 and so on. A byte taken from the wrong place therefore changes the sum.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
    // Lengths 0 to 300 cover the empty input and every remainder that blocks of sixteen can leave.
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        const std::span<const std::uint8_t> part(bytes.data(), length);
        ASSERT_EQ(exporter::crc32(part), recording::crc32(part)) << length;
        // The sum of the first third is passed in as the start for the rest. A length of 50 splits
        // into 16 and 34 bytes, and most other lengths put the cut off a sixteen-byte boundary.
        const std::size_t cut = length / 3;
        ASSERT_EQ(exporter::crc32(part.subspan(cut), exporter::crc32(part.first(cut))), recording::crc32(part)) << length;
    }
}

TEST(Grid, CountsThePointsBeforeTheEnd) {
    struct Case {
        std::uint64_t length;
        std::uint32_t rate;
        std::uint64_t count;
    };
    // A point counts only if it lies before the end, and even a length of zero has the point at 0.
    // At 100 Hz the second point is at 10'000 us, so a length of 10'000 gives 1 and 10'001 gives
    // 2. At 3 Hz the points are 0, 333'333 and 666'666, so 333'334 gives 2.
    const Case cases[] = {{0, 100, 1},         {1, 100, 1},        {10'000, 100, 1}, {10'001, 100, 2},
                          {1'000'000, 100, 100}, {1'000'001, 100, 101}, {1'000'000, 3, 3}, {333'334, 3, 2},
                          {3'600'000'000, 1000, 3'600'000}};
    for (const Case& c : cases) EXPECT_EQ(gridCount(c.length, c.rate), c.count) << c.length << " us at " << c.rate << " Hz";
    // Times are rounded down to whole microseconds: two thirds of a second is 666'666, not
    // 666'667. Each is worked out from k, so the rounding does not add up along the grid.
    EXPECT_EQ(gridTime(1, 3), 333'333u);
    EXPECT_EQ(gridTime(2, 3), 666'666u);
}

namespace {

// Stores each point the resampler emits, copying its values so that they can be checked after the
// call has returned.
class Collect : public GridSink {
public:
    void point(std::size_t group, std::uint64_t k, std::span<const double> values) override {
        points.push_back({group, k, std::vector<double>(values.begin(), values.end())});
    }
    struct Point {
        std::size_t group;
        std::uint64_t k;
        std::vector<double> values;
    };
    std::vector<Point> points;
};

}  // namespace

// A grid point takes the value of the last record at or before it: a record exactly on a point
// counts for it, one just after does not.
TEST(Resampler, TakesTheLastChangeAtOrBeforeEachPoint) {
    std::vector<ChannelDef> channels = channelMap(BlockKind::Movenna, 100);
    // Finds the channel by name, so the test does not depend on its place in the map. The name has
    // to exist, because the index is used as it is.
    const auto speed = static_cast<std::size_t>(std::find_if(channels.begin(), channels.end(), [](const ChannelDef& d) {
                                                    return d.channel.name == "Ground Speed";
                                                }) - channels.begin());
    channels = {channels[speed], channels.back()};  // a fast one and a slow one (10 Hz)
    ASSERT_EQ(channels[1].channel.rateHz, 10u);

    Resampler resampler(channels, 250'000, false, 100);
    // Over 250'000 us the 100 Hz group has points from 0 to 240 ms, which is 25, and the 10 Hz
    // group has 0, 100 and 200 ms, which is 3.
    EXPECT_EQ(resampler.sampleCounts(), (std::vector<std::uint64_t>{25, 3}));
    MovennaImage image;
    TrackIntegrator track;
    Collect sink;
    const std::size_t speedAt = offsetof(plugin::TelemetryBlock, bodyVectorLength);
    struct Change {
        std::uint64_t micros;
        float metresPerSecond;
    };
    // Changes at 0, between points, exactly on a point, and 1 us after one.
    const Change changes[] = {{0, 1}, {15'000, 2}, {20'000, 3}, {30'001, 4}, {100'000, 5}};
    for (const Change& change : changes) {
        // The points before the change must be written while the image still holds the old value,
        // so advance() comes before the field is set. The change at 15'000 emits points 0 and
        // 10'000 with 1. The one at 20'000 leaves the point at 20'000 open, and that point later
        // gets 3.
        resampler.advance(change.micros, image.bytes, track, sink);
        image.field(speedAt, change.metresPerSecond);
    }
    // Nothing after the last change has been emitted yet, so finish() fills the points from 100 ms
    // to the end with the last image.
    resampler.finish(image.bytes, track, sink);

    std::vector<double> fast, slow;
    // Each group holds a single channel here, so its value is the first one of the point.
    for (const Collect::Point& point : sink.points) (point.group == 0 ? fast : slow).push_back(point.values[0]);
    const std::vector<double> expected = {1, 1, 3, 3, 4, 4, 4, 4, 4, 4, 5};
    ASSERT_EQ(fast.size(), 25u);
    // The block holds metres per second and the channel gives km/h, hence the factor 3.6.
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(fast[k], expected[k] * 3.6, 1e-6) << "point " << k;
    for (std::size_t k = expected.size(); k < fast.size(); ++k) EXPECT_NEAR(fast[k], 5 * 3.6, 1e-6) << "point " << k;
    EXPECT_EQ(slow.size(), 3u);
}

TEST(Resampler, PutsEveryChannelOnOneGridForATable) {
    const std::vector<ChannelDef> channels = channelMap(BlockKind::Kestro, 50);
    // With the third argument true, even the slow channels go on the 50 Hz grid, so one second
    // gives one group of 50 points. With false, as in the test above, each rate has its own group.
    Resampler resampler(channels, 1'000'000, true, 50);
    ASSERT_EQ(resampler.groups().size(), 1u);
    EXPECT_EQ(resampler.groups()[0].count, 50u);
    EXPECT_EQ(resampler.groups()[0].channels.size(), channels.size());
}

// Kestro: a session is a run of (num, cookie); a full reset's zeros, or the same pair after
// them, is still the same session. Movenna: a spawn after a despawn, or a count starting again.
TEST(SessionSplitter, BeginsASessionWhereTheBlockSaysOne) {
    struct Mark {
        std::int32_t num, cookie;
        bool starts;
    };
    // The first pair after zeros starts nothing, as no session came before it. Zeros do not make
    // the splitter forget: 5150 coming back is the same session, while (3, 9) after zeros is a new
    // one. A change of either number alone is enough, as (2, 5150) and (2, 5151) show.
    const Mark kestro[] = {{0, 0, false}, {1, 5150, false}, {1, 5150, false}, {0, 0, false}, {1, 5150, false},
                           {2, 5150, true}, {2, 5151, true}, {2, 5151, false}, {0, 0, false}, {3, 9, true}};
    // One splitter sees all the rows, so each answer depends on the rows before it and their order
    // matters.
    SessionSplitter kestroSplit(BlockKind::Kestro);
    for (std::size_t i = 0; i < std::size(kestro); ++i) {
        KestroImage image;
        image.session(kestro[i].num, kestro[i].cookie);
        EXPECT_EQ(kestroSplit.startsSession(image.bytes), kestro[i].starts) << "image " << i;
    }

    struct State {
        std::int32_t active;
        std::uint32_t count;
        bool starts;
    };
    // The first spawn starts nothing. A spawn after the vehicle was inactive does, and so does a
    // count that falls from 1 to 0 while it stays active. A count that jumps ahead, from 0 to 7,
    // does not.
    const State movenna[] = {{0, 5, false}, {1, 0, false}, {1, 1, false}, {1, 2, false}, {0, 3, false}, {0, 4, false},
                             {1, 0, true},  {1, 1, false}, {1, 0, true},  {1, 7, false}, {1, 8, false}};
    SessionSplitter movennaSplit(BlockKind::Movenna);
    for (std::size_t i = 0; i < std::size(movenna); ++i) {
        MovennaImage image;
        image.field(offsetof(plugin::TelemetryBlock, vehicleActive), movenna[i].active);
        image.field(offsetof(plugin::TelemetryBlock, updateCount), movenna[i].count);
        EXPECT_EQ(movennaSplit.startsSession(image.bytes), movenna[i].starts) << "image " << i;
    }
}

// What a session's log is told: its span, the track, the session's name from the weekend's list,
// the player's name and car, and the player's crossings with the game's lap times.
TEST(SessionScanner, FindsTheSessionsTheirDetailsAndThePlayersLaps) {
    SessionScanner scanner(BlockKind::Kestro, 0);
    KestroImage image;
    image.player(7);
    image.weekend("Harbour Loop", "Practice 10 min, Race 2 laps");
    image.session(1, 5150);
    image.driver(7, "Lukas Fenn");
    image.driver(2, "Jun Aberley");
    // The first image comes at 1000 us, so the session starts there and not at 0, and the times on
    // its log are counted from there.
    ASSERT_TRUE(scanner.add(image.bytes, 1000));
    image.lap(2, 0, false, 0.9, 0);  // another car: not the player's
    ASSERT_TRUE(scanner.add(image.bytes, 2000));
    // Stored in the image at 1'069'000 us, which is 1'068'000 after the session's start; that is
    // the crossing's time expected below.
    image.lap(7, 0, false, 1.068, 0);
    ASSERT_TRUE(scanner.add(image.bytes, 1'069'000));
    image.lap(7, 1, true, 12.886, 11.818);
    ASSERT_TRUE(scanner.add(image.bytes, 12'890'000));
    // The new session pair and the cleared car entries arrive in the same image. That image,
    // number 4 counted from 0, ends the first session and begins the second.
    image.session(2, 5151);
    image.partialReset();
    ASSERT_TRUE(scanner.add(image.bytes, 13'000'000));
    image.lap(7, 0, true, 13.425, 13.425);
    ASSERT_TRUE(scanner.add(image.bytes, 26'430'000));
    scanner.finish(40'000'000);

    const std::vector<Session>& sessions = scanner.sessions();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].startMicros, 1000u);
    EXPECT_EQ(sessions[0].endMicros, 13'000'000u);
    EXPECT_EQ(sessions[1].firstImage, 4u);
    EXPECT_EQ(sessions[1].endMicros, 40'000'000u);
    EXPECT_EQ(sessions[0].logMicros, 12'999'000u) << "no pause: the log lasts the session";
    EXPECT_EQ(sessions[1].logMicros, 27'000'000u);
    // The session number picks the entry of the weekend's list, counted from 1, without the space
    // after the comma.
    EXPECT_EQ(sessions[0].info.venue, "Harbour Loop");
    EXPECT_EQ(sessions[0].info.session, "Practice 10 min");
    EXPECT_EQ(sessions[1].info.session, "Race 2 laps");
    EXPECT_EQ(sessions[0].info.driver, "Lukas Fenn");
    EXPECT_EQ(sessions[0].info.vehicle, "Car 7");

    ASSERT_EQ(sessions[0].crossings.size(), 2u);
    EXPECT_FALSE(sessions[0].crossings[0].timed);
    EXPECT_EQ(sessions[0].crossings[0].micros, 1'068'000u);
    EXPECT_TRUE(sessions[0].crossings[1].timed);
    EXPECT_DOUBLE_EQ(sessions[0].crossings[1].lapTime, 11.818);
    ASSERT_EQ(sessions[1].crossings.size(), 1u) << "the partial reset is no crossing";

    const Beacons practice = beacons(sessions[0]);
    ASSERT_EQ(practice.laps.size(), 2u);
    EXPECT_EQ(practice.laps[0].endMicros, 1'068'000u);
    EXPECT_EQ(practice.laps[0].lapMillis, 1068u) << "an out lap: the time the log saw";
    // The log saw 12'889'000 - 1'068'000 us, or 11'821 ms, between the crossings. For a timed lap
    // the game's own 11.818 s is used instead.
    EXPECT_EQ(practice.laps[1].lapMillis, 11'818u);
    // An index into the laps. The out lap's 1068 ms is shorter, but it is untimed and so cannot be
    // the fastest.
    EXPECT_EQ(practice.fastest, 1u);
    const Beacons race = beacons(sessions[1]);
    ASSERT_EQ(race.laps.size(), 1u);
    // The crossing's image comes 13'430 ms after the session's start, and again the game's 13.425
    // s is what counts.
    EXPECT_EQ(race.laps[0].lapMillis, 13'425u);
    EXPECT_EQ(race.fastest, 0u);
}

// The log's time leaves out where the Kestro block says the game is paused; the MOVENNA block has
// no pause, and the same byte of it changes nothing.
TEST(SessionScanner, LeavesOutThePausesOfTheKestroBlockOnly) {
    struct Case {
        BlockKind kind;
        std::uint64_t logMicros, crossing;
    };
    // The pause lasts from 2000 to 6000 us. On the Kestro log that leaves 2000 before it and 3000
    // after it, 5000 in all, while the other block keeps all 9000. The crossing of 0 in the second
    // case is not checked.
    const Case cases[] = {{BlockKind::Kestro, 5000, 2000}, {BlockKind::Movenna, 9000, 0}};
    for (const Case& c : cases) {
        SessionScanner scanner(c.kind, 0);
        KestroImage kestro;
        kestro.player(0);
        Image movenna(plugin::kTelemetryBlockSize);
        // Refers to the chosen image and does not copy it, so a lap written through kestro below
        // is also in the bytes handed to the scanner.
        Image& image = c.kind == BlockKind::Kestro ? static_cast<Image&>(kestro) : movenna;
        ASSERT_TRUE(scanner.add(image.bytes, 0));
        image.put<std::uint8_t>(offsetof(bridge::BridgeBlock, gamePaused), 1);
        ASSERT_TRUE(scanner.add(image.bytes, 2000));
        if (c.kind == BlockKind::Kestro) kestro.lap(0, 0, false, 0, 0);
        ASSERT_TRUE(scanner.add(image.bytes, 4000));  // a crossing in the pause: at the pause's start
        image.put<std::uint8_t>(offsetof(bridge::BridgeBlock, gamePaused), 0);
        ASSERT_TRUE(scanner.add(image.bytes, 6000));
        scanner.finish(9000);
        ASSERT_EQ(scanner.sessions().size(), 1u);
        EXPECT_EQ(scanner.sessions()[0].logMicros, c.logMicros);
        if (c.kind == BlockKind::Kestro) {
            ASSERT_EQ(scanner.sessions()[0].crossings.size(), 1u);
            EXPECT_EQ(scanner.sessions()[0].crossings[0].micros, c.crossing);
        }
    }
}

// The game's clock as the log's axis, at its edges: before the session's first sample, a clock
// that stands or jumps back, values that are no number, a hostile jump forward, the sample a new
// session starts with, and the end.
TEST(LogClock, GoesByTheGamesClockWithinBounds) {
    // A marker for feed(), which then leaves the sample's bytes at zero; the value itself is never
    // written to an image.
    constexpr double kNone = -1e308;  // an all-zero sample (a block just reset)
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Record {
        std::uint64_t micros;
        double seconds;
        // Holds from this record until the next one, so the record that ends a pause still closes
        // a paused stretch.
        bool paused;        // the image after it
        std::uint64_t log;  // the record's time on the log
    };
    struct Case {
        const char* name;
        // These records are fed only to set the clock's state, and their log times are not
        // checked.
        std::vector<Record> before;  // a session before, whose last sample the block still holds
        std::vector<Record> records;
        std::uint64_t end, length;
    };
    // In the first case the pause takes out 3000 us, so 6000 is 3000 on the log; from there the
    // game's clock adds 1000 for 10.0 to 10.001. In the jump case the limit at 64'000 is 64'000 +
    // 1000 + 250'000 = 315'000. The next step of 1 ms adds just 1000, and one second more is cut
    // at 192'000 + 3000 + 250'000 = 445'000.
    const Case cases[] = {
        {"before the first sample the recording's time less its pauses",
         {},
         {{0, kNone, false, 0}, {2000, kNone, true, 2000}, {5000, kNone, false, 2000}, {6000, 10.0, false, 3000}, {7000, 10.001, false, 4000}},
         9000, 6000},
        {"a clock that stands or jumps back stands, then goes on from its new value",
         {},
         {{0, 10.0, false, 0}, {1000, 10.001, false, 1000}, {2000, 10.001, false, 1000}, {3000, 2.0, false, 1000}, {4000, 2.0005, false, 1500}},
         4000, 1500},
        {"no number and an empty sample count nothing",
         {},
         {{0, 10.0, false, 0}, {1000, nan, false, 0}, {2000, inf, false, 0}, {3000, 10.002, false, 2000}, {4000, kNone, false, 2000},
          {5000, 10.004, false, 4000}, {6000, -inf, false, 4000}},
         6000, 4000},
        {"a jump forward is cut at 1/64 and a quarter second ahead of the recording",
         {},
         {{0, 10.0, false, 0}, {64000, 1e6, false, 315000}, {128000, 1e6 + 0.001, false, 316000}, {192000, 1e6 + 1.0, false, 445000},
          {256000, 1e300, false, 510000}},
         256000, 510000},
        {"a new session starts at the first sample other than the one held",
         {{0, 50.0, false, 0}, {1000, 50.001, false, 1000}},
         {{0, 50.001, false, 0}, {500, 50.001, false, 500}, {1000, 0.5, false, 1000}, {2000, 0.501, false, 2000}},
         2500, 2500},
        {"a pause at the end is left off", {}, {{0, 10.0, false, 0}, {1000, 10.001, true, 1000}}, 9000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogClock clock(BlockKind::Kestro);
        const auto feed = [&](const Record& r) {
            KestroImage image;
            if (r.seconds != kNone) image.put(offsetof(bridge::BridgeBlock, kind0Data) + bridge::kind0::kSampleTime, r.seconds);
            image.put<std::uint8_t>(offsetof(bridge::BridgeBlock, gamePaused), r.paused ? 1 : 0);
            // at() must come before see(): the time up to a record is counted under the pause
            // state of the image before it, and see() then takes over the state of the new image.
            // The other way round, a record that begins a pause would lose the time before it.
            const std::uint64_t log = clock.at(r.micros, std::span(image.bytes).subspan(offsetof(bridge::BridgeBlock, kind0Data), 20));
            clock.see(image.bytes);
            return log;
        };
        for (const Record& r : c.before) feed(r);
        // Called only between two sessions. The old sample, 50.001 in that case, is still in the
        // block, so until another one comes the log goes by the recording's time: 500 us gives
        // 500.
        if (!c.before.empty()) clock.restart();
        for (const Record& r : c.records) EXPECT_EQ(feed(r), r.log) << "at " << r.micros;
        // The last image holds until the end. Unpaused, that stretch is added, as in the first
        // case where 7000 to 9000 takes 4000 to 6000; paused, it is left out.
        EXPECT_EQ(clock.end(c.end), c.length);
    }

    // A crossing at its own game time near the last sample, at the last record's where it is none or far off.
    LogClock clock(BlockKind::Kestro);
    KestroImage image;
    image.sample(10.0, 0, 0, 0);
    (void)clock.at(0, std::span(image.bytes).subspan(offsetof(bridge::BridgeBlock, kind0Data), 20));
    image.sample(10.004, 0, 0, 0);
    (void)clock.at(4000, std::span(image.bytes).subspan(offsetof(bridge::BridgeBlock, kind0Data), 20));
    // The samples put 10.0 at 0 and 10.004 at 4000, so 10.0025 falls at 2500. A time slightly past
    // the last sample still counts, but 12.0 is two seconds off and NaN is no time at all, so both
    // give 4000.
    EXPECT_EQ(clock.game(10.0025), 2500u);
    EXPECT_EQ(clock.game(10.0045), 4500u);
    EXPECT_EQ(clock.game(12.0), 4000u);
    EXPECT_EQ(clock.game(nan), 4000u);
    // The MOVENNA block has no game clock: the recording's time.
    LogClock movenna(BlockKind::Movenna);
    // The bytes handed in still hold the sample with 10.004, and it has no effect.
    EXPECT_EQ(movenna.at(7000, std::span(image.bytes).subspan(offsetof(bridge::BridgeBlock, kind0Data), 20)), 7000u);
    EXPECT_EQ(movenna.end(9000), 9000u);
}

// The maps: names, short names and units fit the log's fields and are unique, every field lies
// inside its block, and the rates follow --rate with the slow channels at most 10 Hz.
TEST(ChannelMap, FitsTheLogAndTheBlock) {
    for (const BlockKind kind : {BlockKind::Kestro, BlockKind::Movenna}) {
        // Rates of 1 and 5 lie below the slow channels' limit of 10 Hz, so there every channel
        // runs at the same rate; at 100 and 1000 the slow ones stay at 10.
        for (const std::uint32_t rate : {1u, 5u, 100u, 1000u}) {
            const std::vector<ChannelDef> channels = channelMap(kind, rate);
            // New sets for each map: names have to be unique within one map, while the same name
            // may appear in both.
            std::set<std::string> names, shortNames;
            const std::size_t size = kind == BlockKind::Kestro ? bridge::kBridgeBlockSize : plugin::kTelemetryBlockSize;
            for (const ChannelDef& def : channels) {
                const motec::Channel& c = def.channel;
                EXPECT_TRUE(names.insert(c.name).second) << c.name;
                EXPECT_TRUE(shortNames.insert(c.shortName).second) << c.shortName;
                EXPECT_LE(c.name.size(), 32u) << c.name;
                EXPECT_LE(c.shortName.size(), 8u) << c.name;
                EXPECT_LE(c.unit.size(), 12u) << c.name;
                EXPECT_TRUE(c.decimals >= 0 && c.decimals <= motec::kMaxDecimals) << c.name;
                EXPECT_EQ(c.rateHz, def.slow ? std::min(10u, rate) : rate) << c.name;
                const std::size_t width = def.type == FieldType::F64 ? 8 : def.type == FieldType::U8 ? 1 : 4;
                // A block channel's offset counts from the start of the block, a player car
                // channel's from the start of that car's entry. Each is therefore checked against
                // its own size, including the width of the value.
                if (def.source == SourceKind::Block) {
                    EXPECT_LE(def.offset + width, size) << c.name;
                } else if (def.source == SourceKind::PlayerCar) {
                    EXPECT_LE(def.offset + width, kCarSize) << c.name;
                }
            }
        }
    }
}

namespace {

// Looks a channel up by name and reads it from the image. Without a track argument, a channel that
// comes from the path sees one that has not moved.
double valueOf(BlockKind kind, const std::string& name, const Image& image, const TrackIntegrator& track = {}) {
    for (const ChannelDef& def : channelMap(kind, 100))
        if (def.channel.name == name) return channelValue(def, image.bytes, track);
    // A wrong name fails the test here, so the 0 returned cannot pass for a real value where 0 is
    // expected.
    ADD_FAILURE() << "no channel " << name;
    return 0;
}

}  // namespace

TEST(ChannelMap, ReadsTheBlocksInTheLogsUnits) {
    KestroImage kestro;
    kestro.sample(12.5, 6, 8, 0);  // 10 m/s
    kestro.accel(0.5f, -1.25f, 1.0f);
    kestro.put(offsetof(bridge::BridgeBlock, kind1Data) + bridge::kind1::kYaw, 1.5707963f);
    // Written to car 3 while the image names no player yet, so the lap number reads 0 first and 5,
    // the stored count, only after player(3).
    kestro.lap(3, 4, true, 100, 61.25);
    EXPECT_NEAR(valueOf(BlockKind::Kestro, "Ground Speed", kestro), 36.0, 1e-5);
    // The car's Y axis is the lateral force and X the longitudinal one, with the values in g taken
    // as they are.
    EXPECT_DOUBLE_EQ(valueOf(BlockKind::Kestro, "G Force Lat", kestro), -1.25);
    EXPECT_DOUBLE_EQ(valueOf(BlockKind::Kestro, "G Force Long", kestro), 0.5);
    EXPECT_NEAR(valueOf(BlockKind::Kestro, "Yaw Angle", kestro), 90.0, 1e-4);
    EXPECT_DOUBLE_EQ(valueOf(BlockKind::Kestro, "Game Time", kestro), 12.5);
    EXPECT_EQ(valueOf(BlockKind::Kestro, "Lap Number", kestro), 0) << "no player car yet";
    kestro.player(3);
    EXPECT_EQ(valueOf(BlockKind::Kestro, "Lap Number", kestro), 5);
    EXPECT_DOUBLE_EQ(valueOf(BlockKind::Kestro, "Last Lap Time", kestro), 61.25);

    MovennaImage movenna;
    // The channel turns the sign back and divides by 9.80665, which makes this 1 g forward.
    movenna.field(offsetof(plugin::TelemetryBlock, bodyValue48), -9.80665f);  // the plug-in negates
    movenna.field(offsetof(plugin::TelemetryBlock, transmissionWord4), 3);
    // The block holds a share of 1 and the log a percentage, so 0.25 reads as 25.
    movenna.field(offsetof(plugin::TelemetryBlock, controllerWord84), 0.25f);
    movenna.field(plugin::WheelSlotOffset(1) + offsetof(plugin::WheelSlot, hubWordB336), 42.5f);
    // The second float is a distance in metres. At 111'319.49 m to a degree, 1113.1949 m is 0.01
    // degrees of latitude.
    movenna.field(offsetof(plugin::TelemetryBlock, bodyValueWords) + 4, 1113.1949f);
    EXPECT_NEAR(valueOf(BlockKind::Movenna, "G Force Long", movenna), 1.0, 1e-6);
    EXPECT_EQ(valueOf(BlockKind::Movenna, "Gear", movenna), 3);
    EXPECT_DOUBLE_EQ(valueOf(BlockKind::Movenna, "Throttle Pos", movenna), 25);
    EXPECT_DOUBLE_EQ(valueOf(BlockKind::Movenna, "Wheel Speed FR", movenna), 42.5) << "slot 1: p=1 (right), q=0 (front)";
    EXPECT_NEAR(valueOf(BlockKind::Movenna, "GPS Latitude", movenna), 0.01, 1e-7);
}

// The path: velocity over the game's time between samples; a pause (the game's clock stands while
// the recording goes on) and a gap of the samples add nothing.
TEST(TrackIntegrator, IntegratesTheVelocityOverTheGamesTime) {
    TrackIntegrator track;
    KestroImage image;
    // The first sample only sets the start; the 1000 steps of 1 ms after it, at 10 m/s, make 10 m.
    for (int i = 0; i <= 1000; ++i) {
        image.sample(0.001 * i, 10, -2, 0.5f);
        track.update(image.bytes);
    }
    EXPECT_NEAR(track.x(), 10.0, 1e-9);
    EXPECT_NEAR(track.y(), -2.0, 1e-9);
    EXPECT_NEAR(track.z(), 0.5, 1e-9);
    for (int i = 0; i < 100; ++i) track.update(image.bytes);  // paused
    // The jump from 1.0 to 1.5 s adds no distance, but the sample becomes the new start for the
    // next step.
    image.sample(1.5, 10, -2, 0.5f);                         // a gap of half a second
    track.update(image.bytes);
    EXPECT_NEAR(track.x(), 10.0, 1e-9);
    // The step of 0.01 s is taken at the 10 m/s of the sample before, which adds 0.1 m. With the
    // new velocity of 0 it would add nothing.
    image.sample(1.51, 0, 0, 0);
    track.update(image.bytes);
    EXPECT_NEAR(track.x(), 10.1, 1e-9) << "the velocity holds until the next sample";
    EXPECT_NEAR(valueOf(BlockKind::Kestro, "GPS Longitude", image, track), 10.1 / kMetresPerDegree, 1e-12);
}

TEST(Csv, QuotesWhatMustBeQuoted) {
    struct Case {
        const char* text;
        const char* field;
    };
    // A comma, a quotation mark or a line break makes the field quoted, and inner quotation marks
    // are doubled. Semicolons, apostrophes, brackets and letters outside ASCII leave it as it is.
    const Case cases[] = {{"plain", "plain"},          {"", ""},
                          {"a,b", "\"a,b\""},          {"say \"hi\"", "\"say \"\"hi\"\"\""},
                          {"two\r\nlines", "\"two\r\nlines\""}, {"line\n", "\"line\n\""},
                          {"Ground Speed [km/h]", "Ground Speed [km/h]"}, {"Zoë; 'x'", "Zoë; 'x'"}};
    for (const Case& c : cases) EXPECT_EQ(csvField(c.text), c.field) << c.text;
    std::string record;
    const std::string fields[] = {"1", "Vosk, Petra", ""};
    appendCsvRecord(record, fields);
    // The empty last field shows as the comma before the line end, so the number of columns stays
    // the same, and every record ends in CR LF.
    EXPECT_EQ(record, "1,\"Vosk, Petra\",\r\n");
}

TEST(Csv, WritesNumbersWithTheChannelsDecimals) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    // A negative value that rounds to zero loses its sign: -0.001 gives 0.00, while -0.006 gives
    // -0.01. NaN and infinity have no text in the table, so their field is left empty.
    const Case cases[] = {{12.5, 2, "12.50"}, {-0.001, 2, "0.00"}, {-0.006, 2, "-0.01"}, {3, 0, "3"},
                          {0.0000015, 6, "0.000002"}, {std::nan(""), 2, ""}, {INFINITY, 1, ""}};
    for (const Case& c : cases) {
        std::string out;
        appendNumber(out, c.value, c.decimals);
        EXPECT_EQ(out, c.text) << c.value;
    }
    // The digits needed to write one grid step in full: 0.01 s takes 2, 0.001 s takes 3 and whole
    // seconds none. A third of a second never ends, so it gets 6, the grid's microseconds.
    EXPECT_EQ(timeDecimals(100), 2);
    EXPECT_EQ(timeDecimals(1000), 3);
    EXPECT_EQ(timeDecimals(1), 0);
    EXPECT_EQ(timeDecimals(3), 6);
}

namespace {

// The program's run over files in memory: a source that can be slow, outputs that land in a map.
class MemoryFiles : public FileSystem {
public:
    // An open output keeps a reference to its entry. A std::map leaves that reference valid while
    // other files are added, but the entry must not be erased before the output is done with.
    std::map<std::string, std::vector<std::uint8_t>> files;
    std::chrono::milliseconds slowRead{0};  // the first read of the next opening waits this long

    Kind kind(const std::string& path) override { return files.count(path) != 0 ? Kind::File : Kind::Missing; }
    std::unique_ptr<ByteSource> openRead(const std::string& path, std::string& error) override {
        if (files.count(path) == 0) {
            error = "No such file or directory";
            return nullptr;
        }
        // The exchange hands the delay to this one opening and sets it back to zero, so openings
        // after it are not slowed.
        return std::make_unique<Slow>(files[path], std::exchange(slowRead, std::chrono::milliseconds(0)));
    }
    // Indexing creates the entry if it is missing, and Out empties one that exists, as creating a
    // file over an old one would.
    std::unique_ptr<OutputFile> create(const std::string& path, std::string&) override { return std::make_unique<Out>(files[path]); }
    bool replace(const std::string& from, const std::string& to, std::string&) override {
        // The contents are copied over the target before the source is erased, so the two paths
        // must differ.
        files[to] = files[from];
        files.erase(from);
        return true;
    }
    void remove(const std::string& path) noexcept override { files.erase(path); }

private:
    class Slow : public ByteSource {
    public:
        Slow(std::vector<std::uint8_t>& bytes, std::chrono::milliseconds wait) : source_(bytes), wait_(wait) {}
        std::size_t read(std::span<std::uint8_t> into, std::string& error) override {
            // Only the first read sleeps, because the exchange clears the wait.
            std::this_thread::sleep_for(std::exchange(wait_, std::chrono::milliseconds(0)));
            // At most 4096 bytes go out per read, so the recording still takes many reads after
            // the wait and the run goes on well past the first one.
            return source_.read(into.first(std::min<std::size_t>(into.size(), 4096)), error);
        }
        std::uint64_t size() const override { return source_.size(); }

    private:
        MemorySource source_;
        std::chrono::milliseconds wait_;
    };
    class Out : public OutputFile {
    public:
        explicit Out(std::vector<std::uint8_t>& bytes) : bytes_(bytes) { bytes_.clear(); }
        bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
            // Writes may come in any order and may replace earlier bytes. The file only grows, and
            // a gap left before the offset reads as zeros.
            if (bytes_.size() < offset + bytes.size()) bytes_.resize(offset + bytes.size());
            std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
            return true;
        }
        bool close(std::string&) override { return true; }

    private:
        std::vector<std::uint8_t>& bytes_;
    };
};

// Keeps the two streams apart and reports whatever terminal state the test chose, so both kinds of
// output can be tried without a real terminal.
class TextConsole : public Console {
public:
    explicit TextConsole(bool terminal) : terminal_(terminal) {}
    void out(std::string_view text) override { outText += text; }
    void err(std::string_view text) override { errText += text; }
    bool terminal() const override { return terminal_; }
    std::string outText, errText;

private:
    bool terminal_;
};

}  // namespace

// An export that takes longer than a second shows how far it is on a terminal, and clears the
// line before its last words; where the output is no terminal there is no such line.
TEST(Run, ShowsProgressOnATerminalOnly) {
    Recorder rec = kestroRecorder();
    KestroImage image;
    // One record per millisecond and an end at 9'000'000 us. At 100 rows a second this gives the
    // 9.000 s and 900 rows expected below.
    for (int i = 0; i < 9'000; ++i) {
        image.sample(0.001 * i, 10, 0, 0);
        rec.add(1000u * static_cast<unsigned>(i), image);
    }
    const std::vector<std::uint8_t> recording = rec.finish(9'000'000);
    for (const bool terminal : {true, false}) {
        MemoryFiles files;
        files.files["race.rec"] = recording;
        // Just over the second after which progress is shown. Set for each run, since the first
        // opening uses it up.
        files.slowRead = std::chrono::milliseconds(1100);
        TextConsole console(terminal);
        Options options;
        options.input = "race.rec";
        options.format = Format::Csv;
        options.output = "race.csv";
        ASSERT_EQ(run("hvexport", options, files, console), 0) << console.errText;
        EXPECT_EQ(console.outText, "hvexport: race.csv: Session 1, 9.000 s, 900 rows\n");
        EXPECT_EQ(files.files.count("race.csv"), 1u);
        // The .hvexport-part name must be gone once the run has succeeded, with only the finished
        // file left.
        EXPECT_EQ(files.files.count("race.csv.hvexport-part"), 0u);
        if (terminal) {
            EXPECT_NE(console.errText.find("\rhvexport: exporting "), std::string::npos) << console.errText;
            // Ending on a carriage return leaves the cursor at the start of the cleared line, so
            // the next text is written over it.
            EXPECT_EQ(console.errText.back(), '\r') << "the line is cleared at the end";
        } else {
            // This run was slowed just as much, so the empty error output comes from the missing
            // terminal and not from a quick export.
            EXPECT_EQ(console.errText, "");
        }
    }
}
