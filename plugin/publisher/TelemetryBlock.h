#pragma once
// The 1012-byte record of "Local\HVMOVENNATelemetry". Every field is 32 bits at a multiple of 4,
// so the natural layout has no padding; the private image is an aligned object and reaches the
// section only as one whole-record copy. Word fields carry the host's bits unchanged.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace plugin {

struct WheelSlot {
    std::int32_t slotNumber;                 // +0: 0 to 3, written with the slot
    std::array<std::uint32_t, 5> hubWordsA;  // +4 to +20: WheelHubRecordA +1340 to +1356
    std::uint32_t hubWordB336;               // +24
    std::uint32_t hubWordB356;               // +28
    std::uint32_t hubWordB436;               // +32
    float planarLength;                      // +36: length of WheelHubRecordB (+428, +432)
    std::array<std::uint8_t, 100> reserved;  // +40 to +139, kept zero
};

static_assert(offsetof(WheelSlot, slotNumber) == 0);
static_assert(offsetof(WheelSlot, hubWordsA) == 4);
static_assert(offsetof(WheelSlot, hubWordB336) == 24);
static_assert(offsetof(WheelSlot, hubWordB356) == 28);
static_assert(offsetof(WheelSlot, hubWordB436) == 32);
static_assert(offsetof(WheelSlot, planarLength) == 36);
static_assert(offsetof(WheelSlot, reserved) == 40);
static_assert(sizeof(WheelSlot) == 140);

struct TelemetryBlock {
    std::uint32_t updateCount;                     // 0: +1 per publish, wraps at 2^32
    std::int32_t vehicleActive;                    // 4
    std::uint32_t controllerWord88;                // 8
    std::uint32_t controllerWord96;                // 12
    std::array<std::uint32_t, 3> bodyValueWords;   // 16, 20, 24: BodyValues +16, +20, +24
    std::uint32_t controllerWord92;                // 28
    float bodyVectorLength;                        // 32: length of BodyState (+24, +28, +32)
    std::uint32_t engineWord4;                     // 36
    std::uint32_t engineWord12;                    // 40
    std::uint32_t commonWord4;                     // 44: only while variantFlag is 0
    std::uint32_t controllerWord84;                // 48
    std::uint32_t transmissionWord4;               // 52
    std::uint32_t setupWord48;                     // 56: only while variantFlag is 0
    std::uint32_t setupSourceWord;                 // 60: VehicleSetup +4604, or +5156 in the variant
    float angle12Degrees;                          // 64: wrapped degrees, negated
    float angle20Degrees;                          // 68: wrapped degrees, negated
    float angle16Degrees;                          // 72: wrapped degrees
    float bodyValue48;                             // 76: negated
    float bodyValue60;                             // 80: negated
    float bodyValue64;                             // 84: negated
    std::uint32_t bodyWord68;                      // 88
    std::int32_t engineState2;                     // 92
    std::int32_t engineState1;                     // 96
    std::int32_t engineState0;                     // 100
    std::int32_t variantFlag;                      // 104: VehicleSetup +4588 == 2
    std::array<std::int32_t, 3> dashBFlags0;       // 108, 112, 116
    std::uint32_t dashBWord4;                      // 120
    std::array<std::int32_t, 2> dashBFlags8;       // 124, 128
    std::uint32_t dashBWord12;                     // 132
    std::array<std::int32_t, 4> dashBFlags16;      // 136 to 148
    std::uint32_t dashBWord20;                     // 152
    std::array<std::int32_t, 5> dashCFlags1;       // 156 to 172
    std::array<std::uint32_t, 4> dashCWords8;      // 176 to 188
    std::array<std::uint32_t, 4> engineWords28;    // 192 to 204
    std::array<std::uint32_t, 4> engineWords52;    // 208 to 220
    std::array<std::uint32_t, 13> dashAWords0;     // 224 to 272
    std::array<std::int32_t, 3> dashAFlags52;      // 276, 280, 284
    std::array<std::uint32_t, 4> dashAWords56;     // 288 to 300
    std::array<std::int32_t, 6> dashAFlags72;      // 304 to 324
    std::uint32_t dashAWord80;                     // 328
    std::uint32_t dashAWord84;                     // 332
    std::array<std::uint8_t, 116> reserved336;     // 336 to 451, kept zero
    std::array<WheelSlot, 4> wheels;               // 452, 592, 732, 872
};

inline constexpr std::size_t kTelemetryBlockSize = 1012;

// The block's name, in the narrow spelling of the tools and texts and the wide one of the Windows
// calls, both from one literal; its mirror file (in HV_SHM_DIR) is the name without "Local\".
#define HV_TELEMETRY_BLOCK_NAME "Local\\HVMOVENNATelemetry"
inline constexpr char kTelemetryBlockName[] = HV_TELEMETRY_BLOCK_NAME;
inline constexpr wchar_t kTelemetryBlockNameWide[] = L"" HV_TELEMETRY_BLOCK_NAME;
#undef HV_TELEMETRY_BLOCK_NAME
inline constexpr std::string_view kTelemetryMirrorFileName =
    std::string_view{kTelemetryBlockName}.substr(sizeof "Local\\" - 1);

static_assert(offsetof(TelemetryBlock, updateCount) == 0);
static_assert(offsetof(TelemetryBlock, vehicleActive) == 4);
static_assert(offsetof(TelemetryBlock, controllerWord88) == 8);
static_assert(offsetof(TelemetryBlock, controllerWord96) == 12);
static_assert(offsetof(TelemetryBlock, bodyValueWords) == 16);
static_assert(offsetof(TelemetryBlock, controllerWord92) == 28);
static_assert(offsetof(TelemetryBlock, bodyVectorLength) == 32);
static_assert(offsetof(TelemetryBlock, engineWord4) == 36);
static_assert(offsetof(TelemetryBlock, engineWord12) == 40);
static_assert(offsetof(TelemetryBlock, commonWord4) == 44);
static_assert(offsetof(TelemetryBlock, controllerWord84) == 48);
static_assert(offsetof(TelemetryBlock, transmissionWord4) == 52);
static_assert(offsetof(TelemetryBlock, setupWord48) == 56);
static_assert(offsetof(TelemetryBlock, setupSourceWord) == 60);
static_assert(offsetof(TelemetryBlock, angle12Degrees) == 64);
static_assert(offsetof(TelemetryBlock, angle20Degrees) == 68);
static_assert(offsetof(TelemetryBlock, angle16Degrees) == 72);
static_assert(offsetof(TelemetryBlock, bodyValue48) == 76);
static_assert(offsetof(TelemetryBlock, bodyValue60) == 80);
static_assert(offsetof(TelemetryBlock, bodyValue64) == 84);
static_assert(offsetof(TelemetryBlock, bodyWord68) == 88);
static_assert(offsetof(TelemetryBlock, engineState2) == 92);
static_assert(offsetof(TelemetryBlock, engineState1) == 96);
static_assert(offsetof(TelemetryBlock, engineState0) == 100);
static_assert(offsetof(TelemetryBlock, variantFlag) == 104);
static_assert(offsetof(TelemetryBlock, dashBFlags0) == 108);
static_assert(offsetof(TelemetryBlock, dashBWord4) == 120);
static_assert(offsetof(TelemetryBlock, dashBFlags8) == 124);
static_assert(offsetof(TelemetryBlock, dashBWord12) == 132);
static_assert(offsetof(TelemetryBlock, dashBFlags16) == 136);
static_assert(offsetof(TelemetryBlock, dashBWord20) == 152);
static_assert(offsetof(TelemetryBlock, dashCFlags1) == 156);
static_assert(offsetof(TelemetryBlock, dashCWords8) == 176);
static_assert(offsetof(TelemetryBlock, engineWords28) == 192);
static_assert(offsetof(TelemetryBlock, engineWords52) == 208);
static_assert(offsetof(TelemetryBlock, dashAWords0) == 224);
static_assert(offsetof(TelemetryBlock, dashAFlags52) == 276);
static_assert(offsetof(TelemetryBlock, dashAWords56) == 288);
static_assert(offsetof(TelemetryBlock, dashAFlags72) == 304);
static_assert(offsetof(TelemetryBlock, dashAWord80) == 328);
static_assert(offsetof(TelemetryBlock, dashAWord84) == 332);
static_assert(offsetof(TelemetryBlock, reserved336) == 336);
static_assert(offsetof(TelemetryBlock, wheels) == 452);
static_assert(sizeof(TelemetryBlock) == kTelemetryBlockSize);
static_assert(std::is_trivially_copyable_v<TelemetryBlock> && std::is_standard_layout_v<TelemetryBlock>);

// Byte offset of wheel slot i in the block.
constexpr std::size_t WheelSlotOffset(std::size_t slot) noexcept {
    return offsetof(TelemetryBlock, wheels) + slot * sizeof(WheelSlot);
}
static_assert(WheelSlotOffset(1) == 592 && WheelSlotOffset(2) == 732 && WheelSlotOffset(3) == 872);

}  // namespace plugin
