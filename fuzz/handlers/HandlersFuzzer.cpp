// The handlers read the game's payloads straight out of the data slots; the sampler's step reads
// floats from the game's memory and times from the clock. Here all of them are arbitrary.
//
// Input: a program of operations, each an opcode byte and its operands:
//   0 store     kind (u8), length (u16), payload bytes (repeated to length if short)
//   1 sample    clock step (i64), clear flag (u8): copySampleRecords, deriveMotion [, clearDataSlots]
//   2 event     kind (u8, folded into 128..254), player byte: checkSessionChange, storeEvent
//   3 sampler   13 floats, now (u64), sample time base (u64), paused (u8): samplerStep;
//               the times lose their top bit, as steady-clock readings never have it
//   4 player    byte: the player index rule
//   5 empty     kind (u8): clearDataSlot, or every data slot for 255

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "bridge/core/BridgeBlock.h"
#include "gameclient/core/DataSlots.h"
#include "fuzz/DiscardConsole.h"
#include "bridge/core/EventHandlers.h"
#include "fuzz/FuzzBytes.h"
#include "bridge/core/PlayerIndex.h"
#include "bridge/core/Resets.h"
#include "bridge/core/SampleHandlers.h"
#include "bridge/core/SamplerMath.h"

namespace {

using gameclient::DataSlotTable;

constexpr std::size_t kLargestPayload = 65535;
constexpr std::size_t kMostInputPerPayload = 4096;

struct Fixture {
    std::unique_ptr<bridge::BridgeBlock> block{new bridge::BridgeBlock};
    std::unique_ptr<DataSlotTable> slots{new DataSlotTable};
    std::unique_ptr<unsigned char[]> payload{new unsigned char[kLargestPayload]};
};

// What every handler promises about the block, whatever the payloads held.
void checkBlock(const bridge::BridgeBlock& block) {
    FUZZ_CHECK(block.createdFlag == 0);
    // A byte read from the game, or the "nothing read yet" mark of a full reset.
    const std::uint32_t player = block.playerIndex.load();
    FUZZ_CHECK(player <= 0xFFu || player == 0xFFFFFFFFu);
    for (const bridge::CarEntry& car : block.cars) {
        FUZZ_CHECK(car.driverPresent <= 1 && car.carDataPresent <= 1 && car.kind134Flag <= 1);
        FUZZ_CHECK(car.lapCount.load() <= bridge::lap::kMaxLap + 1);
    }
}

std::int64_t clockReading(fuzzing::ByteReader& input) {
    return static_cast<std::int64_t>(input.take<std::uint64_t>() & 0x7FFF'FFFF'FFFF'FFFFu);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    fuzzing::ByteReader input(data, size);
    bridge::BridgeBlock& block = *fixture.block;
    DataSlotTable& slots = *fixture.slots;
    slots.reset();

    fuzzing::DiscardConsole console;
    bridge::resetFullState(block, console);
    bridge::MotionState motion;
    bridge::SamplerState sampler;
    std::atomic<std::int64_t> sampleTimeBase{0};
    std::int64_t nowNs = 0;
    std::uint8_t lastPlayerIndex = bridge::kNoPlayerCar;

    while (!input.empty()) {
        switch (input.take<std::uint8_t>() % 6) {
        case 0: {
            const int kind = input.take<std::uint8_t>();
            const auto length = input.take<std::uint16_t>();
            input.fill(fixture.payload.get(), length, kMostInputPerPayload);
            slots.store(kind, fixture.payload.get(), length);
            const bool fits = length > 0 && length <= slots.capacity(kind);
            if (fits) {
                FUZZ_CHECK(slots.dataSize(kind) == length);
                FUZZ_CHECK(std::memcmp(slots.dataSlot(kind), fixture.payload.get(), length) == 0);
            }
            break;
        }
        case 1: {
            nowNs = static_cast<std::int64_t>(static_cast<std::uint64_t>(nowNs) + input.take<std::uint64_t>());
            const bool clear = (input.take<std::uint8_t>() & 1) != 0;
            bridge::copySampleRecords(block, slots);
            bridge::deriveMotion(block, slots, motion, sampleTimeBase, nowNs);
            if (slots.dataSlot(0) != nullptr) FUZZ_CHECK(sampleTimeBase.load(std::memory_order_relaxed) == nowNs);
            if (clear) slots.clearDataSlots();
            break;
        }
        case 2: {
            const int kind = gameclient::kFirstEventKind + input.take<std::uint8_t>() % 127;
            const auto player = input.take<std::uint8_t>();
            bridge::checkSessionChange(kind, block, slots, console);
            bridge::storeEvent(kind, block, slots, player, console);
            break;
        }
        case 3: {
            bridge::SamplerReading reading;
            reading.raw = input.take<float>();
            for (float& value : reading.vector) value = input.take<float>();
            for (float& value : reading.matrix) value = input.take<float>();
            // Both times are steady-clock readings: any count of nanoseconds from 0 up.
            const std::int64_t now = clockReading(input);
            const std::int64_t base = clockReading(input);
            block.gamePaused = input.take<std::uint8_t>();
            const double ageBefore = block.sampleAge.load();
            bridge::samplerStep(block, sampler, reading, now, base);
            FUZZ_CHECK(sampler.lastSamplerTick == now);
            const float sampledValue = block.sampledValue.load();
            FUZZ_CHECK(std::memcmp(&sampledValue, &reading.raw, sizeof sampledValue) == 0);
            const double age = block.sampleAge.load();
            if (block.gamePaused != 0) {
                FUZZ_CHECK(std::memcmp(&age, &ageBefore, sizeof age) == 0);
            } else {
                FUZZ_CHECK(!(age > 0.125));
            }
            break;
        }
        case 4:
            bridge::applyPlayerIndex(block, console, lastPlayerIndex, input.take<std::uint8_t>());
            break;
        default: {
            const int kind = input.take<std::uint8_t>();
            if (kind == 255) {
                slots.clearDataSlots();
            } else {
                slots.clearDataSlot(kind);
                FUZZ_CHECK(slots.dataSlot(kind) == nullptr);
            }
            break;
        }
        }
        checkBlock(block);
    }
    return 0;
}
