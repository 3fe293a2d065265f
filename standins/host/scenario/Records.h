#pragma once
// The host's side of the records it hands to the plug-in: one zero-initialised byte buffer per
// record, sized to the end of the last field the plug-in reads, written field by field at byte
// offsets. Kept as plain bytes so a wrong offset in anyone's struct declaration shows up.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace host {

enum class RecordId : std::uint8_t {
    Call,            // per-call arguments: skip word at +0, bodySelector at +4; zeroed for every call
    Setup,           // VehicleSetup (OnSpawn)
    Common,          // TelemetryCommon (OnTelemetry 4)
    Values,          // BodyValues, first pair (OnTelemetry 5)
    State,           // BodyState, first pair (OnTelemetry 7)
    Values2,         // BodyValues, second pair (OnTelemetry 12)
    State2,          // BodyState, second pair (OnTelemetry 14)
    Engine,          // MotorEngineState (OnMotorEngine 6)
    Transmission,    // TransmissionState (OnTransmission 8)
    Controller,      // VehicleControllerState (OnVehicleController 3)
    DashboardA,      // OnDashboard 7
    DashboardB,      // OnDashboard 13
    DashboardC,      // OnDashboard 15
    WheelPlacement,  // OnWheelHub 11
    WheelA,          // WheelHubRecordA (OnWheelHub 9)
    WheelB,          // WheelHubRecordB (OnWheelHub 10)
};
inline constexpr std::size_t kRecordCount = 16;

struct RecordInfo {
    RecordId id;
    std::string_view name;  // name used in the scenario text and in messages
    std::size_t size;       // bytes the host provides
};

[[nodiscard]] const RecordInfo& recordInfo(RecordId id) noexcept;

inline constexpr std::uint32_t kCallSkipOffset = 0;
inline constexpr std::uint32_t kCallSelectorOffset = 4;

// All records of one host session. Buffers are 16-byte aligned like the host's own structs.
class RecordSet {
public:
    RecordSet();

    [[nodiscard]] unsigned char* data(RecordId id) noexcept;
    [[nodiscard]] const unsigned char* data(RecordId id) const noexcept;
    [[nodiscard]] std::size_t size(RecordId id) const noexcept { return recordInfo(id).size; }

    void clear(RecordId id) noexcept;
    // Offsets are checked by the parser; these only copy.
    void storeWord(RecordId id, std::uint32_t offset, std::uint32_t bits) noexcept;
    void storeByte(RecordId id, std::uint32_t offset, std::uint8_t value) noexcept;
    [[nodiscard]] std::uint32_t loadWord(RecordId id, std::uint32_t offset) const noexcept;

private:
    struct alignas(16) Chunk {
        unsigned char bytes[16];
    };
    std::array<std::vector<Chunk>, kRecordCount> storage_;
};

}  // namespace host
