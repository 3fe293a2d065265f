#pragma once
// Scenarios of the Kestro.exe game stand-in: a line-based script of what a game does (memory
// values, telemetry samples, events, simulation on/off). Portable: the whole file is parsed here
// before anything is played. Every step and field: docs/tools.md, "Kestro.exe, the game stand-in".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libs/scenario/ScenarioResult.h"
#include "libs/scenario/ScenarioValue.h"
#include "standins/kestro/scenario/Payload.h"

namespace kestro {

enum class StepKind : std::uint8_t {
    Attach, WaitSubscribed, WaitConnected, WaitDetached, Detach, Sim, Memory, Message, SampleEnd, Raw, Overrun,
    WaitOverrunCleared, Sleep, Mark, Repeat, Exit, Hang, Storm,
};

struct StormSpec {
    double ms = 0.0;
    bool pulses = false;    // Ring0 without data
    bool overruns = false;  // Ring1 without the flag
    bool data = false;      // samples that never end
};

struct Step {
    StepKind kind = StepKind::Hang;
    int line = 0;                           // line in the scenario file, for messages
    int timeoutMs = 0;                      // Attach and the wait-... steps
    bool on = false;                        // Sim
    int exitCode = 0;                       // Exit
    std::vector<FieldWrite> memory;         // Memory: offsets from the module base
    MessageSpec message;                    // Message
    bool pulse = true;                      // Message, SampleEnd: pulse Ring0 after the write
    std::vector<unsigned char> raw;         // Raw
    scenariotext::Value sleepMs;            // Sleep
    std::string text;                       // Mark
    int repeatCount = 0;                    // Repeat
    double everyMs = 0.0;                   // Repeat: 0 = as fast as possible
    std::vector<Step> body;                 // Repeat: its steps, up to its "end"
    StormSpec storm;                        // Storm
};

struct Scenario {
    std::vector<Step> steps;
};

using ParseError = scenariotext::ParseError;
using ParseResult = scenariotext::ParseResult<Scenario>;

// Parses a whole scenario; the first error found ends the parse.
[[nodiscard]] ParseResult parseScenario(std::string_view text, std::string_view fileName);

// Offsets in the game's memory that a scenario writes, and the size of the region they need.
// Written here again on purpose rather than taken from bridge/core/GameMemoryLayout.h: the stand-in
// plays the game, and its own copy checks the bridge's layout instead of agreeing with it by
// construction.
inline constexpr std::uintptr_t kPlayerIndexOffset = 0x806926;
inline constexpr std::uintptr_t kValueOffset = 0x9A13E0;
inline constexpr std::uintptr_t kVectorOffset = 0x8087B8;
inline constexpr std::uintptr_t kMatrixOffset = 0x808804;

}  // namespace kestro
