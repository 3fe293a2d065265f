// Kestro.exe: stands in for the racing game. It keeps the game's memory values at the game's
// offsets from its own image base, plays a scenario file on the game's end of the telemetry
// channel, and reports its process id and image base first.
// Usage: Kestro.exe [--pulse messages|markers|first] SCENARIO
//   (the format is described in scenario/Scenario.h). --pulse overrides the scenario's wake-ups
//   of every message and marker: after each one, after markers only, or only after the first
//   message of a sample (what follows it unpulsed).
// Exit codes are the tools' own (libs/cli/CommandLine.h): 2 a bad command line or scenario,
// 3 an unreadable scenario file, 1 a step that failed or timed out; a scenario's 'exit' step
// chooses its own.

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "libs/cli/CommandLine.h"
#include "libs/support/win/Pacing.h"
#include "libs/support/win/SystemText.h"
#include "standins/gameside/GameEnd.h"
#include "standins/kestro/scenario/Scenario.h"

// The game's memory the bridge reads: part of this image (.bss, costs nothing on disk), so that
// module base + each of the game's offsets lies inside it. External linkage keeps the compiler
// from dropping stores that only another process reads.
unsigned char kestroGameMemory[0xB00000];

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExitStepFailed = tools::code(tools::Exit::CheckFailed);
constexpr auto kRingFullPatience = std::chrono::seconds{2};

// Which writes pulse Ring0; AsWritten keeps each step's own choice.
enum class PulseRule { AsWritten, Messages, Markers, FirstOfSample };

struct StepFailure {
    int line;
    std::string message;
    int exitCode;
};

std::uintptr_t imageBase() { return reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(nullptr)); }

bool memoryCoversGameOffsets() {
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(kestroGameMemory);
    const std::uintptr_t end = start + sizeof kestroGameMemory;
    const std::uintptr_t base = imageBase();
    return base + kestro::kPlayerIndexOffset >= start && base + kestro::kValueOffset + 4 <= end &&
           base + kestro::kVectorOffset + 12 <= end && base + kestro::kMatrixOffset + 36 <= end &&
           base + kestro::kVectorOffset >= start && base + kestro::kMatrixOffset >= start;
}

// A scenario's fractional milliseconds as a step of the clock.
Clock::duration fromMs(double ms) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>{ms});
}

template <class Predicate>
bool pollFor(int timeoutMs, Predicate&& done) {
    const auto deadline = Clock::now() + std::chrono::milliseconds{timeoutMs};
    for (;;) {
        if (done()) return true;
        if (Clock::now() >= deadline) return false;
        ::Sleep(5);
    }
}

class Player {
public:
    Player(const kestro::Scenario& scenario, PulseRule pulseRule) : scenario_(scenario), pulseRule_(pulseRule) {}

    // Returns the exit code of the scenario.
    int play() { return playSteps(scenario_.steps, 0, 1).value_or(0); }

private:
    // Plays steps in pass `pass` of `passes` of the innermost repeat; an exit code ends everything.
    std::optional<int> playSteps(const std::vector<kestro::Step>& steps, std::uint64_t pass, std::uint64_t passes) {
        for (const kestro::Step& step : steps) {
            if (step.kind == kestro::StepKind::Repeat) {
                const auto start = Clock::now();
                const auto count = static_cast<std::uint64_t>(step.repeatCount);
                for (std::uint64_t repeat = 0; repeat < count; ++repeat) {
                    if (step.everyMs > 0.0)
                        pacing::sleepUntil(start + fromMs(step.everyMs * static_cast<double>(repeat)));
                    if (auto code = playSteps(step.body, repeat, count)) return code;
                }
                continue;
            }
            if (auto code = playStep(step, pass, passes)) return code;
        }
        return std::nullopt;
    }

    // The bridge sends subscription, command 2, command 0 after it opened the channel, and
    // command 2 again once it saw the simulation active: that one confirms the session.
    void readCommands() {
        for (const auto& command : game_.readCommands()) {
            if (command.code == 0) sawCommand0_ = true;
            if (command.code == 2 && sawCommand0_) ++confirmations_;
        }
    }

    void requireAttached(const kestro::Step& step) const {
        if (!game_.attached()) throw StepFailure{step.line, "not attached to the channel", kExitStepFailed};
    }

    template <class Write>
    void writeWithPatience(const kestro::Step& step, Write&& write) {
        requireAttached(step);
        const auto deadline = Clock::now() + kRingFullPatience;
        while (!write()) {
            if (Clock::now() >= deadline) throw StepFailure{step.line, "the incoming ring stayed full", kExitStepFailed};
            ::Sleep(1);
        }
    }

    // Whether this message (or marker) write pulses, by the rule and the step; a sample starts
    // after a marker, or at the first write.
    bool pulses(const kestro::Step& step, bool marker) {
        const bool first = !inSample_;
        inSample_ = !marker;
        switch (pulseRule_) {
        case PulseRule::AsWritten: return step.pulse;
        case PulseRule::Messages: return true;
        case PulseRule::Markers: return marker;
        case PulseRule::FirstOfSample: return first;
        }
        return step.pulse;
    }

    std::optional<int> playStep(const kestro::Step& step, std::uint64_t pass, std::uint64_t passes) {
        using kestro::StepKind;
        switch (step.kind) {
        case StepKind::Attach:
            sawCommand0_ = false;
            confirmations_ = confirmationsUsed_ = 0;
            if (!pollFor(step.timeoutMs, [&] { return game_.attach("Kestro"); }))
                throw StepFailure{step.line, "no channel to attach to within " + std::to_string(step.timeoutMs) + " ms",
                                  kExitStepFailed};
            break;
        case StepKind::WaitSubscribed:
            requireAttached(step);
            if (!pollFor(step.timeoutMs, [&] {
                    readCommands();
                    return game_.haveMask();
                }))
                throw StepFailure{step.line, "no subscription within " + std::to_string(step.timeoutMs) + " ms",
                                  kExitStepFailed};
            break;
        case StepKind::WaitConnected:
            requireAttached(step);
            if (!pollFor(step.timeoutMs, [&] {
                    readCommands();
                    return confirmations_ > confirmationsUsed_;
                }))
                throw StepFailure{step.line, "no confirmation of the simulation within " + std::to_string(step.timeoutMs) +
                                                 " ms",
                                  kExitStepFailed};
            confirmationsUsed_ = confirmations_;
            break;
        case StepKind::WaitDetached:
            requireAttached(step);
            if (!pollFor(step.timeoutMs, [&] {
                    readCommands();
                    return game_.clientAttached() == 0;
                }))
                throw StepFailure{step.line, "the bridge kept the channel for " + std::to_string(step.timeoutMs) + " ms",
                                  kExitStepFailed};
            game_.detach();
            break;
        case StepKind::Detach:
            game_.detach();
            break;
        case StepKind::Sim:
            requireAttached(step);
            game_.setSimActive(step.on);
            break;
        case StepKind::Memory:
            for (const auto& field : step.memory) {
                const auto bytes = kestro::encodeField(field, pass, passes);
                unsigned char* target = reinterpret_cast<unsigned char*>(imageBase() + field.offset);
                std::memcpy(target, bytes.data(), bytes.size());
            }
            break;
        case StepKind::Message: {
            // The game sends only what the bridge subscribed to, by its latest mask.
            requireAttached(step);
            readCommands();
            if (!game_.subscribed(step.message.kind)) break;
            const auto payload = kestro::buildPayload(step.message, pass, passes);
            const bool pulse = pulses(step, false);
            writeWithPatience(step, [&] {
                return game_.writeMessage(step.message.kind, payload.data(), static_cast<std::uint16_t>(payload.size()), pulse);
            });
            break;
        }
        case StepKind::SampleEnd: {
            const bool pulse = pulses(step, true);
            writeWithPatience(step, [&] { return game_.writeSampleEnd(pulse); });
            break;
        }
        case StepKind::Raw:
            writeWithPatience(step, [&] { return game_.writeRaw(step.raw.data(), step.raw.size()); });
            break;
        case StepKind::Overrun:
            requireAttached(step);
            game_.raiseOverrun();
            break;
        case StepKind::WaitOverrunCleared:
            requireAttached(step);
            if (!pollFor(step.timeoutMs, [&] { return !game_.overrunRaised(); }))
                throw StepFailure{step.line, "the overrun flag was not cleared within " + std::to_string(step.timeoutMs) +
                                                 " ms",
                                  kExitStepFailed};
            break;
        case StepKind::Storm:
            requireAttached(step);
            playStorm(step.storm);
            break;
        case StepKind::Sleep: {
            const double ms = step.sleepMs.at(pass, passes);
            if (ms > 0.0) pacing::sleepUntil(Clock::now() + fromMs(ms));
            break;
        }
        case StepKind::Mark:
            std::printf("mark %s\n", step.text.c_str());
            std::fflush(stdout);
            break;
        case StepKind::Exit:
            return step.exitCode;
        case StepKind::Hang:
            ::Sleep(INFINITE);
            break;
        case StepKind::Repeat:
            break;
        }
        return std::nullopt;
    }

    // Wake-ups and unfinished samples as fast as they go; a full ring drops the data, as the
    // point is the bridge's time, not the bytes.
    void playStorm(const kestro::StormSpec& storm) {
        const unsigned char kind1[76] = {};
        const bool data = storm.data && game_.subscribed(1);
        const auto end = Clock::now() + fromMs(storm.ms);
        while (Clock::now() < end) {
            if (storm.pulses) game_.pulse(0);
            if (storm.overruns) game_.pulse(1);
            if (data) static_cast<void>(game_.writeMessage(1, kind1, sizeof kind1));
        }
    }

    const kestro::Scenario& scenario_;
    const PulseRule pulseRule_;
    bool inSample_ = false;  // a message was written since the last marker
    gameside::GameEnd game_;
    bool sawCommand0_ = false;
    int confirmations_ = 0;
    int confirmationsUsed_ = 0;
};

}  // namespace

int main() {
    CLI::App app{"Stands in for the racing game: plays a scenario on the game's end of the telemetry channel.",
                 "Kestro"};
    tools::applyConvention(app);
    std::string fileName;
    app.add_option("scenario", fileName, "scenario file to play")->required();
    std::string pulseRule;
    app.add_option("--pulse", pulseRule,
                   "which writes pulse, whatever the scenario says: messages (each message and marker), markers, "
                   "or first (the first message of each sample)")
        ->check(CLI::IsMember({"messages", "markers", "first"}));
    const tools::win::Utf8Arguments arguments;
    if (const auto exitCode = tools::parse(app, arguments.argc(), arguments.argv(), std::cout, std::cerr)) return *exitCode;

    const tools::win::FileText file = tools::win::readWholeFile(fileName);
    if (!file.bytes) {
        std::fprintf(stderr, "Kestro: %s\n", file.error.c_str());
        return tools::code(tools::Exit::FileAccess);
    }
    const auto parsed = kestro::parseScenario(*file.bytes, fileName);
    if (!parsed.scenario) {
        std::fprintf(stderr, "Kestro: %s\n", parsed.error.describe().c_str());
        return tools::code(tools::Exit::Usage);
    }
    if (!memoryCoversGameOffsets()) {
        std::fputs("Kestro: the game's memory region does not cover the game's offsets\n", stderr);
        return tools::code(tools::Exit::CheckFailed);
    }

    std::printf("Kestro pid %lu base %08lX\n", static_cast<unsigned long>(::GetCurrentProcessId()),
                static_cast<unsigned long>(imageBase()));
    std::fflush(stdout);

    const PulseRule rule = pulseRule == "messages" ? PulseRule::Messages
                           : pulseRule == "markers"  ? PulseRule::Markers
                           : pulseRule == "first"    ? PulseRule::FirstOfSample
                                                     : PulseRule::AsWritten;
    Player player{*parsed.scenario, rule};
    try {
        return player.play();
    } catch (const StepFailure& failure) {
        std::fprintf(stderr, "Kestro: %s:%d: %s\n", fileName.c_str(), failure.line, failure.message.c_str());
        return failure.exitCode;
    }
}
