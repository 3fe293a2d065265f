/*
 * Turns a raw image of either block into the scaled numbers of the export channels. Two constant
 * tables, one per block, say where each value lies, what type it has and how it is scaled;
 * channelMap copies the table of the chosen block into ChannelDefs, and channelValue later applies
 * one ChannelDef to one image. The position channels of the Kestro block have no field to read, so
 * a TrackIntegrator builds them up from image to image and has to be updated with an image before
 * channelValue is asked about it. Reads go straight to an offset from the image's start without a
 * size check, so an image must cover the whole block.
 */
#include "tools/export/core/Channels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bridge/core/BridgeBlock.h"
#include "plugin/publisher/TelemetryBlock.h"

namespace exporter {

namespace {

using bridge::BridgeBlock;
using bridge::CarEntry;
using plugin::TelemetryBlock;
using plugin::WheelSlot;

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kStandardGravity = 9.80665;
constexpr double kKmhPerMs = 3.6;
constexpr std::uint32_t kSlowRate = 10;

constexpr std::size_t kKind0 = offsetof(BridgeBlock, kind0Data);
constexpr std::size_t kKind1 = offsetof(BridgeBlock, kind1Data);
constexpr std::size_t kAccel = offsetof(BridgeBlock, localAccelG);
constexpr std::size_t kPlayerIndex = offsetof(BridgeBlock, playerIndex);

// One line of a channel table. The rows below are filled by position, so a field added or moved
// here has to be matched in each row and in HV_WHEEL_ROWS. There is no bias column, so the
// ChannelDefs made from rows keep their default of 0.
struct Row {
    const char* name;
    const char* shortName;
    const char* unit;
    int decimals;
    bool integral;
    bool slow;
    SourceKind source;
    // Has to match the width and kind of the field at offset, since load reads the bytes as this
    // type without any check.
    FieldType type;
    // Counted from the start of the block for Block and from the start of the player's CarEntry
    // for PlayerCar; the Track sources ignore it, and their rows hold 0.
    std::size_t offset;
    double scale;
    // Ends up in a string_view in ChannelDef, so it must point to text that outlives the table, as
    // the literals do.
    const char* from;
};

constexpr SourceKind B = SourceKind::Block;
constexpr SourceKind P = SourceKind::PlayerCar;
constexpr FieldType F32 = FieldType::F32, F64 = FieldType::F64, I32 = FieldType::I32, U32 = FieldType::U32, U8 = FieldType::U8;

// Local\HVKestro: the samples at the full rate, the laps and the pause slowly.
const Row kKestro[] = {
    {"Ground Speed", "Speed", "km/h", 2, false, false, B, F32, offsetof(BridgeBlock, speed), kKmhPerMs, "speed (m/s)"},
    {"Sampled Value", "Sampled", "", 3, false, false, B, F32, offsetof(BridgeBlock, sampledValue), 1, "sampledValue, the float read from the game's memory"},
    {"G Force Lat", "GLat", "G", 3, false, false, B, F32, kAccel + 4, 1, "localAccelG y"},
    {"G Force Long", "GLong", "G", 3, false, false, B, F32, kAccel, 1, "localAccelG x"},
    {"G Force Vert", "GVert", "G", 3, false, false, B, F32, kAccel + 8, 1, "localAccelG z"},
    {"Yaw Angle", "Yaw", "deg", 2, false, false, B, F32, kKind1 + bridge::kind1::kYaw, kDegreesPerRadian, "kind1Data yaw (rad)"},
    {"Pitch Angle", "Pitch", "deg", 2, false, false, B, F32, kKind1 + bridge::kind1::kPitch, kDegreesPerRadian, "kind1Data pitch (rad)"},
    {"Roll Angle", "Roll", "deg", 2, false, false, B, F32, kKind1 + bridge::kind1::kRoll, kDegreesPerRadian, "kind1Data roll (rad)"},
    {"Velocity X", "VelX", "m/s", 3, false, false, B, F32, kKind1 + bridge::kind1::kVelocity, 1, "kind1Data velocity x (east)"},
    {"Velocity Y", "VelY", "m/s", 3, false, false, B, F32, kKind1 + bridge::kind1::kVelocity + 4, 1, "kind1Data velocity y (north)"},
    {"Velocity Z", "VelZ", "m/s", 3, false, false, B, F32, kKind1 + bridge::kind1::kVelocity + 8, 1, "kind1Data velocity z (up)"},
    {"GPS Latitude", "GPSLat", "deg", 6, false, false, SourceKind::TrackY, F64, 0, 1 / kMetresPerDegree, "the path integrated from the velocity, north"},
    {"GPS Longitude", "GPSLong", "deg", 6, false, false, SourceKind::TrackX, F64, 0, 1 / kMetresPerDegree, "the path integrated from the velocity, east"},
    {"GPS Altitude", "GPSAlt", "m", 2, false, false, SourceKind::TrackZ, F64, 0, 1, "the path integrated from the velocity, up"},
    {"Game Time", "GameTime", "s", 3, false, false, B, F64, kKind0 + bridge::kind0::kSampleTime, 1, "kind0Data sampleTime"},
    {"Lap Number", "Lap", "", 0, true, true, P, U32, offsetof(CarEntry, lapCount), 1, "the player's lapCount"},
    {"Last Lap Time", "LastLap", "s", 3, false, true, P, F64, offsetof(CarEntry, lastLapTime), 1, "the player's lastLapTime"},
    {"Best Lap Time", "BestLap", "s", 3, false, true, P, F64, offsetof(CarEntry, bestLapTime), 1, "the player's bestLapTime"},
    {"Game Paused", "Paused", "", 0, true, true, B, U8, offsetof(BridgeBlock, gamePaused), 1, "gamePaused"},
};

// Byte offset from the start of the block to a field of one wheel: the slot's own offset plus the
// field's offset inside WheelSlot.
constexpr std::size_t wheel(std::size_t slot, std::size_t field) { return plugin::WheelSlotOffset(slot) + field; }
// The inner, centre and outer temperatures are read as three consecutive floats at +0, +4 and +8,
// which puts the pressure at +12.
constexpr std::size_t kTyreInner = offsetof(WheelSlot, hubWordsA), kTyrePressure = kTyreInner + 12;
constexpr std::size_t kWheelSpeed = offsetof(WheelSlot, hubWordB336), kLoad = offsetof(WheelSlot, hubWordB356);
constexpr std::size_t kBrakeTemp = offsetof(WheelSlot, hubWordB436);
// Divides by gravity and flips the sign in one factor: a stored -19.6133 m/s2 comes out as 2 G.
constexpr double kNegatedG = -1 / kStandardGravity;

// Local\HVMOVENNATelemetry: the words read as the demo's host fills them (docs/formats.md); the
// plug-in negates the accelerations, so they are turned back here to read as the host gave them.
// Wheel slot i is p + 2q with p the right side and q the rear: 0 FL, 1 FR, 2 RL, 3 RR.
#define HV_WHEEL_ROWS(field, shortField, unit, decimals, slow, offset, from)                                                   \
    {field " FL", shortField "FL", unit, decimals, false, slow, B, F32, wheel(0, offset), 1, from " of wheel slot 0"},         \
        {field " FR", shortField "FR", unit, decimals, false, slow, B, F32, wheel(1, offset), 1, from " of wheel slot 1"},     \
        {field " RL", shortField "RL", unit, decimals, false, slow, B, F32, wheel(2, offset), 1, from " of wheel slot 2"},     \
        {field " RR", shortField "RR", unit, decimals, false, slow, B, F32, wheel(3, offset), 1, from " of wheel slot 3"}
// Unlike the Kestro table, this one needs no TrackIntegrator: the position is read from the block
// in metres and divided down to degrees, so 111319.49 m gives about 1 degree. The angles are
// already in degrees and keep a scale of 1, while the pedals and the steering are fractions scaled
// by 100, so 0.5 reads as 50 %.
const Row kMovenna[] = {
    {"Ground Speed", "Speed", "km/h", 2, false, false, B, F32, offsetof(TelemetryBlock, bodyVectorLength), kKmhPerMs, "speed (m/s)"},
    {"Engine RPM", "RPM", "rpm", 1, false, false, B, F32, offsetof(TelemetryBlock, engineWord4), 1, "rpm"},
    {"Gear", "Gear", "", 0, true, false, B, I32, offsetof(TelemetryBlock, transmissionWord4), 1, "gear"},
    {"Throttle Pos", "Throttle", "%", 1, false, false, B, F32, offsetof(TelemetryBlock, controllerWord84), 100, "throttle (0 to 1)"},
    {"Brake Pos", "Brake", "%", 1, false, false, B, F32, offsetof(TelemetryBlock, controllerWord88), 100, "brake (0 to 1)"},
    {"Clutch Pos", "Clutch", "%", 1, false, false, B, F32, offsetof(TelemetryBlock, controllerWord92), 100, "clutch (0 to 1)"},
    {"Steering Pos", "Steer", "%", 1, false, false, B, F32, offsetof(TelemetryBlock, controllerWord96), 100, "steering (-1 to 1)"},
    {"G Force Lat", "GLat", "G", 3, false, false, B, F32, offsetof(TelemetryBlock, bodyValue60), kNegatedG, "accelLateral (m/s2, negated)"},
    {"G Force Long", "GLong", "G", 3, false, false, B, F32, offsetof(TelemetryBlock, bodyValue48), kNegatedG, "accelLongitudinal (m/s2, negated)"},
    {"G Force Vert", "GVert", "G", 3, false, false, B, F32, offsetof(TelemetryBlock, bodyValue64), kNegatedG, "accelVertical (m/s2, negated)"},
    {"Yaw Angle", "Yaw", "deg", 2, false, false, B, F32, offsetof(TelemetryBlock, angle12Degrees), 1, "heading (deg)"},
    {"Pitch Angle", "Pitch", "deg", 2, false, false, B, F32, offsetof(TelemetryBlock, angle16Degrees), 1, "pitch (deg)"},
    {"Roll Angle", "Roll", "deg", 2, false, false, B, F32, offsetof(TelemetryBlock, angle20Degrees), 1, "roll (deg)"},
    {"GPS Latitude", "GPSLat", "deg", 6, false, false, B, F32, offsetof(TelemetryBlock, bodyValueWords) + 4, 1 / kMetresPerDegree, "positionY (m)"},
    {"GPS Longitude", "GPSLong", "deg", 6, false, false, B, F32, offsetof(TelemetryBlock, bodyValueWords), 1 / kMetresPerDegree, "positionX (m)"},
    {"GPS Altitude", "GPSAlt", "m", 2, false, false, B, F32, offsetof(TelemetryBlock, bodyValueWords) + 8, 1, "positionZ (m)"},
    {"Session Time", "SessTime", "s", 3, false, false, B, F32, offsetof(TelemetryBlock, commonWord4), 1, "sessionTime"},
    HV_WHEEL_ROWS("Wheel Speed", "WSpd", "rad/s", 2, false, kWheelSpeed, "wheelSpeed"),
    HV_WHEEL_ROWS("Wheel Load", "WLoad", "N", 0, false, kLoad, "load"),
    {"Fuel Level", "Fuel", "l", 3, false, true, B, F32, offsetof(TelemetryBlock, engineWords52), 1, "fuel"},
    {"Water Temp", "WaterT", "C", 1, false, true, B, F32, offsetof(TelemetryBlock, engineWords28), 1, "waterTemperature"},
    {"Oil Temp", "OilT", "C", 1, false, true, B, F32, offsetof(TelemetryBlock, engineWords28) + 4, 1, "oilTemperature"},
    {"Oil Pressure", "OilP", "bar", 2, false, true, B, F32, offsetof(TelemetryBlock, engineWords28) + 8, 1, "oilPressure"},
    {"Boost Pressure", "Boost", "bar", 2, false, true, B, F32, offsetof(TelemetryBlock, engineWords28) + 12, 1, "boost"},
    {"Engine Torque", "Torque", "Nm", 1, false, true, B, F32, offsetof(TelemetryBlock, engineWords52) + 8, 1, "torque"},
    {"Engine Power", "Power", "kW", 1, false, true, B, F32, offsetof(TelemetryBlock, engineWords52) + 12, 1, "power"},
    HV_WHEEL_ROWS("Tyre Temp Inner", "TTI", "C", 1, true, kTyreInner, "tyreTemperatureInner"),
    HV_WHEEL_ROWS("Tyre Temp Centre", "TTC", "C", 1, true, kTyreInner + 4, "tyreTemperatureMiddle"),
    HV_WHEEL_ROWS("Tyre Temp Outer", "TTO", "C", 1, true, kTyreInner + 8, "tyreTemperatureOuter"),
    HV_WHEEL_ROWS("Tyre Pressure", "TPres", "bar", 2, true, kTyrePressure, "tyrePressure"),
    HV_WHEEL_ROWS("Brake Temp", "BrkT", "C", 0, true, kBrakeTemp, "brakeTemperature"),
    {"Engine Running", "EngRun", "", 0, true, true, B, I32, offsetof(TelemetryBlock, engineState2), 1, "engineRunning"},
    {"Pit Limiter", "PitLim", "", 0, true, true, B, I32, offsetof(TelemetryBlock, dashCFlags1), 1, "pitLimiter"},
    {"Ignition", "Ignition", "", 0, true, true, B, I32, offsetof(TelemetryBlock, dashAFlags52), 1, "ignition"},
};
#undef HV_WHEEL_ROWS

// Widens any of the field types to double, which holds each 32-bit integer exactly. The caller
// must pass an address with enough bytes behind it for the type.
double load(FieldType type, const std::uint8_t* at) noexcept {
    switch (type) {
    case FieldType::F32: return bridge::loadAt<float>(at, 0);
    case FieldType::F64: return bridge::loadAt<double>(at, 0);
    case FieldType::I32: return bridge::loadAt<std::int32_t>(at, 0);
    case FieldType::U32: return bridge::loadAt<std::uint32_t>(at, 0);
    case FieldType::U8: return *at;
    }
    // Reached only if type holds a value outside the enumeration, as each enumerator returns
    // above.
    return 0;
}

}  // namespace

// Keeps the order of the table, which fixes the order of the channels for whoever walks the
// result. Any kind other than Kestro gets the Movenna table, so a further BlockKind would need its
// own branch here.
std::vector<ChannelDef> channelMap(BlockKind kind, std::uint32_t rateHz) {
    const std::span<const Row> rows = kind == BlockKind::Kestro ? std::span<const Row>(kKestro) : std::span<const Row>(kMovenna);
    std::vector<ChannelDef> out;
    out.reserve(rows.size());
    for (const Row& row : rows) {
        ChannelDef def;
        // The slow rate is a ceiling: at 100 Hz a slow channel gets 10 Hz, but at 5 Hz it gets 5,
        // never more than the table's own rate.
        def.channel = {row.name, row.shortName, row.unit, row.slow ? std::min(kSlowRate, rateHz) : rateHz, row.decimals, row.integral};
        def.source = row.source;
        def.type = row.type;
        def.offset = row.offset;
        def.scale = row.scale;
        def.slow = row.slow;
        def.from = row.from;
        out.push_back(std::move(def));
    }
    return out;
}

// A channel without a unit gets its bare name, so the heading is "Gear" and not "Gear []".
std::string columnName(const motec::Channel& channel) {
    return channel.unit.empty() ? channel.name : channel.name + " [" + channel.unit + "]";
}

// The index is read as unsigned, so a stored -1 arrives as 4294967295, fails the upper bound and
// gives -1 here. The bound itself counts as a valid car.
int playerCar(std::span<const std::uint8_t> image) noexcept {
    const std::uint32_t index = bridge::loadAt<std::uint32_t>(image.data(), kPlayerIndex);
    return index <= bridge::kMaxCarIndex ? static_cast<int>(index) : -1;
}

// The first image only primes the state; each later one moves the path by the velocity stored from
// the sample before, then stores its own. With 20 m/s stored at 1.00 s, an image at 1.01 s adds
// 0.2 m. The same image seen twice has the same time and adds nothing, so polling faster than the
// samples arrive does no harm.
void TrackIntegrator::update(std::span<const std::uint8_t> image) noexcept {
    const double time = bridge::loadAt<double>(image.data(), kKind0 + bridge::kind0::kSampleTime);
    const std::uint8_t* velocity = image.data() + kKind1 + bridge::kind1::kVelocity;
    const float vx = bridge::loadAt<float>(velocity, 0), vy = bridge::loadAt<float>(velocity, 4), vz = bridge::loadAt<float>(velocity, 8);
    if (primed_ && time != time_) {
        // The velocity of a sample holds until the next one. A step back in time, or one longer
        // than the bridge takes an acceleration over, is a gap in the samples, not motion.
        const double step = time - time_;
        // Tests the stored velocity, the one about to be used. One component that is not finite
        // drops the step on all three axes, because a single NaN added to a sum would stay there
        // until reset. A NaN time fails the comparisons and is skipped too.
        if (step > 0 && step <= 0.125 && std::isfinite(vx_) && std::isfinite(vy_) && std::isfinite(vz_)) {
            x_ += vx_ * step;
            y_ += vy_ * step;
            z_ += vz_ * step;
        }
    }
    // Runs after a rejected step as well, so the path resumes from the new sample instead of
    // measuring from before the gap. If only the velocity changed, it replaces the stored one
    // without moving the path, and the next step uses it.
    if (!primed_ || time != time_ || vx != vx_ || vy != vy_ || vz != vz_) {
        primed_ = true;
        time_ = time;
        vx_ = vx;
        vy_ = vy;
        vz_ = vz;
    }
}

// Picks the raw number by source, then scales it: a speed of 50 m/s with a scale of 3.6 gives 180
// km/h. A NaN in the block passes through as NaN, which appendNumber leaves as an empty field.
double channelValue(const ChannelDef& def, std::span<const std::uint8_t> image, const TrackIntegrator& track) noexcept {
    double raw = 0;
    switch (def.source) {
    case SourceKind::Block: raw = load(def.type, image.data() + def.offset); break;
    case SourceKind::PlayerCar: {
        const int car = playerCar(image);
        // The same result as a raw value of 0, without indexing the car array by -1.
        if (car < 0) return def.bias;
        // Start of the car array, plus the whole entries before the player's, plus the field
        // inside the entry: car 3 skips three entries.
        raw = load(def.type, image.data() + offsetof(BridgeBlock, cars) + sizeof(CarEntry) * static_cast<std::size_t>(car) + def.offset);
        break;
    }
    // The path sources do not look at the image; they give the track as its last update left it.
    case SourceKind::TrackX: raw = track.x(); break;
    case SourceKind::TrackY: raw = track.y(); break;
    case SourceKind::TrackZ: raw = track.z(); break;
    }
    return raw * def.scale + def.bias;
}

}  // namespace exporter
