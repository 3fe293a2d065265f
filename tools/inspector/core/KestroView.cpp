/*
 * Turns a bridge block into plain values and those into full text, compact text or JSON.
 * decodeKestro is the one place that knows the layout; the three renderers take only KestroFields,
 * so they work from the same decoded values. Text stays raw bytes in the struct and is converted
 * on output, by quotedText for a console and latin1ToUtf8 for JSON. A new field has to be added by
 * hand to the struct, the decoder and each renderer that should show it.
 */
#include "tools/inspector/core/KestroView.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>

namespace inspector {

namespace {

using bridge::loadAt;

Vec3 toVec3(const bridge::PackedVec3& packed) { return {packed.x(), packed.y(), packed.z()}; }

// The three floats lie one after another, 4 bytes apart: for offset 8 they are read at 8, 12 and
// 16.
Vec3 vec3At(const unsigned char* base, std::size_t offset) {
    return {loadAt<float>(base, offset), loadAt<float>(base, offset + 4), loadAt<float>(base, offset + 8)};
}

// The span carries the field's fixed size, which bounds what textField can read even when the text
// fills the field.
std::string textAt(const unsigned char* base, std::size_t offset, std::size_t size) {
    return textField(std::span<const unsigned char>{base + offset, size});
}

std::string vecText(const Vec3& v) {
    return fmt::format("({}, {}, {})", formatNumber(v.x), formatNumber(v.y), formatNumber(v.z));
}

// The compact view's counterpart of vecText; the two differ only in how a component is formatted.
std::string readableVecText(const Vec3& v) {
    return fmt::format("({}, {}, {})", readableNumber(v.x), readableNumber(v.y), readableNumber(v.z));
}

Json vecJson(const Vec3& v) { return Json::array({jsonNumber(v.x), jsonNumber(v.y), jsonNumber(v.z)}); }

// Both special values are explained next to the number. Other indexes print bare and are not
// checked against the car table, so an index without a car looks like a normal one here.
std::string playerIndexText(std::uint32_t index) {
    if (index == 0xFFFFFFFFu) return fmt::format("{} (none read since the last full reset)", index);
    if (index == 255) return "255 (no player car)";
    return fmt::to_string(index);
}

// The longest name in use, sampledVectorLength, has 19 characters and fits. A longer name would
// not be cut but would push its value out of the column.
constexpr int kNameWidth = 20;

// The inner braces take their width from the argument after name, so the order name, kNameWidth,
// value matters. Values start after 2 + 20 + 1 = 23 characters.
void line(std::string& out, std::string_view name, std::string_view value) {
    out += fmt::format("  {:<{}} {}\n", name, kNameWidth, value);
}

}  // namespace

// Values are copied as they are stored, without range checks; special ones such as a playerIndex
// of 0xFFFFFFFF are left to the renderers.
KestroFields decodeKestro(const bridge::BridgeBlock& block) {
    KestroFields f;
    f.createdFlag = block.createdFlag;
    f.updateCount = block.updateCount.load();
    f.gamePaused = block.gamePaused;
    f.driverInCar = block.driverInCar;
    f.playerIndex = block.playerIndex.load();

    // From here to the session fields the block holds raw byte areas, so the offset and the type
    // given to loadAt together define each field and both have to match the layout.
    f.sampleId = loadAt<std::uint32_t>(block.kind0Data.data(), bridge::kind0::kSampleId);
    f.sampleTime = loadAt<double>(block.kind0Data.data(), bridge::kind0::kSampleTime);

    const unsigned char* kind1 = block.kind1Data.data();
    f.velocity = vec3At(kind1, bridge::kind1::kVelocity);
    f.yaw = loadAt<float>(kind1, bridge::kind1::kYaw);
    f.pitch = loadAt<float>(kind1, bridge::kind1::kPitch);
    f.roll = loadAt<float>(kind1, bridge::kind1::kRoll);

    namespace wk = bridge::weekend;
    const unsigned char* weekend = block.weekendInfo.data();
    f.atTrack = weekend[wk::kAtTrack];
    f.track = textAt(weekend, wk::kTrack, wk::kTrackSize);
    f.sessions = textAt(weekend, wk::kSessions, wk::kSessionsSize);
    f.options = textAt(weekend, wk::kOptions, wk::kOptionsSize);

    const unsigned char* session = block.sessionInfo.data();
    f.sessionNum = loadAt<std::int32_t>(session, bridge::session::kNum);
    f.sessionCookie = loadAt<std::int32_t>(session, bridge::session::kCookie);
    f.sessionState = loadAt<std::int32_t>(session, bridge::session::kState);

    for (std::size_t i = 0; i < bridge::kCarCount; ++i) {
        const bridge::CarEntry& entry = block.cars[i];
        // Loaded once, so that the test for presence and the stored count use the same value.
        const std::uint32_t lapCount = entry.lapCount.load();
        // One non-empty sign is enough to keep a car: with both flags 0 but 3 laps counted it is
        // still listed. Skipping makes the position in f.cars differ from the car's index; if only
        // cars 0 and 5 are present, car 5 is at position 1. This is why index is stored with each
        // car.
        if (entry.driverPresent == 0 && entry.carDataPresent == 0 && lapCount == 0) continue;
        f.cars.push_back(KestroCar{
            .index = i,
            .driverPresent = entry.driverPresent,
            .carDataPresent = entry.carDataPresent,
            .name = textAt(entry.driverEntry.data(), bridge::driver::kName, bridge::driver::kNameSize),
            .lapCount = lapCount,
            .lastLapTime = entry.lastLapTime.load(),
            .bestLapTime = entry.bestLapTime.load(),
        });
    }

    f.localAccelG = toVec3(block.localAccelG);
    f.speed = block.speed.load();
    f.sampleAge = block.sampleAge.load();
    f.sampledValue = block.sampledValue.load();
    f.sampledVector = toVec3(block.sampledVector);
    f.sampledVectorLength = block.sampledVectorLength.load();
    f.sampledRate = toVec3(block.sampledRate);
    f.sampledYaw = block.sampledYaw.load();
    f.sampledRoll = block.sampledRoll.load();
    f.sampledPitch = block.sampledPitch.load();
    f.sampledRateLocal = toVec3(block.sampledRateLocal);
    return f;
}

std::string kestroText(const KestroFields& f) {
    std::string out = fmt::format("{} ({} bytes)\n", bridge::kBridgeBlockName, bridge::kBridgeBlockSize);

    out += "header\n";
    line(out, "createdFlag", fmt::to_string(f.createdFlag));
    line(out, "updateCount", fmt::to_string(f.updateCount));
    line(out, "gamePaused", fmt::to_string(f.gamePaused));
    line(out, "driverInCar", fmt::to_string(f.driverInCar));
    line(out, "playerIndex", playerIndexText(f.playerIndex));

    out += "kind0Data\n";
    line(out, "sampleId", fmt::to_string(f.sampleId));
    line(out, "sampleTime", formatNumber(f.sampleTime));

    out += "kind1Data\n";
    line(out, "velocity", vecText(f.velocity));
    // The game's attitude is in radians, the sampler's below in degrees: each says which.
    line(out, "yaw", formatNumber(f.yaw) + " rad");
    line(out, "pitch", formatNumber(f.pitch) + " rad");
    line(out, "roll", formatNumber(f.roll) + " rad");

    out += "weekendInfo\n";
    line(out, "atTrack", fmt::to_string(f.atTrack));
    line(out, "track", quotedText(f.track));
    line(out, "sessions", quotedText(f.sessions));
    line(out, "options", quotedText(f.options));

    out += "sessionInfo\n";
    line(out, "num", fmt::to_string(f.sessionNum));
    line(out, "cookie", fmt::to_string(f.sessionCookie));
    line(out, "state", fmt::to_string(f.sessionState));

    // The size of f.cars is the number present, because decodeKestro leaves the others out.
    out += fmt::format("cars ({} present of {})\n", f.cars.size(), bridge::kCarCount);
    for (const KestroCar& car : f.cars) {
        out += fmt::format("  car {:>2}  name {}  lapCount {}  lastLapTime {}  bestLapTime {}  driverPresent {}  carDataPresent {}\n",
                           car.index, quotedText(car.name), car.lapCount, formatNumber(car.lastLapTime),
                           formatNumber(car.bestLapTime), car.driverPresent, car.carDataPresent);
    }

    out += "derived and sampled\n";
    line(out, "localAccelG", vecText(f.localAccelG));
    line(out, "speed", formatNumber(f.speed) + " m/s");
    line(out, "sampleAge", formatNumber(f.sampleAge));
    line(out, "sampledValue", formatNumber(f.sampledValue));
    line(out, "sampledVector", vecText(f.sampledVector));
    line(out, "sampledVectorLength", formatNumber(f.sampledVectorLength));
    line(out, "sampledRate", vecText(f.sampledRate));
    // The sampled angles are in degrees and listed yaw, roll, pitch, while the kind1Data angles
    // above go yaw, pitch, roll.
    line(out, "sampledYaw", formatNumber(f.sampledYaw) + " deg");
    line(out, "sampledRoll", formatNumber(f.sampledRoll) + " deg");
    line(out, "sampledPitch", formatNumber(f.sampledPitch) + " deg");
    line(out, "sampledRateLocal", vecText(f.sampledRateLocal));
    return out;
}

// The rows are counted against a screen of 24: this text has 21 lines with a player car and 20
// without, and live mode puts the rate line in front, which makes 22 at most. Three more rows
// would bring the live frame to 25 and make fitToWindow drop lines from the end.
std::string kestroCompactText(const KestroFields& f) {
    std::string out = fmt::format("{} ({} bytes; --full shows every field and car)\n", bridge::kBridgeBlockName,
                                  bridge::kBridgeBlockSize);
    line(out, "updateCount", fmt::to_string(f.updateCount));
    line(out, "gamePaused", fmt::to_string(f.gamePaused));
    line(out, "driverInCar", fmt::to_string(f.driverInCar));
    line(out, "playerIndex", playerIndexText(f.playerIndex));
    line(out, "track", quotedText(f.track));
    line(out, "session", fmt::format("num {}  cookie {}  state {}", f.sessionNum, f.sessionCookie, f.sessionState));
    line(out, "cars", fmt::format("{} present of {}", f.cars.size(), bridge::kCarCount));
    // Searched by index, since f.cars has gaps and playerIndex is no position in it. An index that
    // matches no present car ends in the "none" row.
    const auto player = std::find_if(f.cars.begin(), f.cars.end(), [&](const KestroCar& car) { return car.index == f.playerIndex; });
    if (player == f.cars.end()) {
        line(out, "player car", "none");
    } else {
        line(out, "player car", fmt::format("{} {}  lapCount {}", player->index, quotedText(player->name), player->lapCount));
        // This row exists only with a player car, so the frame's height changes by one when the
        // car comes or goes.
        line(out, "player lap times",
             fmt::format("last {}  best {}", lapTimeText(player->lastLapTime), lapTimeText(player->bestLapTime)));
    }
    line(out, "sample", fmt::format("id {}  time {}", f.sampleId, secondsText(f.sampleTime)));
    line(out, "velocity", readableVecText(f.velocity));
    line(out, "yaw pitch roll", fmt::format("{}  {}  {} rad", readableNumber(f.yaw), readableNumber(f.pitch), readableNumber(f.roll)));
    // 3.6 converts m/s to km/h, so 50 gives 180.0. Adding 0.0 turns a negative zero into a
    // positive one, which keeps "-0.0" from showing for a speed of -0.0.
    line(out, "speed", fmt::format("{} m/s  {:.1f} km/h", readableNumber(f.speed), static_cast<double>(f.speed) * 3.6 + 0.0));
    line(out, "localAccelG", readableVecText(f.localAccelG));
    line(out, "sampleAge", millisecondsText(f.sampleAge));
    line(out, "sampledValue", readableNumber(f.sampledValue));
    line(out, "sampledVector", fmt::format("{}  length {}", readableVecText(f.sampledVector), readableNumber(f.sampledVectorLength)));
    line(out, "sampledRate", readableVecText(f.sampledRate));
    // One row holds all three sampled angles although its label names the yaw only. Their order,
    // yaw, roll, pitch, differs from the "yaw pitch roll" row, and so does the unit.
    line(out, "sampledYaw",
         fmt::format("{} deg  roll {} deg  pitch {} deg", readableNumber(f.sampledYaw), readableNumber(f.sampledRoll),
                     readableNumber(f.sampledPitch)));
    line(out, "sampledRateLocal", readableVecText(f.sampledRateLocal));
    return out;
}

// The JSON carries bare values: no units, so motion's angles are radians and the sampled ones
// degrees, and no explanation beside a special playerIndex, which appears as 4294967295 or 255.
Json kestroJson(const KestroFields& f) {
    // Created as an array up front, so that no present cars gives [] and not null.
    Json cars = Json::array();
    for (const KestroCar& car : f.cars) {
        // A braced list made up of string and value pairs becomes a JSON object. Readers have to
        // identify a car by its index member, not by its place in the array.
        cars.push_back({
            {"index", car.index},
            {"name", latin1ToUtf8(car.name)},
            {"lapCount", car.lapCount},
            {"lastLapTime", jsonNumber(car.lastLapTime)},
            {"bestLapTime", jsonNumber(car.bestLapTime)},
            {"driverPresent", car.driverPresent},
            {"carDataPresent", car.carDataPresent},
        });
    }
    return {
        {"schema", kJsonSchema},
        {"block", bridge::kBridgeBlockName},
        {"createdFlag", f.createdFlag},
        {"updateCount", f.updateCount},
        {"gamePaused", f.gamePaused},
        {"driverInCar", f.driverInCar},
        {"playerIndex", f.playerIndex},
        {"sample", {{"id", f.sampleId}, {"time", jsonNumber(f.sampleTime)}}},
        {"motion",
         {{"velocity", vecJson(f.velocity)}, {"yaw", jsonNumber(f.yaw)}, {"pitch", jsonNumber(f.pitch)}, {"roll", jsonNumber(f.roll)}}},
        {"weekend",
         {{"atTrack", f.atTrack},
          {"track", latin1ToUtf8(f.track)},
          {"sessions", latin1ToUtf8(f.sessions)},
          {"options", latin1ToUtf8(f.options)}}},
        {"session", {{"num", f.sessionNum}, {"cookie", f.sessionCookie}, {"state", f.sessionState}}},
        {"cars", std::move(cars)},
        {"localAccelG", vecJson(f.localAccelG)},
        {"speed", jsonNumber(f.speed)},
        {"sampleAge", jsonNumber(f.sampleAge)},
        {"sampledValue", jsonNumber(f.sampledValue)},
        {"sampledVector", vecJson(f.sampledVector)},
        {"sampledVectorLength", jsonNumber(f.sampledVectorLength)},
        {"sampledRate", vecJson(f.sampledRate)},
        {"sampledYaw", jsonNumber(f.sampledYaw)},
        {"sampledRoll", jsonNumber(f.sampledRoll)},
        {"sampledPitch", jsonNumber(f.sampledPitch)},
        {"sampledRateLocal", vecJson(f.sampledRateLocal)},
    };
}

}  // namespace inspector
