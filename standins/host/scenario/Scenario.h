#pragma once
// Scenario files for the host stand-in: what the simulator host does to the plug-in, step by
// step. Portable (no Windows headers) so it can be tested natively and fuzzed.
//
// Format: one step per line, with the text rules both stand-ins share (ScenarioText.h in
// libs/scenario: '#' comments at the start of a line or after blank space, words,
// key=value arguments, 0x integers, repeat headers, "file:line: message" errors).
//
//   setup variant=0 +48=0x11 +4604=22 +5156=33   VehicleSetup fields, used by the next spawn
//   spawn [setup keys]                           OnSpawn (keys change the setup first)
//   despawn                                      OnDespawn
//   telemetry [keys]                             OnTelemetry
//       skip=N selector=N common=W values=W,W,W values2=W,W,W
//       angles=R,R,R vector=X,Y,Z accel=F,F,F word68=W   (BodyState of the first pair)
//       angles2= vector2= accel2= word68_2=               (BodyState of the second pair)
//   engine state=N rpm=W [skip=N]                OnMotorEngine
//   transmission gear=W [skip=N]                 OnTransmission
//   controller +84=W +88=W ... [skip=N]          OnVehicleController
//   dashboard a+52:b=1 b+4=W c+8=W ... [skip=N]  OnDashboard (records a, b and c)
//   wheel p=N q=N planar=A,B a+1340=W b+336=W [skip=N]   OnWheelHub (p at +28, q at +20)
//   sleep MS                                     pause
//   stop / start                                 IPluginV1::Stop / Start (interfaces fetched again)
//   dump                                         print the shared block
//   expect count=N active=N variant=N mapped=0|1 @OFFSET=V ...   check the shared block
//   repeat N [rate=HZ | every MS] STEP           one step N times, HZ times a second or MS apart
//   repeat N [rate=HZ | every MS] ... end        the steps up to 'end', N times; repeats nest 8 deep
//
// Raw fields: RECORD+OFFSET=V writes 32 bits, RECORD+OFFSET:b=V one byte; in a step with one
// record, +OFFSET=V names it. Records: setup; common, values, state, values2, state2 (telemetry);
// engine; transmission; controller; a, b, c (dashboard); placement, a, b (wheel).
// Values: the values both stand-ins share (libs/scenario/ScenarioValue.h). Integers
// (decimal or 0x hex, negative allowed, -2^31 to 2^32-1) are written as 32-bit integers; numbers
// with a point or exponent, nan, inf, or a "pi" suffix (0.5pi, -pi) as single-precision floats
// (finite ones within a float's range). Inside a repeat, FROM..TO changes a value linearly from the
// first to the last iteration of the innermost repeat; "A+B*i" changes it by B each iteration
// (i from 0; 0 outside a repeat). A value with a real in it is a float. 'expect' takes constants.
// Records keep their values from step to step; skip and selector start at 0 in every call.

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
