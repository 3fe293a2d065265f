#pragma once
// "Local\HVKestro": the record the dashboard reads. Packed, little-endian, 11561 bytes; every
// offset below is part of the contract with the dashboard and is checked at compile time.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bridge/core/Packed.h"

namespace bridge {

inline constexpr std::size_t kBridgeBlockSize = 11561;
inline constexpr std::size_t kCarCount = 48;
inline constexpr std::uint32_t kMaxCarIndex = 47;
// The block's name, in the narrow spelling of the tools and texts and the wide one of the Windows
// calls, both from one literal; its mirror file (in HV_SHM_DIR) is the name without "Local\".
#define HV_BRIDGE_BLOCK_NAME "Local\\HVKestro"
inline constexpr char kBridgeBlockName[] = HV_BRIDGE_BLOCK_NAME;
inline constexpr wchar_t kBridgeBlockNameWide[] = L"" HV_BRIDGE_BLOCK_NAME;
#undef HV_BRIDGE_BLOCK_NAME
inline constexpr std::string_view kBridgeMirrorFileName = std::string_view{kBridgeBlockName}.substr(sizeof "Local\\" - 1);

struct CarEntry {
    std::uint8_t driverPresent;  // 1 once a driver entry (event 133) was stored
    Bytes<112> driverEntry;      // payload of event 133
    std::uint8_t carDataPresent; // 1 once a kind-65 entry was stored
    Bytes<44> carData;           // this car's entry of data kind 65
    std::uint8_t kind134Flag;    // 1 once an event 134 named this car
    Bytes<20> lapRecord;         // payload of the latest event 136
    PackedU32 lapCount;
    PackedF64 lastLapTime;
    PackedF64 bestLapTime;
};

struct BridgeBlock {
    std::uint8_t createdFlag;
    PackedU32 updateCount;
    std::uint8_t gamePaused;
    Bytes<20> kind0Data;
    Bytes<25> kind64Data;
    Bytes<76> kind1Data;
    Bytes<64> kind2Data;
    Bytes<64> kind3Data;
    Bytes<12> kind4Data;
    Bytes<20> kind5Data;
    std::uint8_t driverInCar;
    Bytes<165> weekendInfo;
    Bytes<196> carSetup;
    Bytes<40> pitStop;
    Bytes<32> sessionInfo;
    Bytes<1204> kind137Data;
    CarEntry cars[kCarCount];
    PackedU32 playerIndex;
    PackedVec3 localAccelG;
    PackedF32 speed;
    PackedF64 sampleAge;
    PackedF32 sampledValue;
    PackedVec3 sampledVector;
    PackedF32 sampledVectorLength;
    PackedVec3 sampledRate;
    PackedF32 sampledYaw;
    PackedF32 sampledRoll;
    PackedF32 sampledPitch;
    PackedVec3 sampledRateLocal;
};

static_assert(alignof(CarEntry) == 1 && alignof(BridgeBlock) == 1);
static_assert(sizeof(CarEntry) == 199);
static_assert(offsetof(CarEntry, driverPresent) == 0);
static_assert(offsetof(CarEntry, driverEntry) == 1);
static_assert(offsetof(CarEntry, carDataPresent) == 113);
static_assert(offsetof(CarEntry, carData) == 114);
static_assert(offsetof(CarEntry, kind134Flag) == 158);
static_assert(offsetof(CarEntry, lapRecord) == 159);
static_assert(offsetof(CarEntry, lapCount) == 179);
static_assert(offsetof(CarEntry, lastLapTime) == 183);
static_assert(offsetof(CarEntry, bestLapTime) == 191);

static_assert(sizeof(BridgeBlock) == kBridgeBlockSize);
static_assert(offsetof(BridgeBlock, createdFlag) == 0);
static_assert(offsetof(BridgeBlock, updateCount) == 1);
static_assert(offsetof(BridgeBlock, gamePaused) == 5);
static_assert(offsetof(BridgeBlock, kind0Data) == 6);
static_assert(offsetof(BridgeBlock, kind64Data) == 26);
static_assert(offsetof(BridgeBlock, kind1Data) == 51);
static_assert(offsetof(BridgeBlock, kind2Data) == 127);
static_assert(offsetof(BridgeBlock, kind3Data) == 191);
static_assert(offsetof(BridgeBlock, kind4Data) == 255);
static_assert(offsetof(BridgeBlock, kind5Data) == 267);
static_assert(offsetof(BridgeBlock, driverInCar) == 287);
static_assert(offsetof(BridgeBlock, weekendInfo) == 288);
static_assert(offsetof(BridgeBlock, carSetup) == 453);
static_assert(offsetof(BridgeBlock, pitStop) == 649);
static_assert(offsetof(BridgeBlock, sessionInfo) == 689);
static_assert(offsetof(BridgeBlock, kind137Data) == 721);
static_assert(offsetof(BridgeBlock, cars) == 1925);
static_assert(offsetof(BridgeBlock, cars) + sizeof(CarEntry) * kCarCount == 11477);
static_assert(offsetof(BridgeBlock, playerIndex) == 11477);
static_assert(offsetof(BridgeBlock, localAccelG) == 11481);
static_assert(offsetof(BridgeBlock, speed) == 11493);
static_assert(offsetof(BridgeBlock, sampleAge) == 11497);
static_assert(offsetof(BridgeBlock, sampledValue) == 11505);
static_assert(offsetof(BridgeBlock, sampledVector) == 11509);
static_assert(offsetof(BridgeBlock, sampledVectorLength) == 11521);
static_assert(offsetof(BridgeBlock, sampledRate) == 11525);
static_assert(offsetof(BridgeBlock, sampledYaw) == 11537);
static_assert(offsetof(BridgeBlock, sampledRoll) == 11541);
static_assert(offsetof(BridgeBlock, sampledPitch) == 11545);
static_assert(offsetof(BridgeBlock, sampledRateLocal) == 11549);
static_assert(offsetof(BridgeBlock, sampledRateLocal) + sizeof(PackedVec3) == kBridgeBlockSize);

// Payload layouts the bridge reads (offsets within the payload).
namespace kind0 {
inline constexpr std::size_t kSampleId = 0;   // u32
inline constexpr std::size_t kSampleTime = 12; // f64, seconds
}  // namespace kind0
namespace kind1 {
inline constexpr std::size_t kVelocity = 16; // 3 x f32, world axes, z up, m/s
inline constexpr std::size_t kYaw = 28;      // f32, radians
inline constexpr std::size_t kPitch = 32;
inline constexpr std::size_t kRoll = 36;
}  // namespace kind1
namespace kind65 {
inline constexpr std::size_t kEntrySize = 44;
inline constexpr std::size_t kCarIdx = 0; // u32
}  // namespace kind65
namespace weekend {
inline constexpr std::size_t kAtTrack = 0;
inline constexpr std::size_t kTrack = 1, kTrackSize = 68;
inline constexpr std::size_t kSessions = 69, kSessionsSize = 64;
inline constexpr std::size_t kOptions = 133, kOptionsSize = 32;
static_assert(kOptions + kOptionsSize == 165);
}  // namespace weekend
namespace session {
inline constexpr std::size_t kNum = 0;    // i32
inline constexpr std::size_t kCookie = 4; // i32
inline constexpr std::size_t kState = 12; // i32
}  // namespace session
namespace driver {
inline constexpr std::size_t kCarIdx = 4; // u32
inline constexpr std::size_t kName = 16, kNameSize = 96;
static_assert(kName + kNameSize == 112);
}  // namespace driver
namespace lap {
inline constexpr std::size_t kCarIdx = 0; // u32
inline constexpr std::size_t kLap = 4;    // u32, 0 to 511
inline constexpr std::size_t kFlags = 8;  // bit 0: no lap time
inline constexpr std::size_t kTime = 12;  // f64
inline constexpr std::uint32_t kMaxLap = 511;
}  // namespace lap

}  // namespace bridge
