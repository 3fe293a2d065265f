/*
 * Turns the data slots of a completed sample into block fields in two separate passes. One copies
 * raw payloads, spreading the kind-65 list over the cars by each entry's own index; the other
 * computes speed and car-frame acceleration from kinds 0 and 1. Acceleration is a difference
 * between two samples, so MotionState carries the previous pair of payloads and the id they belong
 * to. A kind without a payload leaves the fields that depend on it as they were.
 */
#include "bridge/core/SampleHandlers.h"

#include <cmath>
#include <cstring>

#include "bridge/core/SlotPayload.h"

namespace bridge {
namespace {

// The sampler thread reads sampleTimeBase at any time; it must never see half of an update, and
// neither side may block on a lock for it.
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

constexpr float kGravity = 9.80665f;
constexpr float kPerGravity = 0.10197162f;  // single-precision 1 / 9.80665
constexpr float kMaxAccelerationStep = 0.125f;

struct Velocity {
    float x, y, z;
};

Velocity velocityOf(const unsigned char* kind1) noexcept {
    return {loadAt<float>(kind1, kind1::kVelocity), loadAt<float>(kind1, kind1::kVelocity + 4),
            loadAt<float>(kind1, kind1::kVelocity + 8)};
}

// Cosine and sine in double precision from the f32 angle, each rounded to f32.
struct CosSin {
    float c, s;
};
CosSin cosSinOf(float angle) noexcept {
    const double a = angle;
    return {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
}

void copyCarEntries(BridgeBlock& block, const gameclient::DataSlotTable& slots) noexcept {
    constexpr int kind = 65;
    // Whole entries only: the division drops a trailing part of an entry, and payloadOf checks the
    // same rounded size against the slot's capacity.
    const std::size_t entries = slots.dataSize(kind) / kind65::kEntrySize;
    if (entries == 0) return;
    const unsigned char* payload = detail::payloadOf(slots, kind, entries * kind65::kEntrySize);
    if (payload == nullptr) return;
    for (std::size_t i = 0; i < entries; ++i) {
        const unsigned char* entry = payload + i * kind65::kEntrySize;
        const auto carIdx = loadAt<std::uint32_t>(entry, kind65::kCarIdx);
        // The index comes from the payload and selects the array element, so it is checked first;
        // being unsigned, a -1 arrives as 4294967295 and is skipped too.
        if (carIdx > kMaxCarIndex) continue;
        CarEntry& car = block.cars[carIdx];
        std::memcpy(car.carData.data(), entry, kind65::kEntrySize);
        car.carDataPresent = 1;
    }
}

}  // namespace

void copySampleRecords(BridgeBlock& block, const gameclient::DataSlotTable& slots) {
    detail::copyPayload(block.kind64Data, slots, 64);
    detail::copyPayload(block.kind0Data, slots, 0);
    detail::copyPayload(block.kind2Data, slots, 2);
    detail::copyPayload(block.kind3Data, slots, 3);
    detail::copyPayload(block.kind4Data, slots, 4);
    detail::copyPayload(block.kind5Data, slots, 5);
    detail::copyPayload(block.kind1Data, slots, 1);
    copyCarEntries(block, slots);
}

void deriveMotion(BridgeBlock& block, const gameclient::DataSlotTable& slots, MotionState& motion,
                  std::atomic<std::int64_t>& sampleTimeBase, std::int64_t nowNs) {
    const unsigned char* sample0 = detail::payloadOf(slots, 0, motion.previousSample0.size());
    const unsigned char* sample1 = detail::payloadOf(slots, 1, motion.previousSample1.size());

    // Main thread only. Relaxed: the sampler needs nothing but this one untorn value; no other
    // data is published through it.
    if (sample0 != nullptr) sampleTimeBase.store(nowNs, std::memory_order_relaxed);
    if (sample1 == nullptr) return;

    const Velocity v = velocityOf(sample1);
    const float squares = v.x * v.x + v.y * v.y + v.z * v.z;
    block.speed.store(static_cast<float>(std::sqrt(static_cast<double>(squares))));

    // Speed needs kind 1 alone. Leaving here keeps both previous payloads, so they still belong to
    // one sample and the next dt matches the next velocity difference.
    if (sample0 == nullptr) return;

    const auto sampleId = loadAt<std::uint32_t>(sample0, kind0::kSampleId);
    // Differences are taken only while the id repeats; a changed id means the stored payloads
    // belong to another series.
    bool usable = sampleId == motion.lastSampleId;
    float dt = 0.0f;
    if (usable) {
        const double now = loadAt<double>(sample0, kind0::kSampleTime);
        const double before = loadAt<double>(motion.previousSample0.data(), kind0::kSampleTime);
        // Subtracted in double and only then narrowed, because a large clock value held as f32
        // would lose the small step.
        dt = static_cast<float>(now - before);
        // Written as a range test so a NaN time step counts as unusable too.
        usable = dt > 0.0f && dt <= kMaxAccelerationStep;
    }

    if (!usable) {
        block.localAccelG.store(0.0f, 0.0f, 0.0f);
        motion.lastSampleId = sampleId;
    } else {
        const Velocity pv = velocityOf(motion.previousSample1.data());
        const float perSecond = 1.0f / dt;
        const float ax = (v.x - pv.x) * perSecond;
        const float ay = (v.y - pv.y) * perSecond;
        // Gravity is added on the vertical axis, so a car standing level reads 1 g: no velocity
        // change gives az = 9.80665, zero angles give z = az, and the scaling yields about 1.
        const float az = (v.z - pv.z) * perSecond + kGravity;

        const CosSin yaw = cosSinOf(loadAt<float>(sample1, kind1::kYaw));
        const CosSin pitch = cosSinOf(loadAt<float>(sample1, kind1::kPitch));
        const CosSin roll = cosSinOf(loadAt<float>(sample1, kind1::kRoll));
        const float cpsi = yaw.c, spsi = yaw.s, cth = pitch.c, sth = pitch.s, cphi = roll.c, sphi = roll.s;

        // Rotates from world to car axes, undoing yaw, then pitch, then roll. At rest with pitch
        // 0.1 and no roll, x = -sin(0.1) * 9.80665, published as about -0.1 g.
        const float x = cth * cpsi * ax + cth * spsi * ay - sth * az;
        const float y = (sphi * sth * cpsi - cphi * spsi) * ax + (sphi * sth * spsi + cphi * cpsi) * ay + sphi * cth * az;
        const float z = (cphi * sth * cpsi + sphi * spsi) * ax + (cphi * sth * spsi - sphi * cpsi) * ay + cphi * cth * az;
        block.localAccelG.store(x * kPerGravity, y * kPerGravity, z * kPerGravity);
    }

    // Saved last, since the steps above still read the old bytes, and after an unusable step too,
    // so the next sample has a predecessor.
    std::memcpy(motion.previousSample0.data(), sample0, motion.previousSample0.size());
    std::memcpy(motion.previousSample1.data(), sample1, motion.previousSample1.size());
}

}  // namespace bridge
