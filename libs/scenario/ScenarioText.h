#pragma once
// The text rules that the scenario files of both stand-ins share. Portable (no <windows.h>): the
// readers are tested natively and fuzzed.
//
//   Lines      one step a line; a UTF-8 byte order mark in front is skipped; lines end in LF or
//              CR LF; blank lines are ignored.
//   Comments   '#' at the start of a line or after blank space, outside double quotes, comments
//              out the rest of the line ("a#b" is one word, "#" inside quotes is text).
//   Words      separated by blank space (space, tab, vertical tab, form feed, CR); a double-quoted
//              part may hold blanks, \" and \\.
//   Settings   key=value: the key up to the first '=', never empty.
//   Integers   decimal or 0x hexadecimal, with an optional sign, in the range of what they set.
//   Reals      decimal with an optional point and exponent, or an integer as above; finite.
//   Values     the numbers of the fields a step sets: ScenarioValue.h.
//   Lists      comma-separated parts, empty ones included: "1,,2" has three.
//   Repeats    "repeat N [every MS | rate=HZ]": the passes start MS apart, or HZ a second (none of
//              the two: as fast as they go). MS is 0 or 0.001 to 3600000, HZ 1/3600 to 1000000:
//              from one pass an hour to a million a second. Blocks up to "end" nest up to
//              kMaxRepeatDepth deep.
//   Errors     "<file>:<line>: <message>".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scenariotext {

// One line of a file, without its line end; number counts from 1.
struct Line {
    int number = 0;
    std::string_view text;
};

// The lines of a whole file in order. A text that ends in a line end has one more, empty, line
// after it, as an editor shows it.
class LineReader {
public:
    explicit LineReader(std::string_view text) noexcept;
    // False once every line has been given.
    [[nodiscard]] bool next(Line& line) noexcept;

private:
    std::string_view text_;
    std::size_t at_ = 0;
    int number_ = 0;
    bool done_ = false;
};

struct Word {
    std::string text;     // quotes removed, escapes resolved
    bool quoted = false;  // some part of it was in quotes
    std::size_t begin = 0, end = 0;  // where it stands in its line, quotes included
};

// The words of one line up to its comment; error is set (and words incomplete) for an
// unterminated quote.
struct SplitLine {
    std::vector<Word> words;
    std::string error;
};
[[nodiscard]] SplitLine splitLine(std::string_view line);

// Whether c separates words.
[[nodiscard]] constexpr bool isBlank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

struct Setting {
    std::string_view key;
    std::string_view value;
};
// "key=value"; nothing for a word without '=' or with an empty key.
[[nodiscard]] std::optional<Setting> splitSetting(std::string_view word) noexcept;

[[nodiscard]] std::optional<std::int64_t> parseInteger(std::string_view text, std::int64_t low,
                                                       std::int64_t high) noexcept;
[[nodiscard]] std::optional<double> parseReal(std::string_view text) noexcept;

[[nodiscard]] std::vector<std::string_view> splitCommas(std::string_view text);

inline constexpr std::size_t kMaxRepeatDepth = 8;
inline constexpr double kMaxRepeatPeriodMs = 3.6e6;  // an hour
inline constexpr double kMaxRepeatRateHz = 1e6;
[[nodiscard]] std::string repeatTooDeepMessage();

struct RepeatHeader {
    std::int64_t count = 0;
    double periodMs = 0.0;  // 0: as fast as they go
    double rateHz = 0.0;    // 1000 / periodMs, 0 with it
    std::size_t next = 0;   // index of the first word after the header
};
struct RepeatParse {
    std::optional<RepeatHeader> header;
    std::string error;  // when there is no header
};
// words[0] is "repeat"; the count must lie in [low, high]. Words after the header are the
// caller's to take or refuse.
[[nodiscard]] RepeatParse parseRepeatHeader(std::span<const Word> words, std::int64_t low, std::int64_t high);
// The same for a repeat with `depth` repeats around it: one more than kMaxRepeatDepth is refused
// before its header is read.
[[nodiscard]] RepeatParse parseRepeat(std::span<const Word> words, std::size_t depth, std::int64_t low,
                                      std::int64_t high);

[[nodiscard]] std::string describeError(std::string_view file, int line, std::string_view message);

}  // namespace scenariotext
