/*
 * Turns one game event into changes of the block and console lines. The caller runs
 * checkSessionChange and then storeEvent for the same kind, and the order matters: the first
 * compares the payload still in the data slots with the block's older copy, which the second
 * overwrites. Payloads are asked for with the size needed, and a null answer leaves the fields
 * concerned as they were. The block is also the memory between events: lap times are measured from
 * the lap record stored in it.
 */
#include "bridge/core/EventHandlers.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string_view>

#include "bridge/core/GameText.h"
#include "bridge/core/Resets.h"
#include "bridge/core/SlotPayload.h"

namespace bridge {
namespace {

// The same number selects the case below and looks up the payload in the slot table.
constexpr int kWeekendInfo = 128;
constexpr int kDriverInCar = 129;
constexpr int kGameIsPaused = 130;
constexpr int kCarSetup = 131;
constexpr int kPitStop = 132;
constexpr int kDriverEntry = 133;
constexpr int kCarFlag = 134;
constexpr int kSessionInfo = 135;
constexpr int kLapRecord = 136;
constexpr int kRaceData = 137;

// One console line formatted on the stack: events are rare, but nothing here needs the heap.
// The longest line (the weekend line with three full texts, every byte escaped to four) fits.
class LineBuffer {
public:
    template <class... Args>
    void print(Console& console, fmt::format_string<Args...> pattern, Args&&... args) {
        const auto result = fmt::format_to_n(text_.data(), text_.size(), pattern, std::forward<Args>(args)...);
        // format_to_n returns the length of the untruncated line, so it is clamped: a result of
        // 1030 writes the 1024 bytes the buffer holds.
        const std::size_t length = result.size < text_.size() ? result.size : text_.size();
        console.writeLine(std::string_view(text_.data(), length));
    }

private:
    std::array<char, 1024> text_{};
};

// Serves the slot's payload and the block's stored copy alike, so both sides of a comparison are
// read the same way.
std::int32_t sessionField(const unsigned char* sessionInfo, std::size_t offset) noexcept {
    return loadAt<std::int32_t>(sessionInfo, offset);
}

// Reads the block and not the slots, so the payload must be copied in before this is called.
void printWeekendInfo(const BridgeBlock& block, Console& console) {
    const unsigned char* info = block.weekendInfo.data();
    LineBuffer line;
    line.print(console, "Weekend info : at track {},track {},options {},sessions {}",
               info[weekend::kAtTrack] != 0 ? 1 : 0, GameText{detail::fieldText(info + weekend::kTrack, weekend::kTrackSize)},
               GameText{detail::fieldText(info + weekend::kOptions, weekend::kOptionsSize)},
               GameText{detail::fieldText(info + weekend::kSessions, weekend::kSessionsSize)});
}

void storeDriverEntry(BridgeBlock& block, const unsigned char* entry, std::uint8_t lastPlayerIndex, Console& console) {
    const auto carIdx = loadAt<std::uint32_t>(entry, driver::kCarIdx);
    // The index is unsigned, so a stored -1 reads as 4294967295 and is dropped too, without a
    // line.
    if (carIdx > kMaxCarIndex) return;
    const std::string_view role = carIdx == lastPlayerIndex ? "**PLAYER**" : "Opponent";
    LineBuffer line;
    line.print(console, "Driver entry : {}, caridx {} Name {}", role, carIdx,
               GameText{detail::fieldText(entry + driver::kName, driver::kNameSize)});
    CarEntry& car = block.cars[carIdx];
    std::memcpy(car.driverEntry.data(), entry, car.driverEntry.size());
    car.driverPresent = 1;
}

void storeLapRecord(BridgeBlock& block, const unsigned char* record) {
    const auto carIdx = loadAt<std::uint32_t>(record, lap::kCarIdx);
    const auto lapNumber = loadAt<std::uint32_t>(record, lap::kLap);
    // Both fields are checked before the first write, so a rejected record leaves the car
    // untouched.
    if (carIdx > kMaxCarIndex || lapNumber > lap::kMaxLap) return;

    CarEntry& car = block.cars[carIdx];
    // Laps count from 0: a record for lap 0 gives a count of 1, and lap 511 gives 512.
    car.lapCount.store(lapNumber + 1);
    const bool givesNoTime = (record[lap::kFlags] & 0x01) != 0;
    if (!givesNoTime) {
        // The previous crossing is the one stored by this car's last lap event; lap 0 starts from 0.
        const double previous = lapNumber > 0 ? loadAt<double>(car.lapRecord.data(), lap::kTime) : 0.0;
        // With 180.0 stored and 270.5 arriving, the lap took 90.5. The new record may replace the
        // old one only after this, or the difference would be 0.
        const double lastLapTime = loadAt<double>(record, lap::kTime) - previous;
        car.lastLapTime.store(lastLapTime);
        // A NaN best (from a crossing timed NaN) is no best at all, as 0 is: no comparison with
        // it is ever true, so it would otherwise stick.
        const double best = car.bestLapTime.load();
        // After a best of 90.5, a lap of 91.2 changes nothing and 89.9 replaces it. A NaN lap
        // cannot displace a real best, because the comparison is then false.
        if (best == 0.0 || std::isnan(best) || best > lastLapTime) car.bestLapTime.store(lastLapTime);
    }
    // Kept even for a crossing without a time, so the next lap is measured from it.
    std::memcpy(car.lapRecord.data(), record, car.lapRecord.size());
}

}  // namespace

void checkSessionChange(int kind, BridgeBlock& block, const gameclient::DataSlotTable& slots, Console& console) {
    if (kind == kWeekendInfo) {
        const unsigned char* info = detail::payloadOf(slots, kind, block.weekendInfo.size());
        if (info == nullptr) return;
        // A zero first byte means an empty track name. The reset comes before storeEvent copies
        // this same payload, so the new weekend information is written into the reset block.
        if (info[weekend::kAtTrack] == 0 && info[weekend::kTrack] == 0) {
            console.writeLine("Race reset (attrack == 0 & track =='')...");
            resetFullState(block, console);
        }
        return;
    }
    if (kind == kSessionInfo) {
        const unsigned char* info = detail::payloadOf(slots, kind, block.sessionInfo.size());
        if (info == nullptr) return;
        const std::int32_t num = sessionField(info, session::kNum);
        const std::int32_t cookie = sessionField(info, session::kCookie);
        LineBuffer line;
        line.print(console, "Session info : num {},cookie {},state {}", num, cookie,
                   sessionField(info, session::kState));
        // The cookie is tested first and the number only if the cookie is equal, so a change of
        // both resets once and prints the cookie's line.
        if (cookie != sessionField(block.sessionInfo.data(), session::kCookie)) {
            console.writeLine("Session cookie changed ...");
            resetPartialState(block, console);
        } else if (num != sessionField(block.sessionInfo.data(), session::kNum)) {
            console.writeLine("Session num changed ...");
            resetPartialState(block, console);
        }
    }
}

void storeEvent(int kind, BridgeBlock& block, const gameclient::DataSlotTable& slots, std::uint8_t lastPlayerIndex,
                Console& console) {
    switch (kind) {
    case kWeekendInfo:
        detail::copyPayload(block.weekendInfo, slots, kind);
        printWeekendInfo(block, console);
        break;
    case kDriverInCar:
        // The byte is stored as it came, not reduced to 0 or 1. Without a payload the old value
        // stays, but the line is still printed.
        if (const unsigned char* flag = detail::payloadOf(slots, kind, 1)) block.driverInCar = flag[0];
        console.writeLine("kDriverInCar");
        break;
    case kGameIsPaused:
        if (const unsigned char* flag = detail::payloadOf(slots, kind, 1)) block.gamePaused = flag[0];
        console.writeLine("kGameIsPaused");
        break;
    case kCarSetup:
        detail::copyPayload(block.carSetup, slots, kind);
        console.writeLine("kCarSetup");
        break;
    case kPitStop:
        detail::copyPayload(block.pitStop, slots, kind);
        console.writeLine("kPitStop");
        break;
    case kDriverEntry:
        // Without a full entry nothing is stored and no line appears.
        if (const unsigned char* entry = detail::payloadOf(slots, kind, sizeof(CarEntry::driverEntry)))
            storeDriverEntry(block, entry, lastPlayerIndex, console);
        break;
    case kCarFlag:
        if (const unsigned char* payload = detail::payloadOf(slots, kind, 4)) {
            const auto carIdx = loadAt<std::uint32_t>(payload, 0);
            // Nothing in this handler sets the flag back to 0.
            if (carIdx <= kMaxCarIndex) block.cars[carIdx].kind134Flag = 1;
        }
        break;
    case kSessionInfo:
        // Prints nothing, as checkSessionChange has already written the line. This copy is what
        // the next session event is compared with.
        detail::copyPayload(block.sessionInfo, slots, kind);
        break;
    case kLapRecord:
        if (const unsigned char* record = detail::payloadOf(slots, kind, sizeof(CarEntry::lapRecord)))
            storeLapRecord(block, record);
        break;
    case kRaceData:
        detail::copyPayload(block.kind137Data, slots, kind);
        break;
    // Other kinds store nothing, though runIteration has already raised updateCount for them.
    default:
        break;
    }
}

}  // namespace bridge
