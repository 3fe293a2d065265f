#include "standins/host/scenario/Scenario.h"

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <span>

#include "libs/support/TextFile.h"
#include "libs/scenario/RepeatBuilder.h"
#include "libs/scenario/ScenarioText.h"
#include "libs/scenario/ScenarioValue.h"
#include "standins/host/scenario/Block.h"

namespace host {

namespace {

using scenariotext::Word;

enum class AliasKind : std::uint8_t {
    Int32,  // integers only (states, selectors, placements)
    Float,  // any number, stored as a float
    Word,   // integer or float, as written
};

struct Alias {
    std::string_view key;
    RecordId record;
    std::array<std::uint32_t, 3> offsets;
    std::uint8_t count;
    AliasKind kind;
};

constexpr Alias kSkip{"skip", RecordId::Call, {kCallSkipOffset}, 1, AliasKind::Int32};

constexpr std::array kSetupAliases{
    Alias{"variant", RecordId::Setup, {4588}, 1, AliasKind::Int32},
};
constexpr std::array kTelemetryAliases{
    kSkip,
    Alias{"selector", RecordId::Call, {kCallSelectorOffset}, 1, AliasKind::Int32},
    Alias{"common", RecordId::Common, {4}, 1, AliasKind::Word},
    Alias{"values", RecordId::Values, {16, 20, 24}, 3, AliasKind::Word},
    Alias{"values2", RecordId::Values2, {16, 20, 24}, 3, AliasKind::Word},
    Alias{"angles", RecordId::State, {12, 16, 20}, 3, AliasKind::Float},
    Alias{"angles2", RecordId::State2, {12, 16, 20}, 3, AliasKind::Float},
    Alias{"vector", RecordId::State, {24, 28, 32}, 3, AliasKind::Float},
    Alias{"vector2", RecordId::State2, {24, 28, 32}, 3, AliasKind::Float},
    Alias{"accel", RecordId::State, {48, 60, 64}, 3, AliasKind::Float},
    Alias{"accel2", RecordId::State2, {48, 60, 64}, 3, AliasKind::Float},
    Alias{"word68", RecordId::State, {68}, 1, AliasKind::Word},
    Alias{"word68_2", RecordId::State2, {68}, 1, AliasKind::Word},
};
constexpr std::array kEngineAliases{
    kSkip,
    Alias{"state", RecordId::Engine, {0}, 1, AliasKind::Int32},
    Alias{"rpm", RecordId::Engine, {4}, 1, AliasKind::Word},
};
constexpr std::array kTransmissionAliases{
    kSkip,
    Alias{"gear", RecordId::Transmission, {4}, 1, AliasKind::Word},
};
constexpr std::array kSkipOnly{kSkip};
constexpr std::array kWheelAliases{
    kSkip,
    Alias{"p", RecordId::WheelPlacement, {28}, 1, AliasKind::Int32},
    Alias{"q", RecordId::WheelPlacement, {20}, 1, AliasKind::Int32},
    Alias{"planar", RecordId::WheelB, {428, 432}, 2, AliasKind::Float},
};

constexpr std::array kSetupRecords{RecordId::Setup};
constexpr std::array kTelemetryRecords{RecordId::Common, RecordId::Values, RecordId::State, RecordId::Values2,
                                       RecordId::State2};
constexpr std::array kEngineRecords{RecordId::Engine};
constexpr std::array kTransmissionRecords{RecordId::Transmission};
constexpr std::array kControllerRecords{RecordId::Controller};
constexpr std::array kDashboardRecords{RecordId::DashboardA, RecordId::DashboardB, RecordId::DashboardC};
constexpr std::array kWheelRecords{RecordId::WheelPlacement, RecordId::WheelA, RecordId::WheelB};

// What keys a record-writing step accepts.
struct StepKeys {
    Action action;
    std::string_view word;
    const Alias* aliases;
    std::size_t aliasCount;
    const RecordId* records;
    std::size_t recordCount;
};

template <std::size_t A, std::size_t R>
constexpr StepKeys keys(Action action, std::string_view word, const std::array<Alias, A>& aliases,
                        const std::array<RecordId, R>& records) {
    return {action, word, aliases.data(), A, records.data(), R};
}

constexpr std::array kRecordSteps{
    keys(Action::Setup, "setup", kSetupAliases, kSetupRecords),
    keys(Action::Spawn, "spawn", kSetupAliases, kSetupRecords),
    keys(Action::Telemetry, "telemetry", kTelemetryAliases, kTelemetryRecords),
    keys(Action::Engine, "engine", kEngineAliases, kEngineRecords),
    keys(Action::Transmission, "transmission", kTransmissionAliases, kTransmissionRecords),
    keys(Action::Controller, "controller", kSkipOnly, kControllerRecords),
    keys(Action::Dashboard, "dashboard", kSkipOnly, kDashboardRecords),
    keys(Action::Wheel, "wheel", kWheelAliases, kWheelRecords),
};

struct Fault {
    std::string message;
};

// Appends instead of operator+, which trips a false -Wrestrict in GCC 12.
template <class... Parts>
std::string concat(const Parts&... parts) {
    std::string text;
    (text.append(std::string_view(parts)), ...);
    return text;
}

// Anything a 32-bit field can hold, signed or unsigned.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    return scenariotext::parseInteger(text, -0x80000000LL, 0xFFFFFFFFLL);
}

// What a 32-bit word can hold: integers signed or unsigned, reals within a float's range (nan and
// inf as they are).
bool fitsWord(const scenariotext::Number& number) noexcept {
    switch (number.kind) {
    case scenariotext::NumberKind::Integer: return number.integer >= -0x80000000LL && number.integer <= 0xFFFFFFFFLL;
    case scenariotext::NumberKind::WideInteger: return false;
    case scenariotext::NumberKind::Real:
        return !std::isfinite(number.real) ||
               std::fabs(number.real) <= static_cast<double>(std::numeric_limits<float>::max());
    }
    return false;
}

bool byteSized(const scenariotext::Number& number) noexcept {
    return number.kind == scenariotext::NumberKind::Integer && number.integer >= 0 && number.integer <= 255;
}

constexpr scenariotext::RepeatRules kRepeatRules{
    .emptyBlocks = false,
    .endWithoutRepeat = "'end' without 'repeat'",
    .repeatWithoutEnd = "'repeat' without 'end'",
    .emptyBlock = "repeat block has no steps",
};

class Parser;
struct Command;
using Handler = std::optional<Fault> (Parser::*)(const Command&, std::span<const Word>, Step&, std::size_t);

struct Command {
    std::string_view name;
    Handler parse;
    Action action;
    const StepKeys* keys = nullptr;  // the record steps'
};

class Parser {
public:
    Parser(std::string_view text, std::string_view fileName) : text_(text) { scenario_.fileName = fileName; }

    ParseResult run();

    // The steps' parsers, for the table below. words[0] is the step's name; depth counts the
    // repeats around the step.
    std::optional<Fault> parseRecords(const Command& command, std::span<const Word> words, Step& step, std::size_t depth) {
        return parseWrites(*command.keys, words.subspan(1), step, depth > 0);
    }

    std::optional<Fault> parseBare(const Command& command, std::span<const Word> words, Step&, std::size_t) {
        if (words.size() > 1) return Fault{concat("'", command.name, "' takes no arguments")};
        return std::nullopt;
    }

    std::optional<Fault> parseSleep(const Command&, std::span<const Word> words, Step& step, std::size_t) {
        const auto ms = words.size() == 2 ? scenariotext::parseInteger(words[1].text, 0, 600000) : std::nullopt;
        if (!ms) return Fault{"'sleep' needs one number of milliseconds, 0 to 600000"};
        step.sleepMs = static_cast<std::uint32_t>(*ms);
        return std::nullopt;
    }

    std::optional<Fault> parseExpect(const Command&, std::span<const Word> words, Step& step, std::size_t) {
        return parseExpectations(words.subspan(1), step);
    }

    // "repeat N [every MS | rate=HZ]" and either one step on the same line or a block up to 'end'.
    std::optional<Fault> parseRepeat(const Command&, std::span<const Word> words, Step& step, std::size_t depth) {
        const auto parsed = scenariotext::parseRepeat(words, depth, 1, 1000000000);
        if (!parsed.header) return Fault{parsed.error};
        step.repeatCount = static_cast<std::uint64_t>(parsed.header->count);
        step.rateHz = parsed.header->rateHz;
        if (parsed.header->next == words.size()) return std::nullopt;  // a block follows, up to 'end'
        Step inner;
        inner.line = step.line;
        if (auto fault = parseStep(words.subspan(parsed.header->next), inner, depth + 1)) return fault;
        // A repeat on a repeat's line has no 'end' to close a block: it needs its step there too.
        if (inner.action == Action::Repeat && inner.body.empty()) return Fault{std::string{kRepeatRules.emptyBlock}};
        step.body.push_back(std::move(inner));
        return std::nullopt;
    }

private:
    ParseResult failure(std::uint32_t line, std::string message) const {
        return ParseResult::failure(scenario_.fileName, static_cast<int>(line), std::move(message));
    }

    std::optional<Fault> parseStep(std::span<const Word> words, Step& step, std::size_t depth);

    // An 'end' closes the innermost open block into the one around it, or into the scenario.
    std::optional<Fault> closeBlock(std::span<const Word> words) {
        if (repeats_.depth() > 0 && words.size() > 1) return Fault{"'end' takes no arguments"};
        if (auto error = repeats_.close()) return Fault{std::move(*error)};
        return std::nullopt;
    }

public:
    // One value of a field; anything a 32-bit word holds.
    static std::optional<Fault> parseValueText(std::string_view text, bool insideRepeat, ScenarioValue& value) {
        auto parsed = scenariotext::parseValue(text, insideRepeat);
        if (!parsed.value) return Fault{std::move(parsed.error)};
        const scenariotext::Value& parsedValue = *parsed.value;
        const bool ranged = parsedValue.form == scenariotext::ValueForm::Range;
        if (!fitsWord(parsedValue.first) || (parsedValue.form != scenariotext::ValueForm::Constant && !fitsWord(parsedValue.second)))
            return Fault{concat(ranged ? "bad range '" : "bad number '", text, "'")};
        value = ScenarioValue{parsedValue, !parsedValue.isInteger()};
        return std::nullopt;
    }

    // A value that stays what it is written as.
    static std::optional<Fault> parseConstant(std::string_view text, ScenarioValue& value) {
        if (auto fault = parseValueText(text, false, value)) return fault;
        if (value.value.form != scenariotext::ValueForm::Constant) return Fault{concat("bad number '", text, "'")};
        return std::nullopt;
    }

private:
    static std::optional<Fault> convertForAlias(const Alias& alias, ScenarioValue& value) {
        switch (alias.kind) {
        case AliasKind::Int32:
            if (value.single) return Fault{concat("'", alias.key, "' needs an integer")};
            break;
        case AliasKind::Float:
            value.single = true;
            break;
        case AliasKind::Word:
            break;
        }
        return std::nullopt;
    }

    static std::optional<Fault> parseWrites(const StepKeys& stepKeys, std::span<const Word> args, Step& step,
                                            bool insideRepeat) {
        for (const Word& arg : args) {
            const auto setting = scenariotext::splitSetting(arg.text);
            if (!setting) return Fault{concat("expected KEY=VALUE, got '", arg.text, "'")};
            if (auto fault = parseWrite(stepKeys, setting->key, setting->value, step, insideRepeat)) return fault;
        }
        return std::nullopt;
    }

    static std::optional<Fault> parseWrite(const StepKeys& stepKeys, std::string_view key, std::string_view valueText,
                                           Step& step, bool insideRepeat) {
        for (std::size_t i = 0; i < stepKeys.aliasCount; ++i) {
            const Alias& alias = stepKeys.aliases[i];
            if (key != alias.key) continue;
            const std::vector<std::string_view> parts = scenariotext::splitCommas(valueText);
            if (parts.size() != alias.count) {
                return Fault{concat("'", key, "' needs ", std::to_string(alias.count), " value(s)")};
            }
            for (std::size_t part = 0; part < parts.size(); ++part) {
                FieldWrite write;
                write.record = alias.record;
                write.offset = alias.offsets[part];
                if (auto fault = parseValueText(parts[part], insideRepeat, write.value)) return fault;
                if (auto fault = convertForAlias(alias, write.value)) return fault;
                step.writes.push_back(write);
            }
            return std::nullopt;
        }

        // RECORD+OFFSET or RECORD+OFFSET:b
        const auto plus = key.find('+');
        if (plus == std::string_view::npos) return Fault{concat("unknown key '", key, "' for '", stepKeys.word, "'")};
        const std::string_view recordName = key.substr(0, plus);
        std::string_view offsetText = key.substr(plus + 1);
        FieldWrite write;
        if (offsetText.ends_with(":b")) {
            write.singleByte = true;
            offsetText.remove_suffix(2);
        }
        std::optional<RecordId> record;
        if (recordName.empty()) {
            if (stepKeys.recordCount != 1) {
                return Fault{concat("'", stepKeys.word, "' has several records: write RECORD+OFFSET")};
            }
            record = stepKeys.records[0];
        }
        for (std::size_t i = 0; i < stepKeys.recordCount && !record; ++i) {
            if (recordInfo(stepKeys.records[i]).name == recordName) record = stepKeys.records[i];
        }
        if (!record) return Fault{concat("no record '", recordName, "' in '", stepKeys.word, "'")};
        const auto offset = parseInteger(offsetText);
        const std::size_t width = write.singleByte ? 1 : 4;
        const std::size_t size = recordInfo(*record).size;
        if (!offset || *offset < 0 || static_cast<std::uint64_t>(*offset) + width > size) {
            return Fault{concat("offset '", offsetText, "' is outside ", recordInfo(*record).name, " (",
                                std::to_string(size), " bytes)")};
        }
        write.record = *record;
        write.offset = static_cast<std::uint32_t>(*offset);
        if (auto fault = parseValueText(valueText, insideRepeat, write.value)) return fault;
        if (write.singleByte) {
            const scenariotext::Value& byte = write.value.value;
            if (write.value.single || !byteSized(byte.first) ||
                (byte.form == scenariotext::ValueForm::Range && !byteSized(byte.second))) {
                return Fault{"a byte needs an integer from 0 to 255"};
            }
        }
        step.writes.push_back(write);
        return std::nullopt;
    }

    static std::optional<Fault> parseExpectations(std::span<const Word> args, Step& step) {
        if (args.empty()) return Fault{"'expect' needs at least one KEY=VALUE"};
        for (const Word& arg : args) {
            const auto setting = scenariotext::splitSetting(arg.text);
            if (!setting) return Fault{concat("expected KEY=VALUE, got '", arg.text, "'")};
            const std::string_view key = setting->key;
            Expectation expectation;
            expectation.key = key;
            if (key == "count") {
                expectation.offset = 0;
            } else if (key == "active") {
                expectation.offset = 4;
            } else if (key == "variant") {
                expectation.offset = 104;
            } else if (key == "mapped") {
                expectation.target = ExpectTarget::Mapped;
            } else if (key.starts_with("@")) {
                const auto offset = parseInteger(key.substr(1));
                if (!offset || *offset < 0 || *offset % 4 != 0 || *offset + 4 > kBlockSize) {
                    return Fault{concat("'", key, "': block offsets are multiples of 4 from 0 to 1008")};
                }
                expectation.offset = static_cast<std::uint32_t>(*offset);
            } else {
                return Fault{concat("unknown key '", key, "' for 'expect'")};
            }
            if (auto fault = parseConstant(setting->value, expectation.value)) return fault;
            const std::int64_t mapped = expectation.value.value.integerAt(0, 1);
            if (expectation.target == ExpectTarget::Mapped && (expectation.value.single || mapped < 0 || mapped > 1)) {
                return Fault{"'mapped' is 0 or 1"};
            }
            step.expectations.push_back(std::move(expectation));
        }
        return std::nullopt;
    }

    std::string_view text_;
    Scenario scenario_;
    scenariotext::RepeatBuilder<Step> repeats_{kRepeatRules};
};

constexpr std::array kCommands{
    Command{"setup", &Parser::parseRecords, Action::Setup, &kRecordSteps[0]},
    Command{"spawn", &Parser::parseRecords, Action::Spawn, &kRecordSteps[1]},
    Command{"telemetry", &Parser::parseRecords, Action::Telemetry, &kRecordSteps[2]},
    Command{"engine", &Parser::parseRecords, Action::Engine, &kRecordSteps[3]},
    Command{"transmission", &Parser::parseRecords, Action::Transmission, &kRecordSteps[4]},
    Command{"controller", &Parser::parseRecords, Action::Controller, &kRecordSteps[5]},
    Command{"dashboard", &Parser::parseRecords, Action::Dashboard, &kRecordSteps[6]},
    Command{"wheel", &Parser::parseRecords, Action::Wheel, &kRecordSteps[7]},
    Command{"despawn", &Parser::parseBare, Action::Despawn},
    Command{"stop", &Parser::parseBare, Action::Stop},
    Command{"start", &Parser::parseBare, Action::Start},
    Command{"dump", &Parser::parseBare, Action::Dump},
    Command{"sleep", &Parser::parseSleep, Action::Sleep},
    Command{"expect", &Parser::parseExpect, Action::Expect},
    Command{"repeat", &Parser::parseRepeat, Action::Repeat},
};

// Each record step's entry names its own keys.
constexpr bool recordStepsMatch() {
    for (const Command& command : kCommands)
        if (command.keys != nullptr && (command.keys->word != command.name || command.keys->action != command.action)) return false;
    return true;
}
static_assert(recordStepsMatch());

std::optional<Fault> Parser::parseStep(std::span<const Word> words, Step& step, std::size_t depth) {
    for (const Command& command : kCommands) {
        if (words[0].text != command.name) continue;
        step.action = command.action;
        return (this->*command.parse)(command, words, step, depth);
    }
    return Fault{concat("unknown step '", tools::visible(words[0].text), "'")};
}

ParseResult Parser::run() {
    scenariotext::LineReader lines{text_};
    scenariotext::Line line;
    while (lines.next(line)) {
        const auto lineNumber = static_cast<std::uint32_t>(line.number);
        const scenariotext::SplitLine split = scenariotext::splitLine(line.text);
        if (!split.error.empty()) return failure(lineNumber, split.error);
        const std::span<const Word> words{split.words};
        if (words.empty()) continue;
        if (words[0].text == "end") {
            if (auto fault = closeBlock(words)) return failure(lineNumber, std::move(fault->message));
            continue;
        }
        Step step;
        step.line = lineNumber;
        if (auto fault = parseStep(words, step, repeats_.depth())) return failure(lineNumber, std::move(fault->message));
        if (step.action == Action::Repeat && step.body.empty()) {
            repeats_.open(std::move(step));
        } else {
            repeats_.add(std::move(step));
        }
    }
    if (const auto unclosed = repeats_.unclosed())
        return failure(static_cast<std::uint32_t>(unclosed->first), unclosed->second);
    scenario_.steps = std::move(repeats_).take();
    ParseResult result;
    result.scenario = std::move(scenario_);
    return result;
}

}  // namespace

std::uint32_t ScenarioValue::bitsAt(std::uint64_t index, std::uint64_t count) const noexcept {
    if (!single) return static_cast<std::uint32_t>(value.integerAt(index, count));
    return std::bit_cast<std::uint32_t>(static_cast<float>(value.at(index, count)));
}

double ScenarioValue::numberAt(std::uint64_t index, std::uint64_t count) const noexcept {
    if (!single) return static_cast<double>(static_cast<std::int32_t>(bitsAt(index, count)));
    return value.at(index, count);
}

std::string_view actionName(Action action) noexcept {
    switch (action) {
    case Action::Setup: return "setup";
    case Action::Spawn: return "spawn";
    case Action::Despawn: return "despawn";
    case Action::Telemetry: return "telemetry";
    case Action::Engine: return "engine";
    case Action::Transmission: return "transmission";
    case Action::Controller: return "controller";
    case Action::Dashboard: return "dashboard";
    case Action::Wheel: return "wheel";
    case Action::Sleep: return "sleep";
    case Action::Stop: return "stop";
    case Action::Start: return "start";
    case Action::Dump: return "dump";
    case Action::Expect: return "expect";
    case Action::Repeat: return "repeat";
    }
    return "?";
}

ParseResult parseScenario(std::string_view text, std::string_view fileName) {
    return Parser(text, fileName).run();
}

std::optional<ScenarioValue> parseNumber(std::string_view text) {
    ScenarioValue value;
    if (Parser::parseConstant(text, value)) return std::nullopt;
    return value;
}

}  // namespace host
