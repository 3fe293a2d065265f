#pragma once
// The host's data records as the plug-in reads them. Each record is a struct of byte arrays, so it
// has alignment 1 and no padding, and every named field sits at the offset the host puts it at.
// Only the fields the plug-in reads are named; the rest are gaps. A host fills a record through
// the same fields (store), the plug-in reads them (load); both go through memcpy.
// The structs are exactly the minimum size the plug-in reads; a host's record may be larger.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace movn {

static_assert(std::endian::native == std::endian::little, "host records are little-endian");

// One little-endian value at any byte offset.
template <class T>
struct Field {
    static_assert(std::is_trivially_copyable_v<T>);
    std::array<unsigned char, sizeof(T)> bytes;

    [[nodiscard]] T load() const noexcept {
        T value;
        std::memcpy(&value, bytes.data(), sizeof(T));
        return value;
    }
    void store(T value) noexcept { std::memcpy(bytes.data(), &value, sizeof(T)); }
};

// 32 bits that the plug-in copies without interpreting them.
using Word = Field<std::uint32_t>;
// Signed integer that the plug-in compares with constants.
using Int32 = Field<std::int32_t>;
// Single-precision value that the plug-in computes with.
using Float = Field<float>;

// One host byte; 0 is false, anything else true.
struct BoolByte {
    unsigned char value;
    [[nodiscard]] bool isSet() const noexcept { return value != 0; }
    void store(unsigned char raw) noexcept { value = raw; }
};

template <std::size_t N>
using Gap = std::array<unsigned char, N>;

static_assert(sizeof(Word) == 4 && alignof(Word) == 1);
static_assert(sizeof(Float) == 4 && alignof(Float) == 1);
static_assert(sizeof(BoolByte) == 1 && alignof(BoolByte) == 1);

// OnSpawn parameter 1.
struct VehicleSetup {
    Gap<48> gap0;
    Word word48;
    Gap<4536> gap52;
    Int32 variant4588;  // 2 selects the variant sources
    Gap<12> gap4592;
    Word word4604;
    Gap<548> gap4608;
    Word word5156;
};
static_assert(offsetof(VehicleSetup, word48) == 48);
static_assert(offsetof(VehicleSetup, variant4588) == 4588);
static_assert(offsetof(VehicleSetup, word4604) == 4604);
static_assert(offsetof(VehicleSetup, word5156) == 5156);
static_assert(sizeof(VehicleSetup) == 5160);

// OnTelemetry parameter 4.
struct TelemetryCommon {
    Gap<4> gap0;
    Word word4;
};
static_assert(offsetof(TelemetryCommon, word4) == 4);
static_assert(sizeof(TelemetryCommon) == 8);

// OnTelemetry parameters 5 and 12.
struct BodyValues {
    Gap<16> gap0;
    Word word16;
    Word word20;
    Word word24;
};
static_assert(offsetof(BodyValues, word16) == 16);
static_assert(offsetof(BodyValues, word20) == 20);
static_assert(offsetof(BodyValues, word24) == 24);
static_assert(sizeof(BodyValues) == 28);

// OnTelemetry parameters 7 and 14. Angles in radians.
struct BodyState {
    Gap<12> gap0;
    Float angle12;
    Float angle16;
    Float angle20;
    Float vectorX24;
    Float vectorY28;
    Float vectorZ32;
    Gap<12> gap36;
    Float value48;
    Gap<8> gap52;
    Float value60;
    Float value64;
    Word word68;
};
static_assert(offsetof(BodyState, angle12) == 12);
static_assert(offsetof(BodyState, angle16) == 16);
static_assert(offsetof(BodyState, angle20) == 20);
static_assert(offsetof(BodyState, vectorX24) == 24);
static_assert(offsetof(BodyState, vectorY28) == 28);
static_assert(offsetof(BodyState, vectorZ32) == 32);
static_assert(offsetof(BodyState, value48) == 48);
static_assert(offsetof(BodyState, value60) == 60);
static_assert(offsetof(BodyState, value64) == 64);
static_assert(offsetof(BodyState, word68) == 68);
static_assert(sizeof(BodyState) == 72);

// OnMotorEngine parameter 6.
struct MotorEngineState {
    Int32 state0;  // 0, 1 or 2 select one of three flags
    Word word4;
    Gap<4> gap8;
    Word word12;
    Gap<12> gap16;
    std::array<Word, 4> words28;  // +28, +32, +36, +40
    Gap<8> gap44;
    std::array<Word, 4> words52;  // +52, +56, +60, +64
};
static_assert(offsetof(MotorEngineState, state0) == 0);
static_assert(offsetof(MotorEngineState, word4) == 4);
static_assert(offsetof(MotorEngineState, word12) == 12);
static_assert(offsetof(MotorEngineState, words28) == 28);
static_assert(offsetof(MotorEngineState, words52) == 52);
static_assert(sizeof(MotorEngineState) == 68);

// OnTransmission parameter 8.
struct TransmissionState {
    Gap<4> gap0;
    Word word4;
};
static_assert(offsetof(TransmissionState, word4) == 4);
static_assert(sizeof(TransmissionState) == 8);

// OnVehicleController parameter 3.
struct VehicleControllerState {
    Gap<84> gap0;
    Word word84;
    Word word88;
    Word word92;
    Word word96;
};
static_assert(offsetof(VehicleControllerState, word84) == 84);
static_assert(offsetof(VehicleControllerState, word88) == 88);
static_assert(offsetof(VehicleControllerState, word92) == 92);
static_assert(offsetof(VehicleControllerState, word96) == 96);
static_assert(sizeof(VehicleControllerState) == 100);

// OnDashboard parameter 7.
struct DashboardRecordA {
    std::array<Word, 13> words0;  // +0 to +48
    std::array<BoolByte, 3> flags52;  // +52, +53, +54
    Gap<1> gap55;
    std::array<Word, 4> words56;  // +56 to +68
    std::array<BoolByte, 6> flags72;  // +72 to +77
    Gap<2> gap78;
    Word word80;
    Word word84;
};
static_assert(offsetof(DashboardRecordA, words0) == 0);
static_assert(offsetof(DashboardRecordA, flags52) == 52);
static_assert(offsetof(DashboardRecordA, words56) == 56);
static_assert(offsetof(DashboardRecordA, flags72) == 72);
static_assert(offsetof(DashboardRecordA, word80) == 80);
static_assert(offsetof(DashboardRecordA, word84) == 84);
static_assert(sizeof(DashboardRecordA) == 88);

// OnDashboard parameter 13.
struct DashboardRecordB {
    std::array<BoolByte, 3> flags0;  // +0, +1, +2
    Gap<1> gap3;
    Word word4;
    std::array<BoolByte, 2> flags8;  // +8, +9
    Gap<2> gap10;
    Word word12;
    std::array<BoolByte, 4> flags16;  // +16 to +19
    Word word20;
};
static_assert(offsetof(DashboardRecordB, flags0) == 0);
static_assert(offsetof(DashboardRecordB, word4) == 4);
static_assert(offsetof(DashboardRecordB, flags8) == 8);
static_assert(offsetof(DashboardRecordB, word12) == 12);
static_assert(offsetof(DashboardRecordB, flags16) == 16);
static_assert(offsetof(DashboardRecordB, word20) == 20);
static_assert(sizeof(DashboardRecordB) == 24);

// OnDashboard parameter 15. Byte +0 is not read.
struct DashboardRecordC {
    Gap<1> gap0;
    std::array<BoolByte, 5> flags1;  // +1 to +5
    Gap<2> gap6;
    std::array<Word, 4> words8;  // +8 to +20
};
static_assert(offsetof(DashboardRecordC, flags1) == 1);
static_assert(offsetof(DashboardRecordC, words8) == 8);
static_assert(sizeof(DashboardRecordC) == 24);

// OnWheelHub parameter 11: which of the four wheels the call is about.
struct WheelHubPlacement {
    Gap<20> gap0;
    Int32 axle20;  // 0 or 1, counts twice in the slot number
    Gap<4> gap24;
    Int32 side28;  // 0 or 1
};
static_assert(offsetof(WheelHubPlacement, axle20) == 20);
static_assert(offsetof(WheelHubPlacement, side28) == 28);
static_assert(sizeof(WheelHubPlacement) == 32);

// OnWheelHub parameter 9.
struct WheelHubRecordA {
    Gap<1340> gap0;
    std::array<Word, 5> words1340;  // +1340 to +1356
};
static_assert(offsetof(WheelHubRecordA, words1340) == 1340);
static_assert(sizeof(WheelHubRecordA) == 1360);

// OnWheelHub parameter 10.
struct WheelHubRecordB {
    Gap<336> gap0;
    Word word336;
    Gap<16> gap340;
    Word word356;
    Gap<68> gap360;
    Float planarA428;
    Float planarB432;
    Word word436;
};
static_assert(offsetof(WheelHubRecordB, word336) == 336);
static_assert(offsetof(WheelHubRecordB, word356) == 356);
static_assert(offsetof(WheelHubRecordB, planarA428) == 428);
static_assert(offsetof(WheelHubRecordB, planarB432) == 432);
static_assert(offsetof(WheelHubRecordB, word436) == 436);
static_assert(sizeof(WheelHubRecordB) == 440);

// Every record can be created zeroed by value-initialisation and copied as bytes.
static_assert(std::is_trivially_copyable_v<VehicleSetup> && std::is_standard_layout_v<VehicleSetup>);
static_assert(std::is_trivially_copyable_v<BodyState> && std::is_standard_layout_v<BodyState>);
static_assert(std::is_trivially_copyable_v<WheelHubRecordB> && std::is_standard_layout_v<WheelHubRecordB>);

}  // namespace movn
