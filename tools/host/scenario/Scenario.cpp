/*
 * Turns the text of a scenario into a list of steps, or into one error with its file and line.
 * Parser::run cuts the text into lines and words, and parseStep picks the step by its first word
 * and fills in field writes, expectations, a pause or a repeat body. Steps between 'repeat' and
 * 'end' gather in an open repeat, which joins the scenario at 'end'. The first fault ends the
 * parse. ScenarioValue::bitsAt and numberAt later give the value a number has in one pass of a
 * repeat.
 */
#include "tools/host/scenario/Scenario.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>

#include "tools/common/TextFile.h"
#include "tools/host/scenario/Block.h"

namespace host {

namespace {

enum class AliasKind : std::uint8_t {
    Int32,  // integers only (states, selectors, placements)
    Float,  // any number, stored as a float
    Word,   // integer or float, as written
};

// A readable key for up to three fields of one record. Value i goes to offsets[i], and only the
// first count entries are used: planar=1,2 writes 1.0 at offset 428 of WheelB and 2.0 at 432.
struct Alias {
    std::string_view key;
    RecordId record;
    std::array<std::uint32_t, 3> offsets;
    std::uint8_t count;
    AliasKind kind;
};

// Writes to RecordId::Call, which is in none of the record lists below, so the field is reached by
// this key and not by RECORD+OFFSET.
constexpr Alias kSkip{"skip", RecordId::Call, {kCallSkipOffset}, 1, AliasKind::Int32};

constexpr std::array kSetupAliases{
    Alias{"variant", RecordId::Setup, {4588}, 1, AliasKind::Int32},
};
// The offsets of a key need not be adjacent: accel=1,2,3 writes to 48, 60 and 64 of State.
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

// The records that RECORD+OFFSET may name in each step. A list with a single entry also allows the
// name to be left out, so +4=1 in an engine step writes to offset 4 of Engine.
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
    // Points into the constexpr arrays above, which last as long as the program. Pointer and count
    // let lists of different lengths share one struct type.
    const Alias* aliases;
    std::size_t aliasCount;
    const RecordId* records;
    std::size_t recordCount;
};

// Takes both counts from the array types, so they follow when an entry is added to a list. The
// arrays must outlive the result, which keeps only pointers.
template <std::size_t A, std::size_t R>
constexpr StepKeys keys(Action action, std::string_view word, const std::array<Alias, A>& aliases,
                        const std::array<RecordId, R>& records) {
    return {action, word, aliases.data(), A, records.data(), R};
}

// parseStep looks a step word up here before it tries the others. The words also stand in
// actionName, so a change to one belongs in both.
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

// Says what is wrong but not where; run adds the file and line. Functions that return an optional
// Fault have succeeded when it is empty.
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

// The words are views into the line, not copies, so the text must outlive them. A carriage return
// counts as a blank, which makes CRLF files work. Blanks end a word anywhere, so "values=1, 2,3"
// becomes two words and the second fails for want of a '='.
std::vector<std::string_view> splitWords(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r')) ++pos;
        const std::size_t start = pos;
        while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t' && line[pos] != '\r') ++pos;
        if (pos > start) words.push_back(line.substr(start, pos - start));
    }
    return words;
}

// Reads an optional sign, then decimal or 0x digits: "-0x10" gives -16. The magnitude is parsed as
// unsigned, so a second sign is refused.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // Needs a digit after the prefix. A bare "0x" stays decimal, stops at the 'x' and is refused
    // below.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    // The whole text has to be used up, so "12ab" is no number.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    // Anything a 32-bit field can hold, signed or unsigned.
    if (negative ? magnitude > 0x80000000ull : magnitude > 0xFFFFFFFFull) return std::nullopt;
    const auto value = static_cast<std::int64_t>(magnitude);
    return negative ? -value : value;
}

// Takes decimal numbers, "nan", "inf" and multiples of pi: "1.5pi" gives about 4.712 and "-pi"
// about -3.142.
std::optional<double> parseFloat(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    double value = 0.0;
    if (text == "nan") {
        value = std::numeric_limits<double>::quiet_NaN();
    } else if (text == "inf") {
        value = std::numeric_limits<double>::infinity();
    } else {
        double scale = 1.0;
        if (text.size() >= 2 && text.substr(text.size() - 2) == "pi") {
            text.remove_suffix(2);
            scale = std::numbers::pi;
        }
        if (text.empty()) {
            // A scale of 1.0 means no "pi" was cut off, so there was no number at all. Otherwise
            // the text was "pi" alone, which counts as one pi.
            if (scale == 1.0) return std::nullopt;
            value = 1.0;
        } else {
            // from_chars also takes "nan" and "inf" spellings; only digits, a point and an exponent here.
            for (char c : text) {
                if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+')) {
                    return std::nullopt;
                }
            }
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
        }
        value *= scale;
        // The value ends up in a 32-bit float, so 1e39 is refused here and does not turn into
        // infinity. The spelled "inf" takes its own branch and skips this check.
        if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) return std::nullopt;
    }
    return negative ? -value : value;
}

// Decides the kind from the spelling: 5 is an integer, 5.0 and 5e0 are floats. Hex is sorted out
// first because its digits may include 'e'. The letters n, i and p catch "nan", "inf" and "pi".
bool looksLikeFloat(std::string_view text) {
    if (text.size() > 2 && (text.substr(0, 2) == "0x" || text.substr(0, 3) == "-0x" || text.substr(0, 3) == "+0x")) {
        return false;
    }
    return text.find_first_of(".eEnip") != std::string_view::npos;
}

// Sets both ends to the same number, so later checks can test From and To without asking whether
// the value is ranged.
std::optional<ScenarioValue> parseSingle(std::string_view text) {
    ScenarioValue value;
    if (looksLikeFloat(text)) {
        const auto number = parseFloat(text);
        if (!number) return std::nullopt;
        value.kind = ValueKind::Float;
        value.floatFrom = value.floatTo = *number;
    } else {
        const auto number = parseInteger(text);
        if (!number) return std::nullopt;
        value.kind = ValueKind::Integer;
        value.intFrom = value.intTo = *number;
    }
    return value;
}

// Converts both ends, so a ranged value stays ranged. A double holds every integer that
// parseInteger accepts exactly.
ScenarioValue asFloat(ScenarioValue value) {
    if (value.kind == ValueKind::Integer) {
        value.kind = ValueKind::Float;
        value.floatFrom = static_cast<double>(value.intFrom);
        value.floatTo = static_cast<double>(value.intTo);
    }
    return value;
}

// Good for one run, since run moves the scenario out. It keeps a view of the text, which must stay
// alive until then.
class Parser {
public:
    Parser(std::string_view text, std::string_view fileName) : text_(text) { scenario_.fileName = fileName; }

    ParseResult run() {
        ParseResult result;
        std::size_t pos = 0;
        std::uint32_t lineNumber = 0;
        std::optional<Step> openRepeat;
        // With "<=" a last line without a newline is read like the others, and empty text passes
        // through once as an empty line. Setting pos to end + 1 takes it past the size after the
        // last line and ends the loop.
        while (pos <= text_.size()) {
            const std::size_t end = std::min(text_.find('\n', pos), text_.size());
            std::string_view line = text_.substr(pos, end - pos);
            pos = end + 1;
            ++lineNumber;
            // Comments are cut before the words are split, and the line has been counted by then,
            // so comment and blank lines keep the numbers in errors right.
            if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
            const auto words = splitWords(line);
            if (words.empty()) continue;

            std::optional<Fault> fault;
            if (words[0] == "end") {
                if (!openRepeat) {
                    fault = Fault{"'end' without 'repeat'"};
                } else if (words.size() > 1) {
                    fault = Fault{"'end' takes no arguments"};
                } else if (openRepeat->body.empty()) {
                    fault = Fault{"repeat block has no steps"};
                } else {
                    scenario_.steps.push_back(std::move(*openRepeat));
                    openRepeat.reset();
                }
            } else {
                Step step;
                step.line = lineNumber;
                // An open block makes FROM..TO values legal and a further repeat illegal.
                fault = parseStep(words, step, openRepeat.has_value());
                if (!fault) {
                    // The one-line form arrives with its body filled, so an empty body means that
                    // a block follows. "repeat 10 sleep 5" is complete, while "repeat 10 rate=50"
                    // opens a block.
                    if (step.action == Action::Repeat && step.body.empty()) {
                        openRepeat = std::move(step);
                    } else if (openRepeat) {
                        openRepeat->body.push_back(std::move(step));
                    } else {
                        scenario_.steps.push_back(std::move(step));
                    }
                }
            }
            if (fault) return failure(lineNumber, std::move(fault->message));
        }
        // Points at the 'repeat' that was left open, which is easier to find than the end of the
        // text.
        if (openRepeat) return failure(openRepeat->line, "'repeat' without 'end'");
        result.scenario = std::move(scenario_);
        return result;
    }

private:
    // The result carries the error and no steps, so a scenario that was read halfway does not get
    // out.
    ParseResult failure(std::uint32_t line, std::string message) {
        ParseResult result;
        result.error = ParseError{scenario_.fileName, line, std::move(message)};
        return result;
    }

    // Fills step as it goes, so after a fault it may be half filled and must be dropped, as run
    // and parseRepeat do.
    static std::optional<Fault> parseStep(const std::vector<std::string_view>& words, Step& step, bool insideRepeat) {
        const std::string_view word = words[0];
        const std::vector<std::string_view> args(words.begin() + 1, words.end());
        for (const StepKeys& stepKeys : kRecordSteps) {
            if (word == stepKeys.word) {
                step.action = stepKeys.action;
                return parseWrites(stepKeys, args, step, insideRepeat);
            }
        }
        if (word == "despawn" || word == "stop" || word == "start" || word == "dump") {
            step.action = word == "despawn" ? Action::Despawn
                          : word == "stop"  ? Action::Stop
                          : word == "start" ? Action::Start
                                            : Action::Dump;
            if (!args.empty()) return Fault{concat("'", word, "' takes no arguments")};
            return std::nullopt;
        }
        if (word == "sleep") {
            step.action = Action::Sleep;
            // A missing, surplus or unreadable argument all end as an empty value and share one
            // message.
            const auto ms = args.size() == 1 ? parseInteger(args[0]) : std::nullopt;
            if (!ms || *ms < 0 || *ms > 600000) return Fault{"'sleep' needs one number of milliseconds, 0 to 600000"};
            step.sleepMs = static_cast<std::uint32_t>(*ms);
            return std::nullopt;
        }
        if (word == "expect") {
            step.action = Action::Expect;
            return parseExpectations(args, step);
        }
        if (word == "repeat") {
            step.action = Action::Repeat;
            // Catches a nested repeat in both forms, because parseRepeat passes true for its inner
            // step: "repeat 2 repeat 3 stop" is refused.
            if (insideRepeat) return Fault{"a repeat cannot hold another repeat"};
            return parseRepeat(words, step);
        }
        return Fault{concat("unknown step '", tools::visible(word), "'")};
    }

    // Gets all the words, with 'repeat' itself at index 0. After the count comes an optional rate,
    // and whatever is left is parsed as one inner step.
    static std::optional<Fault> parseRepeat(const std::vector<std::string_view>& words, Step& step) {
        const auto count = words.size() >= 2 ? parseInteger(words[1]) : std::nullopt;
        if (!count || *count < 1 || *count > 1000000000) return Fault{"'repeat' needs a count from 1 to 1000000000"};
        step.repeatCount = static_cast<std::uint64_t>(*count);
        std::size_t next = 2;
        if (next < words.size() && words[next].starts_with("rate=")) {
            const auto rate = parseFloat(words[next].substr(5));
            // Written as !(rate > 0) so that NaN, which fails every ordered comparison, is refused
            // along with zero and negative rates.
            if (!rate || !(*rate > 0.0) || *rate > 1e6) return Fault{"'rate' needs a number of calls per second above 0, at most 1000000"};
            step.rateHz = *rate;
            ++next;
        }
        if (next == words.size()) return std::nullopt;  // a block follows, up to 'end'
        Step inner;
        // The inner step stands on the same line, so it takes over the repeat's number.
        inner.line = step.line;
        const std::vector<std::string_view> rest(words.begin() + static_cast<std::ptrdiff_t>(next), words.end());
        if (auto fault = parseStep(rest, inner, true)) return fault;
        step.body.push_back(std::move(inner));
        return std::nullopt;
    }

    // Reads one number or a FROM..TO range: "0..10" changes from 0 to 10 over the passes of the
    // repeat. Outside a repeat there are no passes to spread it over, so a range is refused.
    static std::optional<Fault> parseValueText(std::string_view text, bool insideRepeat, ScenarioValue& value) {
        const auto dots = text.find("..");
        if (dots == std::string_view::npos) {
            auto single = parseSingle(text);
            if (!single) return Fault{concat("bad number '", text, "'")};
            value = *single;
            return std::nullopt;
        }
        if (!insideRepeat) return Fault{"a FROM..TO change needs a repeat"};
        auto from = parseSingle(text.substr(0, dots));
        auto to = parseSingle(text.substr(dots + 2));
        if (!from || !to) return Fault{concat("bad range '", text, "'")};
        // A value has one kind for both ends, so "0..1.5" becomes 0.0 to 1.5.
        if (from->kind != to->kind) {
            from = asFloat(*from);
            to = asFloat(*to);
        }
        // Brings the kind and the near end; only the far end is then taken from the other number.
        value = *from;
        value.ranged = true;
        value.intTo = to->intTo;
        value.floatTo = to->floatTo;
        return std::nullopt;
    }

    // Fits the number to the field. With Float, accel=1,2,3 stores 1 as the bits 0x3F800000 and
    // not as integer 1. With Word the spelling decides: rpm=1000 stores an integer and rpm=1000.0
    // a float.
    static std::optional<Fault> convertForAlias(const Alias& alias, ScenarioValue& value) {
        switch (alias.kind) {
        case AliasKind::Int32:
            if (value.kind != ValueKind::Integer) return Fault{concat("'", alias.key, "' needs an integer")};
            break;
        case AliasKind::Float:
            value = asFloat(value);
            break;
        case AliasKind::Word:
            break;
        }
        return std::nullopt;
    }

    // Having no arguments is accepted and gives a step without writes. Writes keep the order of
    // the arguments, and two writes to the same field are not merged.
    static std::optional<Fault> parseWrites(const StepKeys& stepKeys, const std::vector<std::string_view>& args, Step& step,
                                            bool insideRepeat) {
        for (const std::string_view arg : args) {
            const auto equals = arg.find('=');
            if (equals == std::string_view::npos || equals == 0) {
                return Fault{concat("expected KEY=VALUE, got '", arg, "'")};
            }
            const std::string_view key = arg.substr(0, equals);
            const std::string_view valueText = arg.substr(equals + 1);
            if (auto fault = parseWrite(stepKeys, key, valueText, step, insideRepeat)) return fault;
        }
        return std::nullopt;
    }

    // Tries the step's aliases first, then reads the key as a record and an offset. One alias
    // argument can add several writes, a raw offset adds one.
    static std::optional<Fault> parseWrite(const StepKeys& stepKeys, std::string_view key, std::string_view valueText,
                                           Step& step, bool insideRepeat) {
        for (std::size_t i = 0; i < stepKeys.aliasCount; ++i) {
            const Alias& alias = stepKeys.aliases[i];
            if (key != alias.key) continue;
            std::vector<std::string_view> parts;
            std::size_t pos = 0;
            // Splits at each comma and keeps empty parts, so "angles=1,,3" has the right count but
            // fails on the empty number, while "angles=1,2" fails on the count.
            for (;;) {
                const std::size_t comma = valueText.find(',', pos);
                parts.push_back(valueText.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
                if (comma == std::string_view::npos) break;
                pos = comma + 1;
            }
            if (parts.size() != alias.count) {
                return Fault{concat("'", key, "' needs ", std::to_string(alias.count), " value(s)")};
            }
            for (std::size_t part = 0; part < parts.size(); ++part) {
                FieldWrite write;
                write.record = alias.record;
                write.offset = alias.offsets[part];
                if (auto fault = parseValueText(parts[part], insideRepeat, write.value)) return fault;
                // Runs after the range is put together, so both ends are converted or checked as
                // one value.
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
        // The suffix narrows the write from four bytes to one.
        if (offsetText.ends_with(":b")) {
            write.singleByte = true;
            offsetText.remove_suffix(2);
        }
        std::optional<RecordId> record;
        if (recordName.empty()) {
            // Without a name the record must be clear from the step, which holds only if the step
            // has just one.
            if (stepKeys.recordCount != 1) {
                return Fault{concat("'", stepKeys.word, "' has several records: write RECORD+OFFSET")};
            }
            record = stepKeys.records[0];
        }
        // Stops at the first match, and does nothing if the short form has already set the record.
        for (std::size_t i = 0; i < stepKeys.recordCount && !record; ++i) {
            if (recordInfo(stepKeys.records[i]).name == recordName) record = stepKeys.records[i];
        }
        if (!record) return Fault{concat("no record '", recordName, "' in '", stepKeys.word, "'")};
        const auto offset = parseInteger(offsetText);
        const std::size_t width = write.singleByte ? 1 : 4;
        const std::size_t size = recordInfo(*record).size;
        // The whole write must fit, not just its start: in a record of 8 bytes a four-byte write
        // may start at 4 at most, a single byte at 7. Alignment is not required.
        if (!offset || *offset < 0 || static_cast<std::uint64_t>(*offset) + width > size) {
            return Fault{concat("offset '", offsetText, "' is outside ", recordInfo(*record).name, " (",
                                std::to_string(size), " bytes)")};
        }
        write.record = *record;
        write.offset = static_cast<std::uint32_t>(*offset);
        if (auto fault = parseValueText(valueText, insideRepeat, write.value)) return fault;
        if (write.singleByte) {
            // Testing both ends is enough, since the values between them stay within the range
            // they span.
            if (write.value.kind != ValueKind::Integer || write.value.intFrom < 0 || write.value.intFrom > 255 ||
                write.value.intTo < 0 || write.value.intTo > 255) {
                return Fault{"a byte needs an integer from 0 to 255"};
            }
        }
        step.writes.push_back(write);
        return std::nullopt;
    }

    // Each argument becomes one expectation. The names count, active and variant are short for
    // fixed block offsets, so count=3 looks at the same place as @0=3.
    static std::optional<Fault> parseExpectations(const std::vector<std::string_view>& args, Step& step) {
        if (args.empty()) return Fault{"'expect' needs at least one KEY=VALUE"};
        for (const std::string_view arg : args) {
            const auto equals = arg.find('=');
            if (equals == std::string_view::npos || equals == 0) return Fault{concat("expected KEY=VALUE, got '", arg, "'")};
            const std::string_view key = arg.substr(0, equals);
            Expectation expectation;
            expectation.key = key;
            if (key == "count") {
                expectation.offset = 0;
            } else if (key == "active") {
                expectation.offset = 4;
            } else if (key == "variant") {
                expectation.offset = 104;
            } else if (key == "mapped") {
                // Sets another target and no offset, because this check is not about a word in the
                // block.
                expectation.target = ExpectTarget::Mapped;
            } else if (key.starts_with("@")) {
                const auto offset = parseInteger(key.substr(1));
                // The word must be aligned and lie entirely inside the block, hence the 4 added
                // before comparing.
                if (!offset || *offset < 0 || *offset % 4 != 0 || *offset + 4 > kBlockSize) {
                    return Fault{concat("'", key, "': block offsets are multiples of 4 from 0 to 1008")};
                }
                expectation.offset = static_cast<std::uint32_t>(*offset);
            } else {
                return Fault{concat("unknown key '", key, "' for 'expect'")};
            }
            // Passing false refuses FROM..TO, even for an 'expect' inside a repeat. The check of
            // 'mapped' below can therefore look at intFrom alone.
            if (auto fault = parseValueText(arg.substr(equals + 1), false, expectation.value)) return fault;
            if (expectation.target == ExpectTarget::Mapped &&
                (expectation.value.kind != ValueKind::Integer || expectation.value.intFrom < 0 || expectation.value.intFrom > 1)) {
                return Fault{"'mapped' is 0 or 1"};
            }
            step.expectations.push_back(std::move(expectation));
        }
        return std::nullopt;
    }

    std::string_view text_;
    Scenario scenario_;
};

}  // namespace

// Gives the 32 bits to store in pass index of count, counted from 0. The first pass gets From and
// the last gets To: 0..10 over 5 passes gives 0, 3, 5, 8, 10, with halves rounded away from zero.
// Each pass is worked out from the ends, so rounding errors do not add up.
std::uint32_t ScenarioValue::bitsAt(std::uint64_t index, std::uint64_t count) const noexcept {
    if (kind == ValueKind::Integer) {
        std::int64_t value = intFrom;
        // A single pass has no distance to cover and would divide by zero, so it keeps From.
        if (ranged && count > 1) {
            const double t = static_cast<double>(index) / static_cast<double>(count - 1);
            value += std::llround(static_cast<double>(intTo - intFrom) * t);
        }
        // Wraps to 32 bits, so -1 and 4294967295 both become 0xFFFFFFFF.
        return static_cast<std::uint32_t>(value);
    }
    const auto single = static_cast<float>(numberAt(index, count));
    return std::bit_cast<std::uint32_t>(single);
}

// The same value as a number. Integers go through bitsAt and are read back as signed, so
// 4294967295 comes out as -1. Floats keep double precision here, and bitsAt narrows them.
double ScenarioValue::numberAt(std::uint64_t index, std::uint64_t count) const noexcept {
    if (kind == ValueKind::Integer) return static_cast<double>(static_cast<std::int32_t>(bitsAt(index, count)));
    if (!ranged || count <= 1) return floatFrom;
    const double t = static_cast<double>(index) / static_cast<double>(count - 1);
    return floatFrom + (floatTo - floatFrom) * t;
}

// Returns the words the parser reads, so an action can be shown as it was written. The "?" covers
// a value outside the listed actions.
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

// Gives the form name:line: message, for example "a.txt:12: 'end' without 'repeat'".
std::string ParseError::text() const { return concat(fileName, ":", std::to_string(line), ": ", message); }

// A byte order mark would stick to the first word and make it an unknown step, so it goes first. A
// new Parser for each call keeps runs apart.
ParseResult parseScenario(std::string_view text, std::string_view fileName) {
    return Parser(tools::withoutByteOrderMark(text), fileName).run();
}

// Follows the same number rules as a scenario but takes no range: "1..5" gives an empty result.
std::optional<ScenarioValue> parseNumber(std::string_view text) { return parseSingle(text); }

}  // namespace host
