#pragma once
// What the exporter makes of each block: one table of channels per block, each with the name and
// unit analysis software knows it by, its rate, its decimals, and where its value comes from
// (a field of the block, a field of the player's car entry, or the path integrated from the
// player's world velocity).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/export/core/MotecLog.h"
#include "libs/blocks/Blocks.h"

namespace exporter {

using blocks::BlockKind;

enum class FieldType : std::uint8_t { F32, F64, I32, U32, U8 };

// Where a channel's value comes from.
enum class SourceKind : std::uint8_t {
    Block,      // a field at `offset` of the block
    PlayerCar,  // a field at `offset` of the player's car entry (Local\HVKestro); 0 without a player car
    TrackX,     // the integrated path, metres east / north / up of where the session began
    TrackY,
    TrackZ,
};

// Degrees of latitude or longitude per metre on the equator of the reference ellipsoid, where
// the exporter lays the path (a track map needs a position pair, not a place on earth).
inline constexpr double kMetresPerDegree = 111319.490793;

struct ChannelDef {
    exporter::motec::Channel channel;  // name, short name, unit, rate, decimals, integral
    SourceKind source = SourceKind::Block;
    FieldType type = FieldType::F32;
    std::size_t offset = 0;
    double scale = 1;       // value = raw * scale + bias
    double bias = 0;
    bool slow = false;      // a slow channel: at most 10 Hz
    std::string_view from;  // for the docs: what in the block it is
};

// The channel table of a block at a sample rate (the slow channels at min(10, rateHz)).
[[nodiscard]] std::vector<ChannelDef> channelMap(BlockKind kind, std::uint32_t rateHz);

// "Ground Speed [km/h]": the column heading of a channel in a CSV file.
[[nodiscard]] std::string columnName(const motec::Channel& channel);

// The player's car index in a Local\HVKestro image, or -1 when there is no player car.
[[nodiscard]] int playerCar(std::span<const std::uint8_t> kestroImage) noexcept;

// The path of the player's car: the world velocity of the telemetry samples, integrated over the
// game's own time between samples (so a pause, in which the game's clock stands, adds nothing).
// Local\HVMOVENNATelemetry carries the position itself and needs no integration.
class TrackIntegrator {
public:
    void reset() noexcept { *this = TrackIntegrator{}; }
    // After each image of Local\HVKestro, in order.
    void update(std::span<const std::uint8_t> kestroImage) noexcept;
    [[nodiscard]] double x() const noexcept { return x_; }
    [[nodiscard]] double y() const noexcept { return y_; }
    [[nodiscard]] double z() const noexcept { return z_; }

private:
    bool primed_ = false;
    double time_ = 0;
    float vx_ = 0, vy_ = 0, vz_ = 0;
    double x_ = 0, y_ = 0, z_ = 0;
};

// A channel's value in an image (and the path so far).
[[nodiscard]] double channelValue(const ChannelDef& def, std::span<const std::uint8_t> image, const TrackIntegrator& track) noexcept;

}  // namespace exporter
