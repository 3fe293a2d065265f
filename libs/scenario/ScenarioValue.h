#pragma once
// The values of both stand-ins' scenario files: one number, or a number that changes with the
// passes of the innermost repeat. Portable (no <windows.h>).
//
//   Numbers    an integer (decimal or 0x hexadecimal, optional sign, within 64 bits), or a real:
//              decimal with a point or an exponent, "nan", "inf", or a multiple of pi written
//              with a "pi" suffix ("pi", "-pi", "0.5pi"); an optional sign in front of each.
//   Constant   <number>
//   Linear     "<a>+<b>*i", "<a>-<b>*i" or "<b>*i": a + b * i, with i the pass of the innermost
//              repeat counted from 0 (0 outside a repeat).
//   Range      "<from>..<to>": from <from> in the first pass of the innermost repeat to <to> in
//              its last, linearly (a repeat of one pass gives <from>); only inside a repeat.
// A value is an integer when all its numbers are written as integers, else a real. What a value
// may be (its range, integer only, constant only) is the reader's to say for the field it sets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scenariotext {

enum class NumberKind : std::uint8_t {
    Integer,      // written as an integer that fits 64 bits
    WideInteger,  // written as a decimal integer beyond 64 bits: only its real value holds
    Real,         // written with a point, an exponent, nan, inf or pi
};

struct Number {
    NumberKind kind = NumberKind::Integer;
    std::int64_t integer = 0;  // Integer
    double real = 0.0;         // every kind
};

// One number as the grammar above writes it; nothing for any other text.
[[nodiscard]] std::optional<Number> parseNumber(std::string_view text) noexcept;

enum class ValueForm : std::uint8_t { Constant, Linear, Range };

struct Value {
    ValueForm form = ValueForm::Constant;
    Number first;   // Constant: the number; Linear: a; Range: from
    Number second;  // Linear: b; Range: to

    // Every number of the value is an Integer.
    [[nodiscard]] bool isInteger() const noexcept;
    // The value in pass `pass` of `passes` of the innermost repeat (0 of 1 outside any).
    [[nodiscard]] double at(std::uint64_t pass, std::uint64_t passes) const noexcept;
    // The same for an integer value, exactly: a linear value wraps around in 64 bits, a range
    // rounds to the nearest integer.
    [[nodiscard]] std::int64_t integerAt(std::uint64_t pass, std::uint64_t passes) const noexcept;
};

struct ValueParse {
    std::optional<Value> value;
    std::string error;  // when there is no value: "bad number '...'", "bad range '...'", ...
};

// One value; insideRepeat says whether a range may stand here.
[[nodiscard]] ValueParse parseValue(std::string_view text, bool insideRepeat);

}  // namespace scenariotext
