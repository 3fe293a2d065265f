#include "libs/scenario/ScenarioText.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "libs/support/TextFile.h"
#include "libs/scenario/ScenarioResult.h"

namespace scenariotext {

LineReader::LineReader(std::string_view text) noexcept : text_(tools::withoutByteOrderMark(text)) {}

bool LineReader::next(Line& line) noexcept {
    if (done_) return false;
    const std::size_t newline = text_.find('\n', at_);
    const std::size_t end = newline == std::string_view::npos ? text_.size() : newline;
    std::string_view text = text_.substr(at_, end - at_);
    if (text.ends_with('\r')) text.remove_suffix(1);
    line = Line{++number_, text};
    if (newline == std::string_view::npos) {
        done_ = true;
    } else {
        at_ = newline + 1;
    }
    return true;
}

SplitLine splitLine(std::string_view line) {
    SplitLine split;
    std::size_t at = 0;
    for (;;) {
        while (at < line.size() && isBlank(line[at])) ++at;
        // A word that would start with '#' starts the comment.
        if (at >= line.size() || line[at] == '#') return split;
        Word word;
        word.begin = at;
        while (at < line.size() && !isBlank(line[at])) {
            if (line[at] != '"') {
                word.text += line[at++];
                continue;
            }
            word.quoted = true;
            ++at;
            bool closed = false;
            while (at < line.size()) {
                const char c = line[at++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\' && at < line.size() && (line[at] == '"' || line[at] == '\\')) {
                    word.text += line[at++];
                } else {
                    word.text += c;
                }
            }
            if (!closed) {
                split.error = "unterminated quoted text";
                return split;
            }
        }
        word.end = at;
        split.words.push_back(std::move(word));
    }
}

std::optional<Setting> splitSetting(std::string_view word) noexcept {
    const auto equals = word.find('=');
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    return Setting{word.substr(0, equals), word.substr(equals + 1)};
}

std::optional<std::int64_t> parseInteger(std::string_view text, std::int64_t low, std::int64_t high) noexcept {
    bool negative = false;
    if (text.starts_with('-') || text.starts_with('+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    }
    // from_chars would take a second sign after the prefix ("0x-1").
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
    // Negated in unsigned arithmetic, so the most negative value does not overflow.
    const auto value = static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
    if (value < low || value > high) return std::nullopt;
    return value;
}

std::optional<double> parseReal(std::string_view text) noexcept {
    if (const auto integer = parseInteger(text, std::numeric_limits<std::int64_t>::min(),
                                          std::numeric_limits<std::int64_t>::max()))
        return static_cast<double>(*integer);
    std::string_view digits = text;
    if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
    // from_chars also takes "inf", "nan" and hexadecimal fractions: digits, a point and an exponent only.
    if (digits.empty() || digits.front() == '-' || digits.front() == '+') return std::nullopt;
    for (const char c : digits)
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+')) return std::nullopt;
    double value = 0.0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size() || !std::isfinite(value)) return std::nullopt;
    return text.front() == '-' ? -value : value;
}

std::vector<std::string_view> splitCommas(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    for (;;) {
        const auto comma = text.find(',', from);
        if (comma == std::string_view::npos) {
            parts.push_back(text.substr(from));
            return parts;
        }
        parts.push_back(text.substr(from, comma - from));
        from = comma + 1;
    }
}

std::string repeatTooDeepMessage() { return "repeats nest at most " + std::to_string(kMaxRepeatDepth) + " deep"; }

RepeatParse parseRepeatHeader(std::span<const Word> words, std::int64_t low, std::int64_t high) {
    RepeatParse parse;
    const auto count = words.size() >= 2 ? parseInteger(words[1].text, low, high) : std::nullopt;
    if (!count) {
        parse.error = "'repeat' needs a count from " + std::to_string(low) + " to " + std::to_string(high);
        return parse;
    }
    RepeatHeader header;
    header.count = *count;
    header.next = 2;
    bool timed = false;
    while (header.next < words.size()) {
        const std::string& word = words[header.next].text;
        const bool every = word == "every";
        const bool rate = word.starts_with("rate=");
        if (!every && !rate) break;
        if (timed) {
            parse.error = "a repeat takes 'every' or 'rate', not both";
            return parse;
        }
        timed = true;
        if (every) {
            // 0 is as fast as they go; above it, at most kMaxRepeatRateHz passes a second.
            const auto ms = header.next + 1 < words.size() ? parseReal(words[header.next + 1].text) : std::nullopt;
            if (!ms || *ms < 0.0 || (*ms > 0.0 && *ms < 1000.0 / kMaxRepeatRateHz) || *ms > kMaxRepeatPeriodMs) {
                parse.error = "expected 'every <ms>' after the count";
                return parse;
            }
            header.periodMs = *ms;
            header.rateHz = *ms > 0.0 ? 1000.0 / *ms : 0.0;
            header.next += 2;
        } else {
            // Slower than one an hour, the players' clock arithmetic would overflow within a long repeat.
            const auto hz = parseReal(std::string_view{word}.substr(5));
            if (!hz || *hz < 1000.0 / kMaxRepeatPeriodMs || *hz > kMaxRepeatRateHz) {
                parse.error = "'rate' needs a number of calls per second from 1/3600 (one an hour) to 1000000";
                return parse;
            }
            header.rateHz = *hz;
            header.periodMs = 1000.0 / *hz;
            header.next += 1;
        }
    }
    parse.header = header;
    return parse;
}

RepeatParse parseRepeat(std::span<const Word> words, std::size_t depth, std::int64_t low, std::int64_t high) {
    if (depth >= kMaxRepeatDepth) {
        RepeatParse parse;
        parse.error = repeatTooDeepMessage();
        return parse;
    }
    return parseRepeatHeader(words, low, high);
}

std::string describeError(std::string_view file, int line, std::string_view message) {
    // Appended piece by piece: operator+ on these trips a false -Wrestrict in GCC 12.
    std::string text;
    text.append(file).append(":").append(std::to_string(line)).append(": ").append(message);
    return text;
}

std::string ParseError::describe() const { return describeError(file, line, message); }

}  // namespace scenariotext
