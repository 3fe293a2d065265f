#pragma once
// "Local\HVKestro" decoded field by field, with the field names of the block's layout.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/core/BridgeBlock.h"
#include "tools/inspector/core/Render.h"

namespace inspector {

struct Vec3 {
    float x = 0, y = 0, z = 0;
};

// A car counts as present once anything was stored for it: a driver entry, a kind-65 entry or a lap.
struct KestroCar {
    std::size_t index = 0;
    std::uint8_t driverPresent = 0;
    std::uint8_t carDataPresent = 0;
    std::string name;  // raw bytes of driverEntry's name
    std::uint32_t lapCount = 0;
    double lastLapTime = 0;
    double bestLapTime = 0;
};

struct KestroFields {
    std::uint8_t createdFlag = 0;
    std::uint32_t updateCount = 0;
    std::uint8_t gamePaused = 0;
    std::uint8_t driverInCar = 0;
    std::uint32_t playerIndex = 0;

    std::uint32_t sampleId = 0;
    double sampleTime = 0;

    Vec3 velocity;
    float yaw = 0, pitch = 0, roll = 0;

    std::uint8_t atTrack = 0;
    std::string track, sessions, options;  // raw bytes

    std::int32_t sessionNum = 0, sessionCookie = 0, sessionState = 0;

    std::vector<KestroCar> cars;  // present cars only, by index

    Vec3 localAccelG;
    float speed = 0;
    double sampleAge = 0;
    float sampledValue = 0;
    Vec3 sampledVector;
    float sampledVectorLength = 0;
    Vec3 sampledRate;
    float sampledYaw = 0, sampledRoll = 0, sampledPitch = 0;
    Vec3 sampledRateLocal;
};

[[nodiscard]] KestroFields decodeKestro(const bridge::BridgeBlock& block);
// Every field, car by car.
[[nodiscard]] std::string kestroText(const KestroFields& fields);
// What a live view needs on one screen of 24 rows: the header, the player's car, the fields that move.
[[nodiscard]] std::string kestroCompactText(const KestroFields& fields);
// One object; the members are named in kestroText's terms, the layout's groups by what they hold.
[[nodiscard]] Json kestroJson(const KestroFields& fields);

}  // namespace inspector
