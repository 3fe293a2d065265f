// The host's records are read as raw bytes: any float (NaN, infinities, denormals), any byte in
// a bool, any placement. Each apply operation runs on the block image in plain memory, and the
// image must keep its shape: 0/1 flags, reserved bytes zero, slot numbers 0 to 3, and nothing
// written outside the fields an operation owns.
//
// Input: a VehicleSetup's bytes for initialise (repeated when short), then a program of
// operations: an opcode byte and the bytes of the records it reads.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/FuzzBytes.h"
#include "plugin/publisher/TelemetryBlock.h"
#include "plugin/publisher/TelemetryImage.h"
#include "plugin/sdk/movn/Records.h"

namespace {

using namespace plugin;

constexpr std::size_t kMostSetupInput = 64;

template <class Record>
std::unique_ptr<Record> recordFrom(fuzzing::ByteReader& input) {
    // Heap objects of exactly the record's size: a read past the end is a sanitizer report.
    auto record = std::make_unique<Record>();
    input.fill(record.get(), sizeof(Record), sizeof(Record));
    return record;
}

bool isFlag(std::int32_t value) { return value == 0 || value == 1; }

void checkShape(const TelemetryBlock& block) {
    FUZZ_CHECK(isFlag(block.vehicleActive) && isFlag(block.variantFlag));
    FUZZ_CHECK(isFlag(block.engineState0) && isFlag(block.engineState1) && isFlag(block.engineState2));
    FUZZ_CHECK(block.engineState0 + block.engineState1 + block.engineState2 <= 1);
    for (const auto flag : block.dashAFlags52) FUZZ_CHECK(isFlag(flag));
    for (const auto flag : block.dashAFlags72) FUZZ_CHECK(isFlag(flag));
    for (const auto flag : block.dashBFlags0) FUZZ_CHECK(isFlag(flag));
    for (const auto flag : block.dashBFlags8) FUZZ_CHECK(isFlag(flag));
    for (const auto flag : block.dashBFlags16) FUZZ_CHECK(isFlag(flag));
    for (const auto flag : block.dashCFlags1) FUZZ_CHECK(isFlag(flag));
    for (const auto byte : block.reserved336) FUZZ_CHECK(byte == 0);
    for (std::size_t slot = 0; slot < block.wheels.size(); ++slot) {
        const WheelSlot& wheel = block.wheels[slot];
        FUZZ_CHECK(wheel.slotNumber == 0 || wheel.slotNumber == static_cast<std::int32_t>(slot));
        for (const auto byte : wheel.reserved) FUZZ_CHECK(byte == 0);
    }
}

// Degrees in (-180, 180] whenever the angle in degrees is finite; NaN otherwise (NaN, the
// infinities, and radians so large that their degrees overflow).
void checkDegrees(float radians) {
    const float degrees = toWrappedDegrees(radians);
    if (std::isfinite(radians * kDegreesPerRadian)) {
        FUZZ_CHECK(degrees > -180.0f && degrees <= 180.0f);
    } else {
        FUZZ_CHECK(std::isnan(degrees));
    }
    const float minus = negated(degrees);
    FUZZ_CHECK((std::bit_cast<std::uint32_t>(minus) ^ std::bit_cast<std::uint32_t>(degrees)) == 0x8000'0000u);
}

void checkBodyState(const TelemetryBlock& block, const movn::BodyState& state) {
    checkDegrees(state.angle12.load());
    checkDegrees(state.angle16.load());
    checkDegrees(state.angle20.load());
    FUZZ_CHECK(std::bit_cast<std::uint32_t>(block.bodyValue48) ==
               (std::bit_cast<std::uint32_t>(state.value48.load()) ^ 0x8000'0000u));
    const float length = block.bodyVectorLength;
    FUZZ_CHECK(std::isnan(length) || length >= 0.0f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::ByteReader input(data, size);
    auto block = std::make_unique<TelemetryBlock>();
    {
        auto setup = std::make_unique<movn::VehicleSetup>();
        input.fill(setup.get(), sizeof *setup, kMostSetupInput);
        image::initialise(*block, *setup);
        FUZZ_CHECK(block->vehicleActive == 1 && block->updateCount == 0);
        FUZZ_CHECK(block->variantFlag == (setup->variant4588.load() == 2 ? 1 : 0));
    }
    checkShape(*block);

    while (!input.empty()) {
        switch (input.take<std::uint8_t>() % 13) {
        case 0: {
            const auto state = recordFrom<movn::BodyState>(input);
            image::applyBodyState(*block, *state);
            checkBodyState(*block, *state);
            break;
        }
        case 1: image::applyBodyValues(*block, *recordFrom<movn::BodyValues>(input)); break;
        case 2: {
            const std::uint32_t before = block->commonWord4;
            const auto common = recordFrom<movn::TelemetryCommon>(input);
            image::applyTelemetryCommon(*block, *common);
            FUZZ_CHECK(block->commonWord4 == (block->variantFlag == 0 ? common->word4.load() : before));
            break;
        }
        case 3: image::applyMotorEngine(*block, *recordFrom<movn::MotorEngineState>(input)); break;
        case 4: image::applyTransmission(*block, *recordFrom<movn::TransmissionState>(input)); break;
        case 5: image::applyVehicleController(*block, *recordFrom<movn::VehicleControllerState>(input)); break;
        case 6: image::applyDashboardA(*block, *recordFrom<movn::DashboardRecordA>(input)); break;
        case 7: image::applyDashboardB(*block, *recordFrom<movn::DashboardRecordB>(input)); break;
        case 8: image::applyDashboardC(*block, *recordFrom<movn::DashboardRecordC>(input)); break;
        case 9: {
            const auto placement = recordFrom<movn::WheelHubPlacement>(input);
            const auto recordA = recordFrom<movn::WheelHubRecordA>(input);
            const auto recordB = recordFrom<movn::WheelHubRecordB>(input);
            const auto before = std::make_unique<TelemetryBlock>(*block);
            image::applyWheelHub(*block, *placement, *recordA, *recordB);
            const std::int32_t side = placement->side28.load();
            const std::int32_t axle = placement->axle20.load();
            const bool selects = (side == 0 || side == 1) && (axle == 0 || axle == 1);
            // Everything outside the selected slot is left as it was; a bad placement writes nothing.
            for (std::size_t slot = 0; slot < block->wheels.size(); ++slot) {
                if (selects && slot == static_cast<std::size_t>(side + 2 * axle)) continue;
                FUZZ_CHECK(std::memcmp(&block->wheels[slot], &before->wheels[slot], sizeof(WheelSlot)) == 0);
            }
            FUZZ_CHECK(std::memcmp(block.get(), before.get(), offsetof(TelemetryBlock, wheels)) == 0);
            break;
        }
        case 10: {
            const auto selector = input.take<std::int32_t>();
            const auto common = recordFrom<movn::TelemetryCommon>(input);
            const auto firstValues = recordFrom<movn::BodyValues>(input);
            const auto firstState = recordFrom<movn::BodyState>(input);
            const auto secondValues = recordFrom<movn::BodyValues>(input);
            const auto secondState = recordFrom<movn::BodyState>(input);
            image::applyTelemetry(*block, selector, *common, firstValues.get(), firstState.get(), secondValues.get(),
                                  secondState.get());
            checkBodyState(*block, selector != 0 ? *secondState : *firstState);
            break;
        }
        case 11: checkDegrees(input.take<float>()); break;
        default: {
            const std::uint32_t count = block->updateCount;
            image::publish(*block, nullptr);
            FUZZ_CHECK(block->updateCount == count + 1u);
            if ((count & 1u) != 0) image::markInactive(*block);
            break;
        }
        }
        checkShape(*block);
    }
    return 0;
}
