/*
 * Builds byte images of the two telemetry blocks and turns them into recordings held in memory. A
 * test changes one zero-filled image in place, through offsets taken from the block structs, and
 * hands it to a Recorder as often as it needs; fields it does not write again keep their last
 * value. The Recorder opens the recording when it is constructed, appends to one buffer with each
 * add, and finish() closes it and returns a copy of the bytes.
 */
#pragma once
// Block images the exporter's tests fill field by field at the writers' offsets, and recordings
// of them.

#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "bridge/core/BridgeBlock.h"
#include "libs/recording/core/Recording.h"
#include "plugin/publisher/TelemetryBlock.h"

namespace export_test {

// The buffer keeps the size it was made with, so the offset plus the size of the value must stay
// within it. Copying with memcpy lets a field lie at an unaligned offset.
struct Image {
    std::vector<std::uint8_t> bytes;
    explicit Image(std::size_t size) : bytes(size, 0) {}
    template <class T>
    void put(std::size_t at, T value) {
        std::memcpy(bytes.data() + at, &value, sizeof value);
    }
    template <class T>
    [[nodiscard]] T get(std::size_t at) const {
        T value;
        std::memcpy(&value, bytes.data() + at, sizeof value);
        return value;
    }
};

inline constexpr std::size_t kCars = offsetof(bridge::BridgeBlock, cars);
inline constexpr std::size_t kCarSize = sizeof(bridge::CarEntry);

struct KestroImage : Image {
    // Zero would name car 0, so a new image starts with an index that no car has.
    KestroImage() : Image(bridge::kBridgeBlockSize) { player(0xFFFFFFFFu); }
    void player(std::uint32_t car) { put(offsetof(bridge::BridgeBlock, playerIndex), car); }
    // A telemetry sample: the game's time, the world velocity (the bridge's speed is its length).
    void sample(double gameTime, float vx, float vy, float vz) {
        put(offsetof(bridge::BridgeBlock, kind0Data) + bridge::kind0::kSampleTime, gameTime);
        const std::size_t velocity = offsetof(bridge::BridgeBlock, kind1Data) + bridge::kind1::kVelocity;
        put(velocity, vx);
        put(velocity + 4, vy);
        put(velocity + 8, vz);
        // The squares are summed in float and only the root is taken in double: 6, 8, 0 gives 100,
        // then 10.
        put(offsetof(bridge::BridgeBlock, speed), static_cast<float>(std::sqrt(double(vx * vx + vy * vy + vz * vz))));
    }
    void accel(float x, float y, float z) {
        put(offsetof(bridge::BridgeBlock, localAccelG), x);
        put(offsetof(bridge::BridgeBlock, localAccelG) + 4, y);
        put(offsetof(bridge::BridgeBlock, localAccelG) + 8, z);
    }
    void driver(std::uint32_t car, std::string_view name) {
        // The entry's first byte says the driver is present, and the record follows it, hence the
        // + 1 below. The name field is zeroed first so that a shorter name keeps no tail of a
        // longer one.
        bytes[kCars + kCarSize * car] = 1;
        std::memset(bytes.data() + kCars + kCarSize * car + 1 + bridge::driver::kName, 0, bridge::driver::kNameSize);
        std::memcpy(bytes.data() + kCars + kCarSize * car + 1 + bridge::driver::kName, name.data(), name.size());
    }
    // A crossing as the bridge stores it (the lap record, the count, the last lap's time).
    void lap(std::uint32_t car, std::uint32_t number, bool timed, double time, double lastLapTime) {
        const std::size_t entry = kCars + kCarSize * car;
        put(entry + offsetof(bridge::CarEntry, lapRecord) + bridge::lap::kCarIdx, car);
        put(entry + offsetof(bridge::CarEntry, lapRecord) + bridge::lap::kLap, number);
        put<std::uint8_t>(entry + offsetof(bridge::CarEntry, lapRecord) + bridge::lap::kFlags, timed ? 0 : 1);
        put(entry + offsetof(bridge::CarEntry, lapRecord) + bridge::lap::kTime, time);
        // The count is one more than the lap's number: crossing number 4 stores 5. An untimed
        // crossing leaves the last lap's time as it was.
        put(entry + offsetof(bridge::CarEntry, lapCount), number + 1);
        if (timed) put(entry + offsetof(bridge::CarEntry, lastLapTime), lastLapTime);
    }
    void session(std::int32_t num, std::int32_t cookie) {
        put(offsetof(bridge::BridgeBlock, sessionInfo) + bridge::session::kNum, num);
        put(offsetof(bridge::BridgeBlock, sessionInfo) + bridge::session::kCookie, cookie);
    }
    void weekend(std::string_view track, std::string_view sessions) {
        const std::size_t at = offsetof(bridge::BridgeBlock, weekendInfo);
        // Unlike driver(), nothing is cleared before the texts are copied, so they end at the
        // zeros of a new image.
        bytes[at] = 1;
        std::memcpy(bytes.data() + at + bridge::weekend::kTrack, track.data(), track.size());
        std::memcpy(bytes.data() + at + bridge::weekend::kSessions, sessions.data(), sessions.size());
    }
    // The partial reset of a session change: every car's entry from its car data on.
    void partialReset() {
        // Bytes 0 to 112 of each entry stay, among them the presence byte that driver() sets.
        for (std::size_t car = 0; car < bridge::kCarCount; ++car) std::memset(bytes.data() + kCars + kCarSize * car + 113, 0, kCarSize - 113);
    }
};

struct MovennaImage : Image {
    MovennaImage() : Image(plugin::kTelemetryBlockSize) {}
    template <class T>
    void field(std::size_t at, T value) {
        put(at, value);
    }
};

class Recorder {
public:
    Recorder(std::string_view name, std::size_t size, std::int64_t start = 1'767'225'600'000'000)
        : writer_(name, static_cast<std::uint32_t>(size), start) {
        writer_.begin(file_);
    }
    void add(std::uint64_t micros, const Image& image) { writer_.add(micros, image.bytes, file_); }
    // The end may lie after the last record, in which case the last image holds until then.
    std::vector<std::uint8_t> finish(std::uint64_t micros) {
        writer_.finish(micros, file_);
        return file_;
    }

private:
    recording::Writer writer_;
    std::vector<std::uint8_t> file_;
};

inline Recorder kestroRecorder() { return Recorder(bridge::kBridgeBlockName, bridge::kBridgeBlockSize); }
inline Recorder movennaRecorder() { return Recorder(plugin::kTelemetryBlockName, plugin::kTelemetryBlockSize); }

}  // namespace export_test
