#pragma once
// Scenario files for the host stand-in: what the simulator host does to the plug-in, step by
// step. Portable, so it is tested natively and fuzzed. Every step and field: docs/tools.md,
// "MovennaHost.exe, the simulator host stand-in".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/scenario/ScenarioResult.h"
#include "libs/scenario/ScenarioText.h"
#include "libs/scenario/ScenarioValue.h"
#include "standins/host/scenario/Records.h"

namespace host {

// Repeats nest at most this deep, one-line repeats included.
inline constexpr std::size_t kMaxRepeatDepth = scenariotext::kMaxRepeatDepth;

// One value of the scenario as the host writes it into a 32-bit word.
struct ScenarioValue {
    scenariotext::Value value;
    bool single = false;  // written as a single-precision float; else as a 32-bit integer

    // Bits written for iteration index of count (count 1 gives the start value).
    [[nodiscard]] std::uint32_t bitsAt(std::uint64_t index, std::uint64_t count) const noexcept;
    [[nodiscard]] double numberAt(std::uint64_t index, std::uint64_t count) const noexcept;
};

struct FieldWrite {
    RecordId record = RecordId::Call;
    std::uint32_t offset = 0;
    bool singleByte = false;
    ScenarioValue value;
};

enum class ExpectTarget : std::uint8_t { Word, Mapped };

struct Expectation {
    ExpectTarget target = ExpectTarget::Word;
    std::uint32_t offset = 0;  // block offset of the word
    std::string key;           // as written, for messages
    ScenarioValue value;
};

enum class Action : std::uint8_t {
    Setup, Spawn, Despawn, Telemetry, Engine, Transmission, Controller, Dashboard, Wheel,
    Sleep, Stop, Start, Dump, Expect, Repeat,
};

[[nodiscard]] std::string_view actionName(Action action) noexcept;

struct Step {
    Action action = Action::Dump;
    std::uint32_t line = 0;
    std::vector<FieldWrite> writes;
    std::vector<Expectation> expectations;
    std::uint32_t sleepMs = 0;
    std::uint64_t repeatCount = 0;
    double rateHz = 0.0;  // 0: as fast as possible
    std::vector<Step> body;
};

struct Scenario {
    std::string fileName;
    std::vector<Step> steps;
};

using ParseError = scenariotext::ParseError;
using ParseResult = scenariotext::ParseResult<Scenario>;

// Parses the whole text before anything runs; the first fault is the one reported.
[[nodiscard]] ParseResult parseScenario(std::string_view text, std::string_view fileName);

// Parses one number as written in a scenario ("12", "-0x10", "1.5", "nan", "0.5pi").
[[nodiscard]] std::optional<ScenarioValue> parseNumber(std::string_view text);

}  // namespace host
