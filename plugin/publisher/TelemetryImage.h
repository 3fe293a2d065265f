#pragma once
// The conversions and the operations that write host records into the private block image.
// Portable and allocation-free; every float step is single precision (built with
// -ffp-contract=off so no fused multiply-add changes a bit).

#include <cstdint>

#include "plugin/publisher/TelemetryBlock.h"
#include "plugin/sdk/movn/Records.h"

namespace plugin {

// 180/pi in single precision.
inline constexpr float kDegreesPerRadian = 57.29578f;

// Radians to degrees in (-180, 180]; NaN passes through.
[[nodiscard]] float toWrappedDegrees(float radians) noexcept;

// IEEE negation: only the sign bit changes (0 becomes -0, a NaN keeps its payload).
[[nodiscard]] float negated(float value) noexcept;

namespace image {

// Zeroes every byte, marks the vehicle active and takes the setup's fields.
void initialise(TelemetryBlock& block, const movn::VehicleSetup& setup) noexcept;

// Counts one publish and copies the whole image into view (if there is one).
void publish(TelemetryBlock& block, void* view) noexcept;

void markInactive(TelemetryBlock& block) noexcept;

void applyBodyState(TelemetryBlock& block, const movn::BodyState& state) noexcept;
void applyBodyValues(TelemetryBlock& block, const movn::BodyValues& values) noexcept;
void applyTelemetryCommon(TelemetryBlock& block, const movn::TelemetryCommon& common) noexcept;
void applyMotorEngine(TelemetryBlock& block, const movn::MotorEngineState& engine) noexcept;
void applyTransmission(TelemetryBlock& block, const movn::TransmissionState& transmission) noexcept;
void applyVehicleController(TelemetryBlock& block, const movn::VehicleControllerState& controller) noexcept;
void applyDashboardA(TelemetryBlock& block, const movn::DashboardRecordA& record) noexcept;
void applyDashboardB(TelemetryBlock& block, const movn::DashboardRecordB& record) noexcept;
void applyDashboardC(TelemetryBlock& block, const movn::DashboardRecordC& record) noexcept;
// Writes the one slot the placement selects, or nothing for a placement outside 0 and 1.
void applyWheelHub(TelemetryBlock& block, const movn::WheelHubPlacement& placement,
                   const movn::WheelHubRecordA& recordA, const movn::WheelHubRecordB& recordB) noexcept;

// The body of one telemetry call before its publish: the body pair chosen by bodySelector,
// then the common record. Only the chosen pair is dereferenced.
void applyTelemetry(TelemetryBlock& block, std::int32_t bodySelector, const movn::TelemetryCommon& common,
                    const movn::BodyValues* firstValues, const movn::BodyState* firstState,
                    const movn::BodyValues* secondValues, const movn::BodyState* secondState) noexcept;

}  // namespace image
}  // namespace plugin
