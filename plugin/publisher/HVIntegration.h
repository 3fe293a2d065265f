#pragma once
// The plug-in's working object: implements the host's eight interfaces and keeps at most one
// TelemetryMapping, for the vehicle setup that is currently spawned.

#include <cstdint>
#include <memory>
#include <mutex>

#include "plugin/publisher/TelemetryMapping.h"
#include "plugin/sdk/movn/Plugin.h"

namespace plugin {

class HVIntegration final
    : public movn::PluginV1<movn::IPluginV1, movn::IPluginNotifySpawnV1, movn::IPluginTelemetryV1,
                            movn::IPluginMotorEngineV1, movn::IPluginTransmissionV1,
                            movn::IPluginVehicleControllerV1, movn::IPluginDashboardV1,
                            movn::IPluginWheelHubV1> {
public:
    HVIntegration() = default;
    // Members go in reverse order: the mapping (one inactive publish, no log line), then the mutex.
    ~HVIntegration() = default;

    HVIntegration(const HVIntegration&) = delete;
    HVIntegration& operator=(const HVIntegration&) = delete;

    // IPluginV1: the host reaches the wrapper's Start and Stop, not these.
    void Start() noexcept override;
    void Stop() noexcept override;

    // IPluginNotifySpawnV1. The host never runs these beside another call on the object.
    void OnSpawn(const movn::VehicleSetup* setup) noexcept override;
    void OnDespawn() noexcept override;

    void OnTelemetry(const void* context, const movn::SkipWord* skip, const void* unused3,
                     const movn::TelemetryCommon* common, const movn::BodyValues* bodyValues1,
                     const void* unused6, const movn::BodyState* bodyState1, const void* unused8,
                     const void* unused9, const void* unused10, std::int32_t bodySelector,
                     const movn::BodyValues* bodyValues2, const void* unused13,
                     const movn::BodyState* bodyState2) noexcept override;
    void OnMotorEngine(const void* context, const movn::SkipWord* skip, const void* unused3,
                       const void* unused4, const void* unused5,
                       const movn::MotorEngineState* engine) noexcept override;
    void OnTransmission(const void* context, const movn::SkipWord* skip, const void* unused3,
                        const void* unused4, const void* unused5, const void* unused6, const void* unused7,
                        const movn::TransmissionState* transmission) noexcept override;
    void OnVehicleController(const void* context, const movn::SkipWord* skip,
                             const movn::VehicleControllerState* controller) noexcept override;
    void OnDashboard(const void* context, const movn::SkipWord* skip, const void* unused3,
                     const void* unused4, const void* unused5, const void* unused6,
                     const movn::DashboardRecordA* recordA, const void* unused8, const void* unused9,
                     const void* unused10, const void* unused11, const void* unused12,
                     const movn::DashboardRecordB* recordB, const void* unused14,
                     const movn::DashboardRecordC* recordC) noexcept override;
    void OnWheelHub(const void* context, const movn::SkipWord* skip, const void* unused3,
                    const void* unused4, const void* unused5, const void* unused6, const void* unused7,
                    const void* unused8, const movn::WheelHubRecordA* recordA,
                    const movn::WheelHubRecordB* recordB,
                    const movn::WheelHubPlacement* placement) noexcept override;

    [[nodiscard]] bool HasMapping() const noexcept { return static_cast<bool>(mapping_); }

private:
    // Held by every data callback for its whole body (never while logging), so no callback
    // writes the image while OnTelemetry copies it out.
    std::mutex mutex_;
    std::unique_ptr<TelemetryMapping> mapping_;
};

}  // namespace plugin
