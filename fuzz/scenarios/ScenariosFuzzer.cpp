// Both stand-ins read scenario files that users write. Any text must give either a scenario that
// the players can use as it is, or one error naming the file and a line of it; never a crash, a
// read outside the text, or a step that would write outside its record or payload.
// Every input is given to both readers.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzBytes.h"
#include "libs/scenario/ScenarioText.h"
#include "standins/kestro/scenario/Scenario.h"
#include "standins/host/scenario/Block.h"
#include "standins/host/scenario/Records.h"
#include "standins/host/scenario/Runner.h"
#include "standins/host/scenario/Scenario.h"

namespace {

constexpr std::string_view kFileName = "fuzz.scenario";

std::uint32_t lineCount(std::string_view text) {
    return static_cast<std::uint32_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// ---- Kestro.exe --------------------------------------------------------------------------------

void checkKestroMessage(const kestro::MessageSpec& message, std::uint64_t passes) {
    FUZZ_CHECK(message.length <= 65535);
    for (const std::uint64_t pass : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{9'999'999}}) {
        const auto payload = kestro::buildPayload(message, pass, passes);
        FUZZ_CHECK(payload.size() == message.length);
    }
}

// depth: the repeats around the steps; passes: those of the innermost.
void checkKestroSteps(const std::vector<kestro::Step>& steps, std::uint32_t lines, std::size_t depth, std::uint64_t passes) {
    for (const kestro::Step& step : steps) {
        FUZZ_CHECK(step.line >= 1 && static_cast<std::uint32_t>(step.line) <= lines);
        FUZZ_CHECK(step.kind == kestro::StepKind::Repeat || step.body.empty());
        switch (step.kind) {
        case kestro::StepKind::Repeat:
            FUZZ_CHECK(step.repeatCount >= 0 && step.everyMs >= 0.0);
            FUZZ_CHECK(depth < scenariotext::kMaxRepeatDepth);
            checkKestroSteps(step.body, lines, depth + 1, static_cast<std::uint64_t>(step.repeatCount));
            break;
        case kestro::StepKind::Message: checkKestroMessage(step.message, passes); break;
        case kestro::StepKind::Raw: FUZZ_CHECK(!step.raw.empty() && step.raw.size() <= 65526); break;
        case kestro::StepKind::Storm:
            FUZZ_CHECK(step.storm.ms > 0.0 && std::isfinite(step.storm.ms));
            FUZZ_CHECK(step.storm.pulses || step.storm.overruns || step.storm.data);
            break;
        case kestro::StepKind::Sleep:
            // The player turns the time into a clock duration: never a nan or an infinity.
            FUZZ_CHECK(std::isfinite(step.sleepMs.first.real) && std::isfinite(step.sleepMs.second.real));
            break;
        case kestro::StepKind::Memory:
            for (const kestro::FieldWrite& field : step.memory) {
                const auto bytes = kestro::encodeField(field, 0, passes);
                FUZZ_CHECK(bytes.size() == (field.type == kestro::FieldType::U8 ? 1u : 4u));
            }
            break;
        default: break;
        }
    }
}

void checkKestro(std::string_view text) {
    const kestro::ParseResult result = kestro::parseScenario(text, kFileName);
    if (!result.scenario) {
        const kestro::ParseError& error = result.error;
        FUZZ_CHECK(error.file == kFileName);
        FUZZ_CHECK(error.line >= 1 && static_cast<std::uint32_t>(error.line) <= lineCount(text));
        FUZZ_CHECK(!error.message.empty());
        FUZZ_CHECK(startsWith(error.describe(), std::string(kFileName) + ":" + std::to_string(error.line) + ": "));
        return;
    }
    checkKestroSteps(result.scenario->steps, lineCount(text), 0, 1);
}

// ---- MovennaHost.exe ---------------------------------------------------------------------------

// Counts what the runner hands on; the records it writes are heap buffers of the sizes the
// plug-in reads, so a write outside a record is a sanitizer report.
class CountingTarget final : public host::HostTarget {
public:
    void call(host::Action, const host::RecordSet&) override { ++calls; }
    bool control(const host::Step& step) override {
        if (step.action == host::Action::Expect) {
            const host::BlockWords block{};
            const auto withBlock = host::checkExpectations(step, &block);
            const auto withoutBlock = host::checkExpectations(step, nullptr);
            FUZZ_CHECK(withBlock.size() <= step.expectations.size());
            FUZZ_CHECK(withoutBlock.size() <= step.expectations.size());
        }
        return true;
    }
    void pace(std::size_t depth, std::uint64_t, double rateHz) override {
        FUZZ_CHECK(depth < host::kMaxRepeatDepth);
        FUZZ_CHECK(rateHz > 0.0 && rateHz <= 1e6);
    }
    void afterStep(const host::Step&, std::uint64_t) override {}
    std::uint64_t calls = 0;
};

// depth: the repeats around the step.
void checkHostStep(const host::Step& step, std::uint32_t lines, std::size_t depth) {
    FUZZ_CHECK(step.line >= 1 && step.line <= lines);
    for (const host::FieldWrite& write : step.writes) {
        const std::size_t width = write.singleByte ? 1 : 4;
        FUZZ_CHECK(write.offset + width <= host::recordInfo(write.record).size);
        // The ends of a change, as the runner computes them in a long repeat.
        (void)write.value.bitsAt(0, step.repeatCount);
        (void)write.value.bitsAt(step.repeatCount > 0 ? step.repeatCount - 1 : 0, step.repeatCount);
    }
    for (const host::Expectation& expectation : step.expectations) {
        if (expectation.target == host::ExpectTarget::Word)
            FUZZ_CHECK(expectation.offset % 4 == 0 && expectation.offset + 4 <= host::kBlockSize);
    }
    if (step.action == host::Action::Repeat) {
        FUZZ_CHECK(depth < host::kMaxRepeatDepth && !step.body.empty());
        FUZZ_CHECK(step.repeatCount >= 1 && step.repeatCount <= 1'000'000'000);
        for (const host::Step& inner : step.body) {
            checkHostStep(inner, lines, depth + 1);
            for (const host::FieldWrite& write : inner.writes) {
                (void)write.value.bitsAt(step.repeatCount - 1, step.repeatCount);
                (void)write.value.numberAt(step.repeatCount / 2, step.repeatCount);
            }
        }
    }
}

// Nested repeats multiply: two passes each keep a deep nest quick.
void shortenRepeats(std::vector<host::Step>& steps) {
    for (host::Step& step : steps) {
        step.repeatCount = std::min<std::uint64_t>(step.repeatCount, 2);
        shortenRepeats(step.body);
    }
}

void checkHost(std::string_view text) {
    const host::ParseResult result = host::parseScenario(text, kFileName);
    if (!result.scenario) {
        const host::ParseError& error = result.error;
        FUZZ_CHECK(error.file == kFileName);
        FUZZ_CHECK(error.line >= 1 && static_cast<std::uint32_t>(error.line) <= lineCount(text));
        FUZZ_CHECK(!error.message.empty());
        FUZZ_CHECK(startsWith(error.describe(), std::string(kFileName) + ":" + std::to_string(error.line) + ": "));
        return;
    }
    host::Scenario scenario = *result.scenario;
    FUZZ_CHECK(scenario.fileName == kFileName);
    for (const host::Step& step : scenario.steps) checkHostStep(step, lineCount(text), 0);

    // Played with short repeats: the writes land in the records exactly as in a long run.
    shortenRepeats(scenario.steps);
    host::RecordSet records;
    CountingTarget target;
    FUZZ_CHECK(host::runScenario(scenario, records, target));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the input's size, so a read past the text's end is a sanitizer report.
    const std::vector<char> copy(data, data + size);
    const std::string_view text(copy.data(), copy.size());
    checkKestro(text);
    checkHost(text);
    return 0;
}
