// HVDemoView: turns the JSON lines of HVInspect into short lines for the demo, so the block's
// numbers can be watched moving between the programs' own console lines.
//   HVInspect --live --json ... | HVDemoView live       two lines per frame
//   HVInspect --once --json ... | HVDemoView summary    what the block holds at the end
// Either block; the kind comes from each line's "block" member. The Movenna words are read the
// way the demo's host scenario (standins/demo/drive.movenna) fills them.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "libs/cli/CommandLine.h"
#include "libs/support/win/SystemText.h"

namespace {

using Json = nlohmann::json;

// The length comes from the string, not from a terminator, and the text is not a format, so
// percent signs in an echoed line stay as they are. The flush after each line matters when stdout
// is a pipe or file: buffered lines would otherwise appear late and out of step with other
// programs' output.
void emit(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Numbers in the inspector's JSON are null for NaN and infinities.
double number(const Json& json, double fallback = 0.0) { return json.is_number() ? json.get<double>() : fallback; }

// `contains` is false for anything but an object, so a null or array gives 0.0 too. The check has
// to come first, because `[]` on a const Json must not be used with a missing key. Callers cannot
// tell an absent value from a real 0.
double member(const Json& json, const char* key) { return json.contains(key) ? number(json[key]) : 0.0; }

// The tests run left to right: key present, value an array, index inside it. Only then is the
// element read, since a const `[]` does no bounds check of its own. A missing or short array
// prints as zeros.
double element(const Json& json, const char* key, std::size_t index) {
    return json.contains(key) && json[key].is_array() && json[key].size() > index ? number(json[key][index]) : 0.0;
}

// The type test keeps `get<std::string>` from throwing on a number or null; such members read as
// empty text.
std::string text(const Json& json, const char* key) {
    return json.contains(key) && json[key].is_string() ? json[key].get<std::string>() : std::string{};
}

// The result is appended straight after a number, so each non-empty form brings its own leading
// space. A state other than the two named, or none, reads as measuring.
std::string rateText(const Json& frame) {
    if (!frame.contains("rate")) return "";
    const Json& rate = frame["rate"];
    const std::string state = text(rate, "state");
    if (state == "updating") return fmt::format(" ({:.0f}/s)", member(rate, "perSecond"));
    if (state == "stalled") return fmt::format(" (no change for {:.1f} s)", member(rate, "secondsSinceChange"));
    return " (measuring)";
}

// Matches the car's own "index" member, not its position in the array. The pointer refers into
// `block`, so it is valid only while that object lives. Null means no such car, and callers must
// check.
const Json* carOf(const Json& block, double index) {
    if (!block.contains("cars") || !block["cars"].is_array()) return nullptr;
    for (const Json& car : block["cars"])
        if (member(car, "index") == index) return &car;
    return nullptr;
}

void kestroLive(const Json& b) {
    const double player = member(b, "playerIndex");
    std::string laps = "no laps";
    // A car that isn't in the list and one with no completed lap both leave "no laps" standing, so
    // zero lap times are not shown as if they were results.
    if (const Json* car = carOf(b, player); car != nullptr && member(*car, "lapCount") > 0)
        laps = fmt::format("laps {:.0f} last {:.3f} best {:.3f}", member(*car, "lapCount"), member(*car, "lastLapTime"),
                           member(*car, "bestLapTime"));
    emit(fmt::format("t {:4.1f} s  updateCount {:.0f}{}  session {:.0f}  gamePaused {:.0f}  playerIndex {:.0f}  {}",
                     member(b, "time"), member(b, "updateCount"), rateText(b), b.contains("session") ? member(b["session"], "num") : 0.0,
                     member(b, "gamePaused"), player, laps));
    emit(fmt::format("  speed {:5.1f} m/s  localAccelG ({:+.2f}, {:+.2f}, {:+.2f})  sampledYaw {:6.1f} Pitch {:+.1f} Roll {:+.1f}  "
                     "sampledRateLocal ({:+.1f}, {:+.1f}, {:+.1f})  sampledValue {:.0f}  sampleAge {:.3f}",
                     member(b, "speed"), element(b, "localAccelG", 0), element(b, "localAccelG", 1), element(b, "localAccelG", 2),
                     member(b, "sampledYaw"), member(b, "sampledPitch"), member(b, "sampledRoll"),
                     element(b, "sampledRateLocal", 0), element(b, "sampledRateLocal", 1), element(b, "sampledRateLocal", 2),
                     member(b, "sampledValue"), member(b, "sampleAge")));
}

void kestroSummary(const Json& b) {
    const double player = member(b, "playerIndex");
    emit(fmt::format("Local\\HVKestro: {:.0f} updates published; track \"{}\", session {:.0f}", member(b, "updateCount"),
                     b.contains("weekend") ? text(b["weekend"], "track") : "", b.contains("session") ? member(b["session"], "num") : 0.0));
    // Pointers into `b`: sorting swaps them without copying the JSON objects or changing the
    // block.
    std::vector<const Json*> cars;
    if (b.contains("cars") && b["cars"].is_array())
        for (const Json& car : b["cars"]) cars.push_back(&car);
    // Most laps first, then the best lap time; cars without a time last.
    std::stable_sort(cars.begin(), cars.end(), [](const Json* x, const Json* y) {
        if (member(*x, "lapCount") != member(*y, "lapCount")) return member(*x, "lapCount") > member(*y, "lapCount");
        const double bx = member(*x, "bestLapTime"), by = member(*y, "bestLapTime");
        // A time of 0 or less counts as 1e9 seconds. With equal laps, best times 0 and 21.4
        // compare as 1e9 and 21.4, so the timed car comes first. Two cars without a time compare
        // equal, and the stable sort keeps them in the block's order.
        return (bx > 0 ? bx : 1e9) < (by > 0 ? by : 1e9);
    });
    for (const Json* car : cars) {
        const bool isPlayer = member(*car, "index") == player;
        emit(fmt::format("  car {:2.0f} {:<14} laps {:.0f}  last lap {:7.3f} s  best lap {:7.3f} s{}", member(*car, "index"),
                         text(*car, "name"), member(*car, "lapCount"), member(*car, "lastLapTime"), member(*car, "bestLapTime"),
                         isPlayer ? "   <- player" : ""));
    }
    // Metres per second times 3.6 gives km/h: 20 m/s prints as 72 km/h.
    emit(fmt::format("  last speed {:.1f} m/s ({:.0f} km/h), localAccelG ({:+.2f}, {:+.2f}, {:+.2f}), sampledYaw {:.1f}", member(b, "speed"),
                     member(b, "speed") * 3.6, element(b, "localAccelG", 0), element(b, "localAccelG", 1),
                     element(b, "localAccelG", 2), member(b, "sampledYaw")));
}

// The Movenna block's fields by name: each has its offset and a value (a word as its name reads it).
class MovennaFields {
public:
    // Keeps a reference, not a copy: the block must outlive this object, so don't construct it
    // from a temporary.
    explicit MovennaFields(const Json& block) : block_(block) {}
    // An unknown or misspelt name gives 0.0 without any error, so names here must match the JSON
    // exactly.
    [[nodiscard]] double real(const char* name) const {
        return block_.contains("fields") && block_["fields"].contains(name) ? member(block_["fields"][name], "value") : 0.0;
    }
    // Truncates toward zero; used for the gear so that it prints without decimals, and -1 stays
    // -1.
    [[nodiscard]] long long integer(const char* name) const { return static_cast<long long>(real(name)); }
    // A slot past the end of the array gives 0.0, so a caller may ask for four wheels whatever the
    // block holds.
    [[nodiscard]] double wheel(std::size_t slot, const char* name) const {
        if (!block_.contains("wheelSlots") || !block_["wheelSlots"].is_array() || slot >= block_["wheelSlots"].size()) return 0.0;
        const Json& slotJson = block_["wheelSlots"][slot];
        return slotJson.contains("fields") && slotJson["fields"].contains(name) ? member(slotJson["fields"][name], "value") : 0.0;
    }

private:
    const Json& block_;
};

void movennaLive(const Json& b) {
    const MovennaFields f(b);
    // The numbers after @ are fixed text in the format. Values are looked up by name, so a changed
    // offset in the JSON does not alter these labels.
    emit(fmt::format("t {:4.1f} s  updateCount {:.0f}{}  vehicleActive {:.0f}  speed@32 {:5.1f} m/s  rpm@36 {:5.0f}  gear@52 {}  "
                     "throttle@48 {:.2f} brake@8 {:.2f} steer@12 {:+.2f}",
                     member(b, "time"), member(b, "updateCount"), rateText(b), f.real("vehicleActive"), f.real("speed"), f.real("rpm"), f.integer("gear"),
                     f.real("throttle"), f.real("brake"), f.real("steering")));
    emit(fmt::format("  heading@64 {:+6.1f} pitch@72 {:+.1f} roll@68 {:+.1f} deg  accel@76,80,84 ({:+.1f}, {:+.1f}, {:+.1f})  "
                     "water@192 {:.0f} C  fuel@208 {:.1f} l  wheel speed@+24 {:.0f} {:.0f} {:.0f} {:.0f} rad/s",
                     f.real("heading"), f.real("pitch"), f.real("roll"), f.real("accelLongitudinal"), f.real("accelLateral"), f.real("accelVertical"), f.real("waterTemperature"), f.real("fuel"),
                     f.wheel(0, "wheelSpeed"), f.wheel(1, "wheelSpeed"), f.wheel(2, "wheelSpeed"), f.wheel(3, "wheelSpeed")));
}

void movennaSummary(const Json& b) {
    const MovennaFields f(b);
    // A missing vehicleActive also reads as 0 and so prints as despawned.
    emit(fmt::format("Local\\HVMOVENNATelemetry: {:.0f} updates published; vehicleActive {:.0f}{}, variantFlag {:.0f}",
                     member(b, "updateCount"), f.real("vehicleActive"), f.real("vehicleActive") == 0 ? " (despawned)" : "", f.real("variantFlag")));
    emit(fmt::format("  last speed {:.1f} m/s ({:.0f} km/h), rpm {:.0f}, gear {}, fuel {:.1f} l, water {:.0f} C", f.real("speed"),
                     f.real("speed") * 3.6, f.real("rpm"), f.integer("gear"), f.real("fuel"), f.real("waterTemperature")));
}

}  // namespace

int main() {
    CLI::App app{"Turns HVInspect's JSON lines on standard input into short lines for the demo.", "HVDemoView"};
    tools::applyConvention(app);
    std::string mode;
    app.add_option("mode", mode, "live: two lines per frame; summary: what the block holds at the end")
        ->required()
        ->check(CLI::IsMember({"live", "summary"}));
    const tools::win::Utf8Arguments arguments;
    // Parsing fills `mode` and must run before the loop reads it. A returned code ends the program
    // here, before any input is read.
    if (const auto exitCode = tools::parse(app, arguments.argc(), arguments.argv(), std::cout, std::cerr)) return *exitCode;
    std::string line;
    int shown = 0;
    while (std::getline(std::cin, line)) {
        // JSON parsing would skip a trailing carriage return as whitespace, but a line echoed
        // below would carry it to the output.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // With exceptions turned off, malformed text yields a discarded value instead of ending
        // the loop; an empty line does so too.
        const Json block = Json::parse(line, nullptr, false);
        // A line such as 42 is valid JSON but has no members, so it is echoed as well.
        if (block.is_discarded() || !block.is_object()) {
            emit(line);  // not a frame (a message of the inspector): shown as it is
            continue;
        }
        // Every other object, including one without a "block" member, is shown as the Movenna
        // block.
        const bool kestro = text(block, "block") == "Local\\HVKestro";
        if (mode == "live") {
            kestro ? kestroLive(block) : movennaLive(block);
        } else {
            kestro ? kestroSummary(block) : movennaSummary(block);
        }
        // Echoed lines skip this through `continue`, so input made up only of messages still ends
        // with CheckFailed.
        ++shown;
    }
    // Nothing to show means the inspector gave no frame: the demo checks for that.
    return shown > 0 ? tools::code(tools::Exit::Ok) : tools::code(tools::Exit::CheckFailed);
}
