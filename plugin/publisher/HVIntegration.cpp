/*
 * Turns host callbacks into writes on the one TelemetryMapping that exists while a vehicle setup
 * is spawned. The six data callbacks share DataCallback and store their records in the mapping's
 * private image under mutex_; of these only OnTelemetry goes on to publish, so what the other five
 * store reaches the section with a later publish. OnSpawn and OnDespawn change mapping_ without
 * the mutex and so rely on the host running them alone, as the header states.
 */
#include "plugin/publisher/HVIntegration.h"

#include "plugin/frame/Logging.h"

namespace plugin {
namespace {

// The frame shared by the six data callbacks: a set skip word drops the call untouched.
template <class Body>
void DataCallback(const movn::SkipWord* skip, Body&& body) noexcept {
    // The word is read before GuardedCall is entered, so skip must point to a readable word on
    // every data call.
    if (*skip != 0) return;
    GuardedCall(body);
}

}  // namespace

void HVIntegration::Start() noexcept {}

void HVIntegration::Stop() noexcept {
    // The mapping stays in place, and vehicleActive stays 0 in it, because only the initialise of
    // a new mapping sets it to 1.
    if (mapping_) mapping_->publishInactive();
}

void HVIntegration::OnSpawn(const movn::VehicleSetup* setup) noexcept {
    GuardedCall([&] {
        WriteLog(kLogLevel, u"[HVIntegration] New vehicle setup spawned");
        // Built in a local first: if the construction throws, mapping_ still holds the previous
        // mapping.
        auto fresh = std::make_unique<TelemetryMapping>(*setup);
        // The new mapping is in place before the old one is destroyed (reset order).
        mapping_ = std::move(fresh);
    });
}

void HVIntegration::OnDespawn() noexcept {
    GuardedCall([&] {
        WriteLog(kLogLevel, u"[HVIntegration] Vehicle setup despawned");
        // A despawn therefore counts two publishes with vehicleActive 0: from updateCount 41, this
        // line shows 42 and the destructor 43.
        if (mapping_) mapping_->publishInactive();
        // Empties the pointer, then the destructor publishes once more and closes the section.
        mapping_.reset();
    });
}

void HVIntegration::OnTelemetry(const void*, const movn::SkipWord* skip, const void*,
                                const movn::TelemetryCommon* common, const movn::BodyValues* bodyValues1,
                                const void*, const movn::BodyState* bodyState1, const void*, const void*,
                                const void*, std::int32_t bodySelector, const movn::BodyValues* bodyValues2,
                                const void*, const movn::BodyState* bodyState2) noexcept {
    DataCallback(skip, [&] {
        const std::lock_guard lock(mutex_);
        // Without a spawned setup the call is dropped before common or the body pointers are read.
        if (!mapping_) return;
        mapping_->applyTelemetry(bodySelector, *common, bodyValues1, bodyState1, bodyValues2, bodyState2);
        // Still under the lock, so the copy can't catch another callback's record half written.
        mapping_->publish();
    });
}

void HVIntegration::OnMotorEngine(const void*, const movn::SkipWord* skip, const void*, const void*,
                                  const void*, const movn::MotorEngineState* engine) noexcept {
    DataCallback(skip, [&] {
        const std::lock_guard lock(mutex_);
        if (mapping_) mapping_->applyMotorEngine(*engine);
    });
}

void HVIntegration::OnTransmission(const void*, const movn::SkipWord* skip, const void*, const void*,
                                   const void*, const void*, const void*,
                                   const movn::TransmissionState* transmission) noexcept {
    DataCallback(skip, [&] {
        const std::lock_guard lock(mutex_);
        if (mapping_) mapping_->applyTransmission(*transmission);
    });
}

void HVIntegration::OnVehicleController(const void*, const movn::SkipWord* skip,
                                        const movn::VehicleControllerState* controller) noexcept {
    DataCallback(skip, [&] {
        const std::lock_guard lock(mutex_);
        if (mapping_) mapping_->applyVehicleController(*controller);
    });
}

void HVIntegration::OnDashboard(const void*, const movn::SkipWord* skip, const void*, const void*,
                                const void*, const void*, const movn::DashboardRecordA* recordA,
                                const void*, const void*, const void*, const void*, const void*,
                                const movn::DashboardRecordB* recordB, const void*,
                                const movn::DashboardRecordC* recordC) noexcept {
    DataCallback(skip, [&] {
        const std::lock_guard lock(mutex_);
        if (!mapping_) return;
        // The three records fill separate fields, so their order doesn't affect the image; one
        // lock over all three keeps a publish from falling between them.
        mapping_->applyDashboardB(*recordB);
        mapping_->applyDashboardC(*recordC);
        mapping_->applyDashboardA(*recordA);
    });
}

void HVIntegration::OnWheelHub(const void*, const movn::SkipWord* skip, const void*, const void*,
                               const void*, const void*, const void*, const void*,
                               const movn::WheelHubRecordA* recordA, const movn::WheelHubRecordB* recordB,
                               const movn::WheelHubPlacement* placement) noexcept {
    DataCallback(skip, [&] {
        const std::lock_guard lock(mutex_);
        // The placement arrives last from the host but goes first here, since it selects the slot
        // the two records are written to.
        if (mapping_) mapping_->applyWheelHub(*placement, *recordA, *recordB);
    });
}

}  // namespace plugin
