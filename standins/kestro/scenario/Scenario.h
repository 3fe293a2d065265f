#pragma once
// Scenarios of the Kestro.exe game stand-in: a readable line-based script of memory values,
// telemetry samples, events, simulation on/off and other things a game does. Portable (no
// <windows.h>): the whole file is parsed here before anything is played.
//
// Format: one step per line, with the text rules both stand-ins share (ScenarioText.h in
// libs/scenario: '#' comments at the start of a line or after blank space, words and
// double-quoted texts, key=value, 0x integers, repeat headers, "file:line: message" errors).
//
//   attach [timeout-ms]            wait until the bridge's channel exists, then attach (default 10000)
//   wait-subscribed [timeout-ms]   read the bridge's commands until its subscription arrived
//   wait-connected [timeout-ms]    read the bridge's commands until it confirmed the simulation
//                                  (its command 2 that follows the command 0 of the subscription)
//   wait-detached [timeout-ms]     wait until the bridge closed its end, then detach
//   detach                         let go of the channel
//   sim on|off                     the simActive byte of the channel's header
//   player <n>                     player car index byte (module base + 0x806926), 255 = none
//   value <f>                      float at module base + 0x9A13E0
//   vector <x> <y> <z>             floats at module base + 0x8087B8
//   matrix <m0> ... <m8>           floats at module base + 0x808804, row by row
//   sample <field=value>...        one telemetry sample, then the end-of-sample marker. Fields:
//                                    id=<u32> time=<f64>               kind 0 (20 bytes)
//                                    vel=<x>,<y>,<z> yaw= pitch= roll=  kind 1 (76 bytes)
//                                    cars=<idx>,<idx>,...              kind 65, one 44-byte entry each
//                                    k<N>=<hex>                        data kind N (0..126) as given;
//                                                                      with fields above: the base bytes
//   event <kind|name> <field=value>...   one event message, payload of the kind's full size:
//                                    128 weekend  attrack= track="" sessions="" options=""
//                                    129 driverincar value=    130 paused value=
//                                    131 carsetup  132 pitstop  137 kind137   (hex= only)
//                                    133 driver   car= name=""   134 carflag car=
//                                    135 session  num= cookie= state=
//                                    136 lap      car= lap= flags= time=
//                                  every event also takes hex=<hex> (bytes from offset 0, under
//                                  the fields) and len=<n> (payload length, also beyond the size)
//   message <kind> [<hex>]         one framed message with exactly these payload bytes
// Like the game, sample, event and message steps send only the kinds of the bridge's latest
// subscription (none before it): a step of another kind is played as nothing.
//   end-sample                     a bare end-of-sample marker
//   raw <hex>                      bytes into the incoming ring as they are (malformed frames)
//   overrun                        raise the incoming overrun flag
//   storm <ms> <what>...           for <ms>, as fast as it can, any of: "pulses" (Ring0 pulsed
//                                  with nothing written), "overruns" (Ring1 pulsed, the flag left
//                                  alone), "data" (kind-1 samples with no end marker)
//   wait-overrun-cleared [timeout-ms]  fail unless the bridge clears the flag in time
//   sleep <ms>
//   mark <text>                    prints "mark <text>" on standard output (for tests to sync on);
//                                  the text as written, up to a comment
//   repeat <n> [every <ms>|rate=<hz>]  the steps up to the matching "end", n times (0 to 10000000);
//   end                            with "every" the passes start <ms> apart (a 1 ms period gives a
//                                  1,000 Hz stream), with "rate" <hz> a second; blocks nest 8 deep
//   exit [code]                    end the game (default code 0)
//   hang                           stop doing anything until killed
//
// Numbers: the values both stand-ins share (libs/scenario/ScenarioValue.h): an integer
// (0x too) or a real (nan, inf and "pi" multiples too), "<a>+<b>*i" linear in the pass i of the
// innermost repeat (0 outside one), or "<from>..<to>" over the passes of the innermost repeat.
// Integers are rounded and clamped to their type; a value out of its type's range as written (a
// range at either end) is refused. Counts, kinds, lengths, time-outs and exit codes are integers
// (0x too); sleep and storm times are finite and not negative, a storm's constant.
// Hex: pairs of hex digits, optionally followed by "*<count>" to repeat them ("00*2113").
//
// Example:
//   attach
//   wait-subscribed
//   player 3
//   vector 3 4 0
//   sim on
//   wait-connected
//   event session num=1 cookie=77 state=2
//   repeat 200 every 5
//     sample id=1 time=0+0.005*i vel=10+0.1*i,0,0
//   end
//   mark done
//   sim off
//   wait-detached
//   exit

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
