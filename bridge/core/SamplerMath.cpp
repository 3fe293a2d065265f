/*
 * Turns one memory reading into rates, angles and a sample age. The block itself holds the
 * previous vector, so storeDerived must take its differences before samplerStep overwrites
 * sampledVector. The time step comes from the tick kept in SamplerState; when it is unusable the
 * derived fields are zeroed, while the raw value, the vector and its length are still published.
 */
#include "bridge/core/SamplerMath.h"

#include <cmath>

namespace bridge {
namespace {

constexpr double kNsPerSecond = 1e9;
constexpr double kMaxTimeStep = 1000.0;  // seconds
constexpr double kRateFactor = 1000.0;
constexpr double kDegreesPerRadian = 57.2957795130823;
constexpr double kMaxSampleAge = 0.125;

double secondsBetween(std::int64_t fromNs, std::int64_t toNs) noexcept {
    return static_cast<double>(toNs - fromNs) / kNsPerSecond;
}

void clearDerived(BridgeBlock& block) noexcept {
    block.sampledRate.store(0.0f, 0.0f, 0.0f);
    block.sampledYaw.store(0.0f);
    block.sampledRoll.store(0.0f);
    block.sampledPitch.store(0.0f);
    block.sampledRateLocal.store(0.0f, 0.0f, 0.0f);
}

void storeDerived(BridgeBlock& block, const SamplerReading& reading, double dt) noexcept {
    const auto& p = reading.vector;
    const double m0 = reading.matrix[0], m1 = reading.matrix[1], m2 = reading.matrix[2];
    const double m3 = reading.matrix[3], m4 = reading.matrix[4], m5 = reading.matrix[5];
    const double m6 = reading.matrix[6], m7 = reading.matrix[7], m8 = reading.matrix[8];

    // The differences in single precision, as the game's floats; the rate itself in double.
    const float d0 = p[0] - block.sampledVector.x();
    const float d1 = p[1] - block.sampledVector.y();
    const float d2 = p[2] - block.sampledVector.z();
    // A gain of 0.001 over dt = 0.005 s gives 0.001 / 0.005 * 1000 = 200.
    const double r0 = static_cast<double>(d0) / dt * kRateFactor;
    const double r1 = static_cast<double>(d1) / dt * kRateFactor;
    const double r2 = static_cast<double>(d2) / dt * kRateFactor;
    block.sampledRate.store(static_cast<float>(r0), static_cast<float>(r1), static_cast<float>(r2));

    // Yaw and pitch come from the forward axis, roll from the up axis: forward (0, 0, 1) gives yaw
    // 0, (1, 0, 0) gives 90, and m1 = 0.5 gives a pitch of 30 degrees.
    block.sampledYaw.store(static_cast<float>(std::atan2(m0, m2) * kDegreesPerRadian));
    block.sampledRoll.store(static_cast<float>(-std::atan2(m7, m4) * kDegreesPerRadian));
    block.sampledPitch.store(static_cast<float>(std::asin(m1) * kDegreesPerRadian));

    // Row 0 is the car's forward axis and row 1 its up axis; the local rate is (row 2, -row 0, row 1) . r.
    block.sampledRateLocal.store(static_cast<float>(m6 * r0 + m7 * r1 + m8 * r2),
                                 static_cast<float>(-(m0 * r0 + m1 * r1 + m2 * r2)),
                                 static_cast<float>(m3 * r0 + m4 * r1 + m5 * r2));
}

}  // namespace

void samplerStep(BridgeBlock& block, SamplerState& state, const SamplerReading& reading, std::int64_t nowNs,
                 std::int64_t sampleTimeBaseNs) {
    const double dt = secondsBetween(state.lastSamplerTick, nowNs);
    // Updated before the step is judged, so one long gap spoils a single iteration and the next dt
    // is short again.
    state.lastSamplerTick = nowNs;

    block.sampledValue.store(reading.raw);

    // A zero step would divide by zero and publish infinities, so it counts as unusable like a
    // backward one.
    if (dt <= 0.0 || dt > kMaxTimeStep) {
        clearDerived(block);
    } else {
        storeDerived(block, reading, dt);
    }

    const auto& p = reading.vector;
    block.sampledVector.store(p[0], p[1], p[2]);
    const float squares = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
    block.sampledVectorLength.store(static_cast<float>(std::sqrt(static_cast<double>(squares))));

    // While paused, sampleAge keeps its last value. Otherwise 0.05 s after the sample is stored as
    // 0.05, but 0.2 s is past the limit and stored as 0, not as 0.125.
    if (block.gamePaused == 0) {
        double age = secondsBetween(sampleTimeBaseNs, nowNs);
        if (age > kMaxSampleAge) age = 0.0;
        block.sampleAge.store(age);
    }
}

}  // namespace bridge
