#include "libs/scenario/ScenarioValue.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "libs/scenario/ScenarioText.h"

namespace scenariotext {
namespace {

constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max();

bool allDecimalDigits(std::string_view text) noexcept {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool hexPrefixed(std::string_view text) noexcept { return text.starts_with("0x") || text.starts_with("0X"); }

// "pi", "<real>pi" or a real, without a sign; the digits in front of "pi" are decimal.
std::optional<double> unsignedReal(std::string_view text) noexcept {
    if (text == "nan") return std::numeric_limits<double>::quiet_NaN();
    if (text == "inf") return std::numeric_limits<double>::infinity();
    double scale = 1.0;
    if (text.ends_with("pi")) {
        text.remove_suffix(2);
        scale = std::numbers::pi;
        if (text.empty()) return scale;
        if (hexPrefixed(text)) return std::nullopt;
    }
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    const auto real = parseReal(text);
    if (!real) return std::nullopt;
    return *real * scale;
}

// A linear value's a and b, or nothing.
std::optional<Value> parseLinear(std::string_view text) noexcept {
    if (!text.ends_with("*i")) return std::nullopt;
    text.remove_suffix(2);
    if (const auto step = parseNumber(text)) return Value{ValueForm::Linear, Number{}, *step};
    // The sign that starts b is the first one after which both sides are numbers ("1e+5+2*i").
    for (std::size_t sign = 1; sign < text.size(); ++sign) {
        if (text[sign] != '+' && text[sign] != '-') continue;
        const auto start = parseNumber(text.substr(0, sign));
        const auto step = parseNumber(text.substr(sign));
        if (start && step) return Value{ValueForm::Linear, *start, *step};
    }
    return std::nullopt;
}

std::string quoted(std::string_view what, std::string_view text) {
    std::string message;
    message.append(what).append(" '").append(text).append("'");
    return message;
}

}  // namespace

std::optional<Number> parseNumber(std::string_view text) noexcept {
    std::string_view body = text;
    const bool negative = body.starts_with('-');
    if (negative || body.starts_with('+')) body.remove_prefix(1);
    if (body.empty() || body.front() == '-' || body.front() == '+') return std::nullopt;
    if (hexPrefixed(body) || allDecimalDigits(body)) {
        if (const auto integer = parseInteger(text, kLowest, kHighest))
            return Number{NumberKind::Integer, *integer, static_cast<double>(*integer)};
        // Decimal digits beyond 64 bits still make a real.
        if (hexPrefixed(body)) return std::nullopt;
        const auto real = parseReal(text);
        if (!real) return std::nullopt;
        return Number{NumberKind::WideInteger, 0, *real};
    }
    const auto real = unsignedReal(body);
    if (!real) return std::nullopt;
    return Number{NumberKind::Real, 0, negative ? -*real : *real};
}

bool Value::isInteger() const noexcept {
    return first.kind == NumberKind::Integer && (form == ValueForm::Constant || second.kind == NumberKind::Integer);
}

double Value::at(std::uint64_t pass, std::uint64_t passes) const noexcept {
    switch (form) {
    case ValueForm::Constant: return first.real;
    case ValueForm::Linear: return first.real + second.real * static_cast<double>(pass);
    case ValueForm::Range:
        if (passes <= 1) return first.real;
        return first.real + (second.real - first.real) * (static_cast<double>(pass) / static_cast<double>(passes - 1));
    }
    return first.real;
}

std::int64_t Value::integerAt(std::uint64_t pass, std::uint64_t passes) const noexcept {
    const auto from = static_cast<std::uint64_t>(first.integer);
    switch (form) {
    case ValueForm::Constant: return first.integer;
    case ValueForm::Linear:
        // In unsigned arithmetic, so a long repeat wraps instead of overflowing.
        return static_cast<std::int64_t>(from + static_cast<std::uint64_t>(second.integer) * pass);
    case ValueForm::Range: {
        if (passes <= 1) return first.integer;
        const double t = static_cast<double>(pass) / static_cast<double>(passes - 1);
        const double change = (static_cast<double>(second.integer) - static_cast<double>(first.integer)) * t;
        return static_cast<std::int64_t>(from + static_cast<std::uint64_t>(std::llround(change)));
    }
    }
    return first.integer;
}

ValueParse parseValue(std::string_view text, bool insideRepeat) {
    ValueParse parse;
    if (const auto number = parseNumber(text)) {
        parse.value = Value{ValueForm::Constant, *number, Number{}};
        return parse;
    }
    if (const auto dots = text.find(".."); dots != std::string_view::npos) {
        if (!insideRepeat) {
            parse.error = "a FROM..TO change needs a repeat";
            return parse;
        }
        const auto from = parseNumber(text.substr(0, dots));
        const auto to = parseNumber(text.substr(dots + 2));
        if (!from || !to) {
            parse.error = quoted("bad range", text);
            return parse;
        }
        parse.value = Value{ValueForm::Range, *from, *to};
        return parse;
    }
    parse.value = parseLinear(text);
    if (!parse.value) parse.error = quoted("bad number", text);
    return parse;
}

}  // namespace scenariotext
