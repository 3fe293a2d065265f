#pragma once
// One spawned vehicle setup's block: the private image, the section and its view. Callbacks
// write the image; only construction and publish copy it into the section.

#include "plugin/publisher/TelemetryBlock.h"
#include "plugin/publisher/TelemetryImage.h"
#include "plugin/publisher/TelemetrySection.h"
#include "plugin/sdk/movn/Records.h"

namespace plugin {

class TelemetryMapping {
public:
    // Logs "[HVIntegration] Initialised." even when the section could not be made (after the
    // line that says why).
    explicit TelemetryMapping(const movn::VehicleSetup& setup);
    // One last publish with vehicleActive 0, then the view is unmapped and the handle closed.
    ~TelemetryMapping();

    TelemetryMapping(const TelemetryMapping&) = delete;
    TelemetryMapping& operator=(const TelemetryMapping&) = delete;

    void publish() noexcept {
        image::publish(image_, view_);
        KeepTelemetryMirror(section_, &image_);
    }
    void publishInactive() noexcept {
        image::markInactive(image_);
        publish();
    }

    void applyBodyState(const movn::BodyState& state) noexcept { image::applyBodyState(image_, state); }
    void applyBodyValues(const movn::BodyValues& values) noexcept { image::applyBodyValues(image_, values); }
    void applyTelemetryCommon(const movn::TelemetryCommon& common) noexcept {
        image::applyTelemetryCommon(image_, common);
    }
    void applyMotorEngine(const movn::MotorEngineState& engine) noexcept { image::applyMotorEngine(image_, engine); }
    void applyTransmission(const movn::TransmissionState& transmission) noexcept {
        image::applyTransmission(image_, transmission);
    }
    void applyVehicleController(const movn::VehicleControllerState& controller) noexcept {
        image::applyVehicleController(image_, controller);
    }
    void applyDashboardA(const movn::DashboardRecordA& record) noexcept { image::applyDashboardA(image_, record); }
    void applyDashboardB(const movn::DashboardRecordB& record) noexcept { image::applyDashboardB(image_, record); }
    void applyDashboardC(const movn::DashboardRecordC& record) noexcept { image::applyDashboardC(image_, record); }
    void applyWheelHub(const movn::WheelHubPlacement& placement, const movn::WheelHubRecordA& recordA,
                       const movn::WheelHubRecordB& recordB) noexcept {
        image::applyWheelHub(image_, placement, recordA, recordB);
    }
    void applyTelemetry(std::int32_t bodySelector, const movn::TelemetryCommon& common,
                        const movn::BodyValues* firstValues, const movn::BodyState* firstState,
                        const movn::BodyValues* secondValues, const movn::BodyState* secondState) noexcept {
        image::applyTelemetry(image_, bodySelector, common, firstValues, firstState, secondValues, secondState);
    }

private:
    TelemetryBlock image_;
    TelemetrySection section_;
    void* view_ = nullptr;  // section_'s view while it has one
};

}  // namespace plugin
