/*
 * Translates host records into the fields of a TelemetryBlock image. initialise sets up the whole
 * image once, then each apply function overwrites only the fields fed by its own record, so a
 * field keeps its last value until its next call, and publish copies everything out together. The
 * variantFlag that initialise stores later decides whether applyTelemetryCommon writes. Nothing
 * here locks, so the caller must keep calls on one block from overlapping.
 */
#include "plugin/publisher/TelemetryImage.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace plugin {
namespace {

constexpr std::uint32_t kSignBit = 0x8000'0000u;

// Pins the constant to its exact bits, so an edited literal fails the build instead of slightly
// shifting the published angles.
static_assert(std::bit_cast<std::uint32_t>(kDegreesPerRadian) == 0x42652EE1u);

// Host bytes 0/non-zero become 32-bit flags 0/1.
std::int32_t flagOf(const movn::BoolByte& byte) noexcept { return byte.isSet() ? 1 : 0; }

// Negates a host float on its bits, so not even a signalling NaN goes through float arithmetic.
float negatedField(const movn::Float& field) noexcept {
    std::uint32_t bits;
    std::memcpy(&bits, field.bytes.data(), sizeof bits);
    return std::bit_cast<float>(bits ^ kSignBit);
}

}  // namespace

float toWrappedDegrees(float radians) noexcept {
    float degrees = radians * kDegreesPerRadian;
    // Because floor rounds down, negative angles also land in the 0 to 360 range: -4 radians is
    // about -229.18 degrees, floor gives -1, and the result is 130.82. An infinite input becomes
    // NaN here, as infinity minus infinity.
    degrees = degrees - std::floor(degrees / 360.0f) * 360.0f;
    // Rounding above can leave it just outside [0, 360]; comparisons are false for NaN.
    if (degrees < 0.0f) {
        degrees = 0.0f;
    } else if (degrees > 360.0f) {
        degrees = 360.0f;
    }
    // Moves the upper half below zero: 4 radians, about 229.18 degrees, becomes -130.82. Exactly
    // 180 stays, and a value clamped to 360 ends as 0.
    if (degrees > 180.0f) degrees = degrees + -360.0f;
    return degrees;
}

float negated(float value) noexcept {
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(value) ^ kSignBit);
}

namespace image {

void initialise(TelemetryBlock& block, const movn::VehicleSetup& setup) noexcept {
    // Also clears the reserved bytes and the wheel slots, so a slot that no hub call has filled
    // yet shows slotNumber 0, whichever slot it is.
    std::memset(&block, 0, sizeof block);
    block.vehicleActive = 1;
    // In the variant, setupWord48 is left at the 0 from the memset, and commonWord4 stays 0 as
    // well because applyTelemetryCommon checks the flag.
    if (setup.variant4588.load() == 2) {
        block.variantFlag = 1;
        block.setupSourceWord = setup.word5156.load();
    } else {
        block.variantFlag = 0;
        block.setupSourceWord = setup.word4604.load();
        block.setupWord48 = setup.word48.load();
    }
}

void publish(TelemetryBlock& block, void* view) noexcept {
    // Counted before the copy, so the view receives the new number; the count also rises when
    // there is no view.
    ++block.updateCount;
    if (view != nullptr) std::memcpy(view, &block, sizeof block);
}

// Changes the private image only; readers of the section see it after the next publish.
void markInactive(TelemetryBlock& block) noexcept { block.vehicleActive = 0; }

void applyBodyState(TelemetryBlock& block, const movn::BodyState& state) noexcept {
    const float x = state.vectorX24.load();
    const float y = state.vectorY28.load();
    const float z = state.vectorZ32.load();
    // Keep this grouping: float addition rounds at each step, so adding in another order can
    // change the last bit. For x 2, y 3, z 6 it is 9 + 4 + 36 = 49, giving 7.
    block.bodyVectorLength = std::sqrt((y * y + x * x) + z * z);
    // Negating after the wrap turns the range into [-180, 180): an angle of 180 is stored as -180,
    // and 0 as -0. The angle16 field below keeps its sign.
    block.angle12Degrees = negated(toWrappedDegrees(state.angle12.load()));
    block.angle20Degrees = negated(toWrappedDegrees(state.angle20.load()));
    block.angle16Degrees = toWrappedDegrees(state.angle16.load());
    block.bodyValue48 = negatedField(state.value48);
    block.bodyValue60 = negatedField(state.value60);
    block.bodyValue64 = negatedField(state.value64);
    block.bodyWord68 = state.word68.load();
}

void applyBodyValues(TelemetryBlock& block, const movn::BodyValues& values) noexcept {
    block.bodyValueWords = {values.word16.load(), values.word20.load(), values.word24.load()};
}

void applyTelemetryCommon(TelemetryBlock& block, const movn::TelemetryCommon& common) noexcept {
    if (block.variantFlag == 0) block.commonWord4 = common.word4.load();
}

void applyMotorEngine(TelemetryBlock& block, const movn::MotorEngineState& engine) noexcept {
    block.engineWord4 = engine.word4.load();
    block.engineWord12 = engine.word12.load();
    const std::int32_t state = engine.state0.load();
    // At most one of the three flags is 1: state 1 gives 0, 1, 0 in the order written here, and a
    // state outside 0 to 2 clears them all.
    block.engineState2 = state == 2 ? 1 : 0;
    block.engineState1 = state == 1 ? 1 : 0;
    block.engineState0 = state == 0 ? 1 : 0;
    for (std::size_t i = 0; i < 4; ++i) {
        block.engineWords28[i] = engine.words28[i].load();
        block.engineWords52[i] = engine.words52[i].load();
    }
}

void applyTransmission(TelemetryBlock& block, const movn::TransmissionState& transmission) noexcept {
    block.transmissionWord4 = transmission.word4.load();
}

void applyVehicleController(TelemetryBlock& block, const movn::VehicleControllerState& controller) noexcept {
    block.controllerWord84 = controller.word84.load();
    block.controllerWord88 = controller.word88.load();
    block.controllerWord92 = controller.word92.load();
    block.controllerWord96 = controller.word96.load();
}

void applyDashboardA(TelemetryBlock& block, const movn::DashboardRecordA& record) noexcept {
    // The loops here and in the other dashboard functions take their bounds from the record, so
    // each block array must be at least as long as its record array; the indexing isn't checked.
    for (std::size_t i = 0; i < record.words0.size(); ++i) block.dashAWords0[i] = record.words0[i].load();
    for (std::size_t i = 0; i < record.flags52.size(); ++i) block.dashAFlags52[i] = flagOf(record.flags52[i]);
    for (std::size_t i = 0; i < record.words56.size(); ++i) block.dashAWords56[i] = record.words56[i].load();
    for (std::size_t i = 0; i < record.flags72.size(); ++i) block.dashAFlags72[i] = flagOf(record.flags72[i]);
    block.dashAWord80 = record.word80.load();
    block.dashAWord84 = record.word84.load();
}

void applyDashboardB(TelemetryBlock& block, const movn::DashboardRecordB& record) noexcept {
    for (std::size_t i = 0; i < record.flags0.size(); ++i) block.dashBFlags0[i] = flagOf(record.flags0[i]);
    block.dashBWord4 = record.word4.load();
    for (std::size_t i = 0; i < record.flags8.size(); ++i) block.dashBFlags8[i] = flagOf(record.flags8[i]);
    block.dashBWord12 = record.word12.load();
    for (std::size_t i = 0; i < record.flags16.size(); ++i) block.dashBFlags16[i] = flagOf(record.flags16[i]);
    block.dashBWord20 = record.word20.load();
}

void applyDashboardC(TelemetryBlock& block, const movn::DashboardRecordC& record) noexcept {
    for (std::size_t i = 0; i < record.flags1.size(); ++i) block.dashCFlags1[i] = flagOf(record.flags1[i]);
    for (std::size_t i = 0; i < record.words8.size(); ++i) block.dashCWords8[i] = record.words8[i].load();
}

void applyWheelHub(TelemetryBlock& block, const movn::WheelHubPlacement& placement,
                   const movn::WheelHubRecordA& recordA, const movn::WheelHubRecordB& recordB) noexcept {
    const std::int32_t side = placement.side28.load();
    const std::int32_t axle = placement.axle20.load();
    // Must come before the slot is computed, because the number indexes wheels unchecked. A
    // rejected placement leaves every slot as it was.
    if ((side != 0 && side != 1) || (axle != 0 && axle != 1)) return;
    // Side is the low bit and axle the high one: side 1 on axle 0 gives slot 1, side 0 on axle 1
    // gives slot 2, and both at 1 give slot 3, at byte 872.
    const std::int32_t slotNumber = side + 2 * axle;
    WheelSlot& slot = block.wheels[static_cast<std::size_t>(slotNumber)];
    slot.slotNumber = slotNumber;
    for (std::size_t i = 0; i < slot.hubWordsA.size(); ++i) slot.hubWordsA[i] = recordA.words1340[i].load();
    slot.hubWordB336 = recordB.word336.load();
    slot.hubWordB356 = recordB.word356.load();
    slot.hubWordB436 = recordB.word436.load();
    const float a = recordB.planarA428.load();
    const float b = recordB.planarB432.load();
    slot.planarLength = std::sqrt(b * b + a * a);
}

void applyTelemetry(TelemetryBlock& block, std::int32_t bodySelector, const movn::TelemetryCommon& common,
                    const movn::BodyValues* firstValues, const movn::BodyState* firstState,
                    const movn::BodyValues* secondValues, const movn::BodyState* secondState) noexcept {
    // Any non-zero selector, negative ones included, takes the second pair. The chosen pointers
    // aren't checked for null; the other two may be anything.
    if (bodySelector != 0) {
        applyBodyState(block, *secondState);
        applyBodyValues(block, *secondValues);
    } else {
        applyBodyState(block, *firstState);
        applyBodyValues(block, *firstValues);
    }
    applyTelemetryCommon(block, common);
}

}  // namespace image
}  // namespace plugin
