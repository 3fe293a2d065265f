#include "standins/kestro/scenario/Scenario.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "libs/support/TextFile.h"
#include "libs/scenario/RepeatBuilder.h"
#include "libs/scenario/ScenarioText.h"

namespace kestro {
namespace {

using scenariotext::Word;

constexpr std::size_t kMaxPayload = 65535;      // the frame's length field is 16 bits
constexpr std::size_t kMaxRawBytes = 65526;     // what the incoming ring can ever hold
constexpr int kMaxRepeat = 10'000'000;
constexpr int kDefaultTimeoutMs = 10'000;
constexpr std::size_t kCarEntrySize = 44;
constexpr std::size_t kMaxCarEntries = 48;      // a kind-65 payload of 2112 bytes

constexpr scenariotext::RepeatRules kRepeatRules{
    .emptyBlocks = true,
    .endWithoutRepeat = "'end' without a repeat",
    .repeatWithoutEnd = "repeat without a matching end",
    .emptyBlock = {},
};

struct Failure {
    std::string message;
};

struct Setting {
    std::string key;
    std::string value;
};

std::optional<long long> parseInteger(std::string_view text, long long low, long long high) {
    return scenariotext::parseInteger(text, low, high);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Pairs of hex digits, optionally "*<count>".
std::optional<std::vector<unsigned char>> parseHex(const std::string& text, std::size_t limit, std::string& error) {
    std::string digits = text;
    long long count = 1;
    if (const auto star = text.find('*'); star != std::string::npos) {
        digits = text.substr(0, star);
        const auto parsed = parseInteger(std::string_view{text}.substr(star + 1), 0, static_cast<long long>(limit));
        if (!parsed) {
            error = "bad repeat count in hex '" + text + "'";
            return std::nullopt;
        }
        count = *parsed;
    }
    if (digits.size() % 2 != 0) {
        error = "odd number of hex digits in '" + text + "'";
        return std::nullopt;
    }
    std::vector<unsigned char> once;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = hexDigit(digits[i]), low = hexDigit(digits[i + 1]);
        if (high < 0 || low < 0) {
            error = "not a hex byte: '" + digits.substr(i, 2) + "'";
            return std::nullopt;
        }
        once.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    if (count != 0 && once.size() > limit / static_cast<std::size_t>(count)) {
        error = "more than " + std::to_string(limit) + " bytes";
        return std::nullopt;
    }
    std::vector<unsigned char> bytes;
    bytes.reserve(once.size() * static_cast<std::size_t>(count));
    for (long long i = 0; i < count; ++i) bytes.insert(bytes.end(), once.begin(), once.end());
    return bytes;
}

// Hex bytes written from offset 0 of a payload; the named fields go over them.
FieldWrite bytesField(std::vector<unsigned char> bytes) {
    FieldWrite write;
    write.type = FieldType::Bytes;
    write.bytes = std::move(bytes);
    return write;
}

// A named field of an event or sample payload.
struct FieldDef {
    const char* name;
    std::size_t offset;
    FieldType type;
    std::size_t textSize = 0;  // Text: the field's size, terminator included
};

struct EventDef {
    int kind;
    const char* name;
    std::size_t size;
    std::vector<FieldDef> fields;
};

const std::vector<EventDef>& eventDefs() {
    static const std::vector<EventDef> defs = {
        {128, "weekend", 165,
         {{"attrack", 0, FieldType::U8}, {"track", 1, FieldType::Text, 68}, {"sessions", 69, FieldType::Text, 64},
          {"options", 133, FieldType::Text, 32}}},
        {129, "driverincar", 1, {{"value", 0, FieldType::U8}}},
        {130, "paused", 1, {{"value", 0, FieldType::U8}}},
        {131, "carsetup", 196, {}},
        {132, "pitstop", 40, {}},
        {133, "driver", 112, {{"car", 4, FieldType::U32}, {"name", 16, FieldType::Text, 96}}},
        {134, "carflag", 4, {{"car", 0, FieldType::U32}}},
        {135, "session", 32, {{"num", 0, FieldType::I32}, {"cookie", 4, FieldType::I32}, {"state", 12, FieldType::I32}}},
        {136, "lap", 20,
         {{"car", 0, FieldType::U32}, {"lap", 4, FieldType::U32}, {"flags", 8, FieldType::U8}, {"time", 12, FieldType::F64}}},
        {137, "kind137", 1204, {}},
    };
    return defs;
}

// A field of a sample: where its numbers go in which data message.
struct SampleField {
    std::string_view name;
    int kind;            // the data message's kind
    std::size_t length;  // its size; 0: one entry of `stride` bytes for each number given
    std::size_t offset;  // of the first number
    FieldType type;
    std::size_t parts;   // numbers, comma-separated; 0: one to kMaxCarEntries entries
    std::size_t stride;  // bytes from one number to the next
    std::string_view partsError;
};

constexpr std::array kSampleFields{
    SampleField{"id", 0, 20, 0, FieldType::U32, 1, 0, {}},
    SampleField{"time", 0, 20, 12, FieldType::F64, 1, 0, {}},
    SampleField{"vel", 1, 76, 16, FieldType::F32, 3, 4, "vel needs three numbers x,y,z"},
    SampleField{"yaw", 1, 76, 28, FieldType::F32, 1, 0, {}},
    SampleField{"pitch", 1, 76, 32, FieldType::F32, 1, 0, {}},
    SampleField{"roll", 1, 76, 36, FieldType::F32, 1, 0, {}},
    SampleField{"cars", 65, 0, 0, FieldType::U32, 0, kCarEntrySize, "more than 48 car entries"},
};

// One line as a command's parser sees it.
struct LineArgs {
    const std::vector<Word>& words;
    std::string_view text;  // the whole line, for texts taken as written
    int number = 0;
};

class Parser;
using Handler = std::optional<Failure> (Parser::*)(const LineArgs&, StepKind);

struct Command {
    std::string_view name;
    Handler parse;
    StepKind kind;  // for parsers shared by several commands
};

class Parser {
public:
    Parser(std::string_view text, std::string_view fileName) : text_(text), file_(fileName) {}

    ParseResult run();

    // The commands' parsers, in the order of the table below.
    std::optional<Failure> parseWait(const LineArgs& line, StepKind kind) {
        int timeoutMs = 0;
        if (auto failure = timeoutArg(line.words, timeoutMs)) return failure;
        add(kind, line.number).timeoutMs = timeoutMs;
        return std::nullopt;
    }

    std::optional<Failure> parseBare(const LineArgs& line, StepKind kind) {
        if (auto failure = expectArgs(line.words, 0, 0)) return failure;
        add(kind, line.number);
        return std::nullopt;
    }

    std::optional<Failure> parseSim(const LineArgs& line, StepKind) {
        const auto& words = line.words;
        if (auto failure = expectArgs(words, 1, 1)) return failure;
        if (words[1].text != "on" && words[1].text != "off") return Failure{"'sim' takes on or off"};
        add(StepKind::Sim, line.number).on = words[1].text == "on";
        return std::nullopt;
    }

    std::optional<Failure> parsePlayer(const LineArgs& line, StepKind) {
        if (auto failure = expectArgs(line.words, 1, 1)) return failure;
        std::vector<FieldWrite> memory;
        if (auto failure = numberField(line.words[1].text, kPlayerIndexOffset, FieldType::U8, memory)) return failure;
        add(StepKind::Memory, line.number).memory = std::move(memory);
        return std::nullopt;
    }

    std::optional<Failure> parseValue(const LineArgs& line, StepKind) { return memoryFloats(line, kValueOffset, 1); }
    std::optional<Failure> parseVector(const LineArgs& line, StepKind) { return memoryFloats(line, kVectorOffset, 3); }
    std::optional<Failure> parseMatrix(const LineArgs& line, StepKind) { return memoryFloats(line, kMatrixOffset, 9); }

    std::optional<Failure> parseSample(const LineArgs& line, StepKind);
    std::optional<Failure> parseEvent(const LineArgs& line, StepKind);

    std::optional<Failure> parseMessage(const LineArgs& line, StepKind) {
        const auto& words = line.words;
        if (auto failure = expectArgs(words, 1, 2)) return failure;
        const auto kind = parseInteger(words[1].text, 0, 255);
        if (!kind) return Failure{"bad message kind '" + words[1].text + "'"};
        MessageSpec message;
        message.kind = static_cast<std::uint8_t>(*kind);
        if (words.size() == 3) {
            std::string hexError;
            auto bytes = parseHex(words[2].text, kMaxPayload, hexError);
            if (!bytes) return Failure{hexError};
            message.length = bytes->size();
            message.fields.push_back(bytesField(std::move(*bytes)));
        }
        add(StepKind::Message, line.number).message = std::move(message);
        return std::nullopt;
    }

    std::optional<Failure> parseRaw(const LineArgs& line, StepKind) {
        if (auto failure = expectArgs(line.words, 1, 1)) return failure;
        std::string hexError;
        auto bytes = parseHex(line.words[1].text, kMaxRawBytes, hexError);
        if (!bytes) return Failure{hexError};
        if (bytes->empty()) return Failure{"'raw' needs at least one byte"};
        add(StepKind::Raw, line.number).raw = std::move(*bytes);
        return std::nullopt;
    }

    std::optional<Failure> parseStorm(const LineArgs& line, StepKind) {
        const auto& words = line.words;
        if (words.size() < 3) return Failure{"expected 'storm <ms> pulses|overruns|data...'"};
        const auto ms = scenariotext::parseValue(words[1].text, insideRepeat()).value;
        if (!ms || ms->form != scenariotext::ValueForm::Constant || !std::isfinite(ms->first.real) || ms->first.real <= 0)
            return Failure{"bad storm time '" + words[1].text + "'"};
        StormSpec storm;
        storm.ms = ms->first.real;
        for (std::size_t i = 2; i < words.size(); ++i) {
            const std::string& what = words[i].text;
            bool& chosen = what == "pulses" ? storm.pulses : what == "overruns" ? storm.overruns : storm.data;
            if (what != "pulses" && what != "overruns" && what != "data")
                return Failure{"a storm is of pulses, overruns or data, not '" + what + "'"};
            chosen = true;
        }
        add(StepKind::Storm, line.number).storm = storm;
        return std::nullopt;
    }

    std::optional<Failure> parseSleep(const LineArgs& line, StepKind) {
        if (auto failure = expectArgs(line.words, 1, 1)) return failure;
        const auto ms = scenariotext::parseValue(line.words[1].text, insideRepeat()).value;
        if (!ms || !nonNegative(ms->first) || (ms->form == scenariotext::ValueForm::Range && !nonNegative(ms->second)))
            return Failure{"bad sleep time '" + line.words[1].text + "'"};
        add(StepKind::Sleep, line.number).sleepMs = *ms;
        return std::nullopt;
    }

    // The text as written from the first word after "mark" to the last before the comment.
    std::optional<Failure> parseMark(const LineArgs& line, StepKind) {
        const auto& words = line.words;
        if (words.size() < 2) return Failure{"'mark' needs a text"};
        const std::size_t from = words[1].begin;
        add(StepKind::Mark, line.number).text = std::string{line.text.substr(from, words.back().end - from)};
        return std::nullopt;
    }

    std::optional<Failure> parseRepeat(const LineArgs& line, StepKind) {
        const auto parsed = scenariotext::parseRepeat(line.words, repeats_.depth(), 0, kMaxRepeat);
        if (!parsed.header) return Failure{parsed.error};
        if (parsed.header->next != line.words.size()) return Failure{"expected 'repeat <n> [every <ms>|rate=<hz>]'"};
        Step step;
        step.kind = StepKind::Repeat;
        step.line = line.number;
        step.repeatCount = static_cast<int>(parsed.header->count);
        step.everyMs = parsed.header->periodMs;
        repeats_.open(std::move(step));
        return std::nullopt;
    }

    std::optional<Failure> parseEnd(const LineArgs& line, StepKind) {
        if (auto failure = expectArgs(line.words, 0, 0)) return failure;
        if (auto error = repeats_.close()) return Failure{std::move(*error)};
        return std::nullopt;
    }

    std::optional<Failure> parseExit(const LineArgs& line, StepKind) {
        if (auto failure = expectArgs(line.words, 0, 1)) return failure;
        int code = 0;
        if (line.words.size() == 2) {
            const auto parsed = parseInteger(line.words[1].text, 0, 255);
            if (!parsed) return Failure{"bad exit code '" + line.words[1].text + "'"};
            code = static_cast<int>(*parsed);
        }
        add(StepKind::Exit, line.number).exitCode = code;
        return std::nullopt;
    }

private:
    ParseResult error(int line, std::string message) const {
        return ParseResult::failure(std::string{file_}, line, std::move(message));
    }

    Step& add(StepKind kind, int line) {
        Step step;
        step.kind = kind;
        step.line = line;
        return repeats_.add(std::move(step));
    }

    bool insideRepeat() const noexcept { return repeats_.depth() > 0; }

    static bool nonNegative(const scenariotext::Number& number) noexcept {
        return std::isfinite(number.real) && number.real >= 0;
    }

    static std::optional<Failure> expectArgs(const std::vector<Word>& words, std::size_t low, std::size_t high) {
        const std::size_t args = words.size() - 1;
        if (args < low || args > high) {
            if (low == high)
                return Failure{"'" + words[0].text + "' takes " + std::to_string(low) + " argument" + (low == 1 ? "" : "s")};
            return Failure{"'" + words[0].text + "' takes " + std::to_string(low) + " to " + std::to_string(high) +
                           " arguments"};
        }
        return std::nullopt;
    }

    static std::optional<Failure> timeoutArg(const std::vector<Word>& words, int& timeoutMs) {
        if (auto failure = expectArgs(words, 0, 1)) return failure;
        timeoutMs = kDefaultTimeoutMs;
        if (words.size() == 2) {
            const auto value = parseInteger(words[1].text, 0, std::numeric_limits<int>::max());
            if (!value) return Failure{"bad time-out '" + words[1].text + "'"};
            timeoutMs = static_cast<int>(*value);
        }
        return std::nullopt;
    }

    std::optional<Failure> numberField(std::string_view text, std::size_t offset, FieldType type,
                                       std::vector<FieldWrite>& out) const {
        auto parsed = scenariotext::parseValue(text, insideRepeat());
        if (!parsed.value) return Failure{std::move(parsed.error)};
        const scenariotext::Value& value = *parsed.value;
        if (!fitsType(value.first.real, type) ||
            (value.form == scenariotext::ValueForm::Range && !fitsType(value.second.real, type)))
            return Failure{"value '" + std::string{text} + "' out of range"};
        FieldWrite write;
        write.offset = offset;
        write.type = type;
        write.value = value;
        out.push_back(std::move(write));
        return std::nullopt;
    }

    std::optional<Failure> memoryFloats(const LineArgs& line, std::uintptr_t offset, std::size_t count) {
        if (auto failure = expectArgs(line.words, count, count)) return failure;
        std::vector<FieldWrite> memory;
        for (std::size_t i = 0; i < count; ++i)
            if (auto failure = numberField(line.words[i + 1].text, offset + 4 * i, FieldType::F32, memory)) return failure;
        add(StepKind::Memory, line.number).memory = std::move(memory);
        return std::nullopt;
    }

    static std::optional<Failure> settings(const std::vector<Word>& words, std::size_t from, std::vector<Setting>& out) {
        for (std::size_t i = from; i < words.size(); ++i) {
            const std::string& word = words[i].text;
            const auto split = scenariotext::splitSetting(word);
            if (!split) return Failure{"expected <field>=<value>, not '" + word + "'"};
            Setting setting{std::string{split->key}, std::string{split->value}};
            for (const auto& seen : out)
                if (seen.key == setting.key) return Failure{"field '" + setting.key + "' given twice"};
            out.push_back(std::move(setting));
        }
        return std::nullopt;
    }

    static std::optional<Failure> textField(const Setting& setting, std::size_t offset, std::size_t size,
                                            std::vector<FieldWrite>& out) {
        if (setting.value.size() >= size)
            return Failure{"text of '" + setting.key + "' longer than " + std::to_string(size - 1) + " bytes"};
        if (setting.value.find('\0') != std::string::npos) return Failure{"zero byte in text"};
        FieldWrite write;
        write.offset = offset;
        write.type = FieldType::Text;
        write.text = setting.value;
        out.push_back(std::move(write));
        return std::nullopt;
    }

    static std::optional<Failure> checkFits(const MessageSpec& message) {
        for (const auto& field : message.fields) {
            if (field.offset + writtenSize(field) > message.length)
                return Failure{"a field does not fit a payload of " + std::to_string(message.length) + " bytes"};
        }
        return std::nullopt;
    }

    std::optional<Failure> parseLine(const scenariotext::Line& line);

    std::string_view text_;
    std::string_view file_;
    scenariotext::RepeatBuilder<Step> repeats_{kRepeatRules};
};

constexpr std::array kCommands{
    Command{"attach", &Parser::parseWait, StepKind::Attach},
    Command{"wait-subscribed", &Parser::parseWait, StepKind::WaitSubscribed},
    Command{"wait-connected", &Parser::parseWait, StepKind::WaitConnected},
    Command{"wait-detached", &Parser::parseWait, StepKind::WaitDetached},
    Command{"wait-overrun-cleared", &Parser::parseWait, StepKind::WaitOverrunCleared},
    Command{"detach", &Parser::parseBare, StepKind::Detach},
    Command{"end-sample", &Parser::parseBare, StepKind::SampleEnd},
    Command{"overrun", &Parser::parseBare, StepKind::Overrun},
    Command{"hang", &Parser::parseBare, StepKind::Hang},
    Command{"sim", &Parser::parseSim, StepKind::Sim},
    Command{"player", &Parser::parsePlayer, StepKind::Memory},
    Command{"value", &Parser::parseValue, StepKind::Memory},
    Command{"vector", &Parser::parseVector, StepKind::Memory},
    Command{"matrix", &Parser::parseMatrix, StepKind::Memory},
    Command{"sample", &Parser::parseSample, StepKind::Message},
    Command{"event", &Parser::parseEvent, StepKind::Message},
    Command{"message", &Parser::parseMessage, StepKind::Message},
    Command{"raw", &Parser::parseRaw, StepKind::Raw},
    Command{"storm", &Parser::parseStorm, StepKind::Storm},
    Command{"sleep", &Parser::parseSleep, StepKind::Sleep},
    Command{"mark", &Parser::parseMark, StepKind::Mark},
    Command{"repeat", &Parser::parseRepeat, StepKind::Repeat},
    Command{"end", &Parser::parseEnd, StepKind::Repeat},
    Command{"exit", &Parser::parseExit, StepKind::Exit},
};

ParseResult Parser::run() {
    scenariotext::LineReader lines{text_};
    scenariotext::Line line;
    while (lines.next(line)) {
        if (line.text.find('\0') != std::string_view::npos) return error(line.number, "zero byte in line");
        if (auto failure = parseLine(line)) return error(line.number, failure->message);
    }
    if (const auto unclosed = repeats_.unclosed()) return error(unclosed->first, unclosed->second);
    ParseResult result;
    result.scenario = Scenario{std::move(repeats_).take()};
    return result;
}

std::optional<Failure> Parser::parseLine(const scenariotext::Line& line) {
    const scenariotext::SplitLine split = scenariotext::splitLine(line.text);
    if (!split.error.empty()) return Failure{split.error};
    // Blank space only, or a comment.
    if (split.words.empty()) return std::nullopt;
    const std::string& name = split.words[0].text;
    for (const Command& command : kCommands)
        if (command.name == name) return (this->*command.parse)(LineArgs{split.words, line.text, line.number}, command.kind);
    return Failure{"unknown command '" + tools::visible(name) + "'"};
}

std::optional<Failure> Parser::parseEvent(const LineArgs& line, StepKind) {
    const auto& words = line.words;
    if (words.size() < 2) return Failure{"'event' needs a kind"};
    const EventDef* def = nullptr;
    int kind = 0;
    for (const auto& candidate : eventDefs())
        if (words[1].text == candidate.name) def = &candidate;
    if (def == nullptr) {
        const auto number = parseInteger(words[1].text, 128, 254);
        if (!number) return Failure{"unknown event '" + words[1].text + "' (a name or a kind 128 to 254)"};
        kind = static_cast<int>(*number);
        for (const auto& candidate : eventDefs())
            if (candidate.kind == kind) def = &candidate;
    } else {
        kind = def->kind;
    }
    std::vector<Setting> given;
    if (auto failure = settings(words, 2, given)) return failure;

    MessageSpec message;
    message.kind = static_cast<std::uint8_t>(kind);
    message.length = def != nullptr ? def->size : 0;
    std::optional<std::size_t> explicitLength;
    for (const auto& setting : given) {
        if (setting.key == "hex") {
            std::string hexError;
            auto bytes = parseHex(setting.value, kMaxPayload, hexError);
            if (!bytes) return Failure{hexError};
            if (def == nullptr) message.length = std::max(message.length, bytes->size());
            message.fields.insert(message.fields.begin(), bytesField(std::move(*bytes)));
            continue;
        }
        if (setting.key == "len") {
            const auto length = parseInteger(setting.value, 0, static_cast<long long>(kMaxPayload));
            if (!length) return Failure{"bad length '" + setting.value + "'"};
            explicitLength = static_cast<std::size_t>(*length);
            continue;
        }
        const FieldDef* field = nullptr;
        if (def != nullptr)
            for (const auto& candidate : def->fields)
                if (setting.key == candidate.name) field = &candidate;
        if (field == nullptr) return Failure{"event " + std::to_string(kind) + " has no field '" + setting.key + "'"};
        if (field->type == FieldType::Text) {
            if (auto failure = textField(setting, field->offset, field->textSize, message.fields)) return failure;
        } else if (auto failure = numberField(setting.value, field->offset, field->type, message.fields)) {
            return failure;
        }
    }
    if (explicitLength) message.length = *explicitLength;
    if (auto failure = checkFits(message)) return failure;
    Step& step = add(StepKind::Message, line.number);
    step.message = std::move(message);
    return std::nullopt;
}

std::optional<Failure> Parser::parseSample(const LineArgs& line, StepKind) {
    std::vector<Setting> given;
    if (auto failure = settings(line.words, 1, given)) return failure;
    std::map<int, MessageSpec> messages;  // sent in ascending kind order
    auto withKind = [&](int kind, std::size_t length) -> MessageSpec& {
        MessageSpec& message = messages[kind];
        message.kind = static_cast<std::uint8_t>(kind);
        message.length = std::max(message.length, length);
        return message;
    };
    for (const auto& setting : given) {
        const std::string& key = setting.key;
        const auto field = std::find_if(kSampleFields.begin(), kSampleFields.end(),
                                        [&](const SampleField& candidate) { return candidate.name == key; });
        if (field != kSampleFields.end()) {
            const auto parts = field->parts == 1 ? std::vector<std::string_view>{setting.value}
                                                 : scenariotext::splitCommas(setting.value);
            if ((field->parts > 1 && parts.size() != field->parts) || (field->parts == 0 && parts.size() > kMaxCarEntries))
                return Failure{std::string{field->partsError}};
            MessageSpec& message = withKind(field->kind, field->length != 0 ? field->length : parts.size() * field->stride);
            for (std::size_t i = 0; i < parts.size(); ++i)
                if (auto failure = numberField(parts[i], field->offset + field->stride * i, field->type, message.fields))
                    return failure;
        } else if (key.size() >= 2 && key[0] == 'k') {
            const auto kind = parseInteger(std::string_view{key}.substr(1), 0, 126);
            if (!kind) return Failure{"sample has no field '" + key + "' (data kinds are k0 to k126)"};
            std::string hexError;
            auto bytes = parseHex(setting.value, kMaxPayload, hexError);
            if (!bytes) return Failure{hexError};
            MessageSpec& message = withKind(static_cast<int>(*kind), bytes->size());
            message.fields.insert(message.fields.begin(), bytesField(std::move(*bytes)));
        } else {
            return Failure{"sample has no field '" + key + "'"};
        }
    }
    for (auto& [kind, message] : messages) {
        if (auto failure = checkFits(message)) return failure;
        Step& step = add(StepKind::Message, line.number);
        step.message = std::move(message);
        step.pulse = false;  // one wake-up per sample, at its marker
    }
    add(StepKind::SampleEnd, line.number);
    return std::nullopt;
}


}  // namespace

ParseResult parseScenario(std::string_view text, std::string_view fileName) {
    return Parser{text, fileName}.run();
}

}  // namespace kestro
