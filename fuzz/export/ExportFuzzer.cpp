// The exporter's input side. The first byte picks the mode:
//   even: the rest is a recording file, read by the streamed reader in reads of a size the
//         second byte gives; it accepts and refuses exactly what recording::validate does, at the
//         same byte, and gives the same images; a second pass over an accepted file, walking
//         the records, ends on the same image;
//   odd:  the rest is a program of block changes (which block and the rate in the next byte, then
//         per change: a u16 time step in microseconds x 16, an operation byte and eight value
//         bytes), run through the session split and the grids as hvexport runs them, on the
//         log's time that leaves out the game's pauses. Sessions follow each other without gaps;
//         every channel gets exactly its count of grid points, each at a log time between the
//         records that bound it (none in a pause); laps lie inside their session's log.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "fuzz/FuzzBytes.h"
#include "bridge/core/BridgeBlock.h"
#include "plugin/publisher/TelemetryBlock.h"
#include "tests/export/ChunkedSource.h"
#include "tools/export/core/Channels.h"
#include "tools/export/core/RecordingStream.h"
#include "tools/export/core/Resampler.h"
#include "tools/export/core/Sessions.h"

namespace {

using namespace exporter;

using export_test::ChunkedSource;

void streamedMatchesValidate(std::span<const std::uint8_t> file, std::size_t chunk) {
    const recording::Validation expected = recording::validate(file);
    ChunkedSource source(file, chunk);
    RecordingStream stream(source);
    RecordingStream::Step step = stream.open();
    std::vector<std::uint8_t> image;
    std::optional<recording::Playback> playback;
    if (expected.ok) {
        playback.emplace(file, expected.summary);
        image.assign(expected.summary.header.blockSize, 0);
    }
    while (step == RecordingStream::Step::Image) {
        step = stream.next();
        if (step != RecordingStream::Step::Image) break;
        stream.apply();
        if (playback) {
            FUZZ_CHECK(!playback->done());
            FUZZ_CHECK(playback->nextMicros() == stream.micros());
            playback->applyNext(image);
            FUZZ_CHECK(std::equal(image.begin(), image.end(), stream.image().begin(), stream.image().end()));
        }
    }
    FUZZ_CHECK((step == RecordingStream::Step::End) == expected.ok);
    if (expected.ok) {
        FUZZ_CHECK(playback->done());
        FUZZ_CHECK(stream.endMicros() == expected.summary.endMicros);
        // The second pass over the checked file walks the records and ends on the same images.
        ChunkedSource again(file, chunk);
        RecordingStream second(again);
        second.readChecked();
        RecordingStream::Step walked = second.open();
        std::uint64_t images = 0;
        while (walked == RecordingStream::Step::Image) {
            walked = second.next();
            if (walked != RecordingStream::Step::Image) break;
            second.apply();
            ++images;
        }
        FUZZ_CHECK(walked == RecordingStream::Step::End);
        FUZZ_CHECK(images == expected.summary.imageCount);
        FUZZ_CHECK(std::equal(image.begin(), image.end(), second.image().begin(), second.image().end()));
    } else {
        FUZZ_CHECK(step == RecordingStream::Step::Malformed);
        FUZZ_CHECK(stream.errorOffset() == expected.error.offset);
    }
}

// Where the program's operations write: the fields the split, the laps and the channels read.
std::size_t target(BlockKind kind, std::uint8_t op, std::uint32_t player) {
    using bridge::BridgeBlock;
    using bridge::CarEntry;
    if (kind == BlockKind::Movenna) {
        switch (op % 4) {
        case 0: return offsetof(plugin::TelemetryBlock, vehicleActive);
        case 1: return offsetof(plugin::TelemetryBlock, updateCount);
        default: return (op * 4u) % (plugin::kTelemetryBlockSize - 8);
        }
    }
    const std::size_t car = offsetof(BridgeBlock, cars) + sizeof(CarEntry) * (player % bridge::kCarCount);
    switch (op % 11) {
    case 0: return offsetof(BridgeBlock, sessionInfo);
    case 1: return offsetof(BridgeBlock, playerIndex);
    case 2: return car + offsetof(CarEntry, lapRecord);
    case 3: return car + offsetof(CarEntry, lapRecord) + 8;
    case 4: return car + offsetof(CarEntry, lastLapTime);
    case 5: return offsetof(BridgeBlock, kind0Data) + bridge::kind0::kSampleTime;
    case 6: return offsetof(BridgeBlock, kind1Data) + bridge::kind1::kVelocity;
    case 7: return offsetof(BridgeBlock, weekendInfo) + 1 + op % 60;
    case 8: return car + 1 + bridge::driver::kName + op % 80;
    case 9: return offsetof(BridgeBlock, gamePaused);
    default: return (op * 97u) % (bridge::kBridgeBlockSize - 8);
    }
}

struct Change {
    std::uint64_t micros;
    std::vector<std::uint8_t> image;
};

class CheckingSink : public GridSink {
public:
    CheckingSink(const Resampler& resampler, std::uint64_t start) : resampler_(resampler), start_(start) {
        for (const Resampler::Group& group : resampler.groups()) next_.push_back(0), (void)group;
    }
    // The image given to the resampler holds from `from` to `until` (session times).
    void bound(std::uint64_t from, std::uint64_t until) {
        from_ = from;
        until_ = until;
    }
    void point(std::size_t group, std::uint64_t k, std::span<const double> values) override {
        const Resampler::Group& g = resampler_.groups()[group];
        FUZZ_CHECK(values.size() == g.channels.size());
        FUZZ_CHECK(k == next_[group]++);
        FUZZ_CHECK(k < g.count);
        const std::uint64_t t = gridTime(k, g.rateHz);
        FUZZ_CHECK(t >= from_);
        FUZZ_CHECK(t < until_);
        (void)start_;
    }
    [[nodiscard]] bool complete() const {
        for (std::size_t i = 0; i < next_.size(); ++i)
            if (next_[i] != resampler_.groups()[i].count) return false;
        return true;
    }

private:
    const Resampler& resampler_;
    std::uint64_t start_;
    std::vector<std::uint64_t> next_;
    std::uint64_t from_ = 0, until_ = 0;
};

void runProgram(fuzzing::ByteReader& in) {
    const std::uint8_t setup = in.take<std::uint8_t>();
    const BlockKind kind = (setup & 1) != 0 ? BlockKind::Movenna : BlockKind::Kestro;
    const std::uint32_t rate = 1 + (setup >> 1) % 200;
    const std::size_t size = kind == BlockKind::Kestro ? bridge::kBridgeBlockSize : plugin::kTelemetryBlockSize;

    std::vector<Change> changes;
    std::vector<std::uint8_t> image(size, 0);
    std::uint64_t micros = 0;
    std::uint32_t player = 0;
    while (!in.empty() && changes.size() < 400) {
        micros += 16u * in.take<std::uint16_t>();
        const std::uint8_t op = in.take<std::uint8_t>();
        std::uint8_t value[8];
        in.fill(value, sizeof value, sizeof value);
        const std::size_t at = target(kind, op, player);
        const std::size_t sampleTime = offsetof(bridge::BridgeBlock, kind0Data) + bridge::kind0::kSampleTime;
        if (kind == BlockKind::Kestro && at == offsetof(bridge::BridgeBlock, gamePaused)) {
            image[at] = value[0] & 1;  // paused and going on about as often
        } else if (kind == BlockKind::Kestro && (at == sampleTime || at == target(kind, 2, player) + 4) && (op & 0x40) != 0) {
            // A game's clock as well as hostile bytes: a step of some milliseconds on, now and then
            // back, and a crossing at about that time.
            double seconds = 0;
            std::memcpy(&seconds, image.data() + sampleTime, sizeof seconds);
            if (!std::isfinite(seconds) || std::fabs(seconds) > 1e9) seconds = 0;
            seconds += (value[1] & 7) == 0 ? -0.001 * value[0] : 0.0001 * value[0];
            std::memcpy(image.data() + (at == sampleTime ? sampleTime : target(kind, 2, player) + bridge::lap::kTime), &seconds, sizeof seconds);
        } else {
            std::memcpy(image.data() + at, value, op & 0x80 ? 8 : 4);
        }
        if (kind == BlockKind::Kestro) player = static_cast<std::uint32_t>(std::max(0, playerCar(image)));
        changes.push_back({micros, image});
    }
    if (changes.empty()) return;
    const std::uint64_t end = micros + 16u * in.take<std::uint8_t>();

    SessionScanner scanner(kind, 0);
    for (const Change& change : changes)
        if (!scanner.add(change.image, change.micros)) return;
    scanner.finish(end);
    const std::vector<Session>& sessions = scanner.sessions();
    FUZZ_CHECK(!sessions.empty());
    std::uint64_t images = 0;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        const Session& s = sessions[i];
        FUZZ_CHECK(s.firstImage == images);
        FUZZ_CHECK(s.images >= 1);
        FUZZ_CHECK(s.startMicros == changes[s.firstImage].micros);
        FUZZ_CHECK(s.endMicros == (i + 1 < sessions.size() ? sessions[i + 1].startMicros : end));
        FUZZ_CHECK(s.startMicros <= s.endMicros);
        images += s.images;
        // The game's clock may run a little ahead of the recording's, never further.
        const std::uint64_t wall = s.endMicros - s.startMicros;
        FUZZ_CHECK(s.logMicros <= wall + wall / 64 + 250000);
        if (kind == BlockKind::Movenna) FUZZ_CHECK(s.logMicros == s.endMicros - s.startMicros);
        const Beacons laps = beacons(s);
        for (std::size_t k = 0; k < laps.laps.size(); ++k) {
            FUZZ_CHECK(laps.laps[k].endMicros <= s.logMicros);
            if (k > 0) FUZZ_CHECK(laps.laps[k].endMicros >= laps.laps[k - 1].endMicros);
        }
        if (laps.fastest) FUZZ_CHECK(*laps.fastest < laps.laps.size());
    }
    FUZZ_CHECK(images == changes.size());

    // The second pass, as the program runs it, for each session on its own grids and on one.
    const std::vector<ChannelDef> channels = channelMap(kind, rate);
    for (const bool oneGrid : {false, true}) {
        LogClock clock(kind);  // across the sessions, as a new one starts on the sample the block held
        for (const Session& s : sessions) {
            Resampler resampler(channels, s.logMicros, oneGrid, rate);
            CheckingSink sink(resampler, s.startMicros);
            TrackIntegrator track;
            clock.restart();
            std::uint64_t from = 0;
            const std::vector<std::uint8_t>* current = &changes[s.firstImage].image;
            for (std::uint64_t i = s.firstImage; i < s.firstImage + s.images; ++i) {
                const std::span<const std::uint8_t> sample(changes[i].image.data() + offsetof(bridge::BridgeBlock, kind0Data), 20);
                const std::uint64_t at = clock.at(changes[i].micros - s.startMicros, sample);
                FUZZ_CHECK(at >= from);
                sink.bound(from, at);
                if (i != s.firstImage) resampler.advance(at, *current, track, sink);
                current = &changes[i].image;
                clock.see(*current);
                if (kind == BlockKind::Kestro) track.update(*current);
                from = at;
            }
            // The second pass ends on the first pass's length.
            FUZZ_CHECK(clock.end(s.endMicros - s.startMicros) == s.logMicros);
            sink.bound(from, UINT64_MAX);
            resampler.finish(*current, track, sink);
            FUZZ_CHECK(sink.complete());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::ByteReader in(data, size);
    const std::uint8_t mode = in.take<std::uint8_t>();
    if ((mode & 1) == 0) {
        const std::uint8_t chunk = in.take<std::uint8_t>();
        const std::size_t skip = std::min<std::size_t>(size, 2);
        streamedMatchesValidate(std::span<const std::uint8_t>(data + skip, size - skip), 1 + chunk % 64);
        return 0;
    }
    runProgram(in);
    return 0;
}
