#pragma once
// The host's side of a data call: the records it hands over, the interfaces it calls, and each
// call with the records at their parameter positions. Shared by the host stand-in and the tests
// that load the DLL in their own process, so both pass the records where the simulator does.

#include <cstdint>

#include "plugin/sdk/movn/Plugin.h"
#include "plugin/sdk/movn/Records.h"

namespace host {

// One of each host record as the SDK declares it, all zero to begin with, and the call's own
// words: skip (parameter 2 of every data call) and the telemetry's body selector.
struct CallRecords {
    movn::VehicleSetup setup{};
    movn::TelemetryCommon common{};
    movn::BodyValues values1{}, values2{};
    movn::BodyState state1{}, state2{};
    movn::MotorEngineState engine{};
    movn::TransmissionState transmission{};
    movn::VehicleControllerState controller{};
    movn::DashboardRecordA dashboardA{};
    movn::DashboardRecordB dashboardB{};
    movn::DashboardRecordC dashboardC{};
    movn::WheelHubPlacement placement{};
    movn::WheelHubRecordA wheelA{};
    movn::WheelHubRecordB wheelB{};
    movn::SkipWord skip = 0;
    std::int32_t selector = 0;
};

// The interfaces besides IPluginV1, as QueryInterface gave them; null while stopped.
struct Interfaces {
    movn::IPluginNotifySpawnV1* spawn = nullptr;
    movn::IPluginTelemetryV1* telemetry = nullptr;
    movn::IPluginMotorEngineV1* engine = nullptr;
    movn::IPluginTransmissionV1* transmission = nullptr;
    movn::IPluginVehicleControllerV1* controller = nullptr;
    movn::IPluginDashboardV1* dashboard = nullptr;
    movn::IPluginWheelHubV1* wheelHub = nullptr;
};

// context is parameter 1, the host's own, which the plug-in never reads. The interface must be there.
inline void callTelemetry(movn::IPluginTelemetryV1& telemetry, const CallRecords& r, const void* context) noexcept {
    telemetry.OnTelemetry(context, &r.skip, nullptr, &r.common, &r.values1, nullptr, &r.state1, nullptr, nullptr, nullptr,
                          r.selector, &r.values2, nullptr, &r.state2);
}

inline void callEngine(movn::IPluginMotorEngineV1& engine, const CallRecords& r, const void* context) noexcept {
    engine.OnMotorEngine(context, &r.skip, nullptr, nullptr, nullptr, &r.engine);
}

inline void callTransmission(movn::IPluginTransmissionV1& transmission, const CallRecords& r, const void* context) noexcept {
    transmission.OnTransmission(context, &r.skip, nullptr, nullptr, nullptr, nullptr, nullptr, &r.transmission);
}

inline void callController(movn::IPluginVehicleControllerV1& controller, const CallRecords& r, const void* context) noexcept {
    controller.OnVehicleController(context, &r.skip, &r.controller);
}

inline void callDashboard(movn::IPluginDashboardV1& dashboard, const CallRecords& r, const void* context) noexcept {
    dashboard.OnDashboard(context, &r.skip, nullptr, nullptr, nullptr, nullptr, &r.dashboardA, nullptr, nullptr, nullptr,
                          nullptr, nullptr, &r.dashboardB, nullptr, &r.dashboardC);
}

inline void callWheelHub(movn::IPluginWheelHubV1& wheelHub, const CallRecords& r, const void* context) noexcept {
    wheelHub.OnWheelHub(context, &r.skip, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &r.wheelA, &r.wheelB,
                        &r.placement);
}

}  // namespace host
