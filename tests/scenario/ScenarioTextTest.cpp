// The text rules both stand-ins' scenario files share: lines, words and comments, settings,
// numbers, lists, repeat headers and the error line.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/scenario/ScenarioText.h"

namespace scenariotext {
namespace {

// Tests the shared text layer from the bottom up: a text is cut into lines, a line into words and
// a word into key and value, followed by numbers, comma lists, repeat headers and the error line.
// lines() drains a LineReader into a vector so that whole texts can be compared, and checks on the
// way that numbering starts at 1 and rises by one. The larger tests loop over a table and print
// the case's text on failure. The repeat test gets its words from splitLine, so it relies on the
// word rules tested before it.
std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    LineReader reader{text};
    Line line;
    while (reader.next(line)) {
        EXPECT_EQ(line.number, static_cast<int>(out.size()) + 1);
        out.emplace_back(line.text);
    }
    return out;
}

TEST(ScenarioLines, ByteOrderMarkCrLfAndTheLastLine) {
    using Lines = std::vector<std::string>;
    // The number of lines is the number of line feeds plus one, so an empty text is one empty line
    // and a final line feed leaves an empty last line.
    EXPECT_EQ(lines(""), Lines{""});
    EXPECT_EQ(lines("a"), Lines{"a"});
    EXPECT_EQ(lines("a\n"), (Lines{"a", ""}));
    // The literal is broken after the mark because a hex escape takes in every hex digit that
    // follows, and 'a' and 'b' are hex digits.
    EXPECT_EQ(lines("\xEF\xBB\xBF" "a\r\nb\r\n\r\nc"), (Lines{"a", "b", "", "c"}));
    // Only the line end's CR goes; one inside a line stays for the word splitter.
    EXPECT_EQ(lines("a\rb\r\r\n"), (Lines{"a\rb\r", ""}));
    // A mark anywhere but in front is text.
    EXPECT_EQ(lines("a\n\xEF\xBB\xBF" "b"), (Lines{"a", "\xEF\xBB\xBF" "b"}));
}

// On an error, words holds what was finished before the open quote; the unfinished word is
// dropped.
struct SplitCase {
    const char* line;
    std::vector<std::string> words;
    std::string error;
};

TEST(ScenarioWords, BlanksQuotesAndComments) {
    // A '#' opens a comment only where a word would start, so a#b stays whole. Quotes vanish and
    // join their text to what touches them: a"b c"d becomes the one word "ab cd". Inside quotes a
    // backslash escapes a quote or another backslash; before an n it stays as text.
    const SplitCase cases[] = {
        {"", {}, ""},
        {" \t\v\f\r", {}, ""},
        {"# all comment", {}, ""},
        {"  #indented comment", {}, ""},
        {"sim on # the rest", {"sim", "on"}, ""},
        {"sim on\t#tab before", {"sim", "on"}, ""},
        {"a#b c#", {"a#b", "c#"}, ""},
        {"name=\"Ann # Example\" # comment", {"name=Ann # Example"}, ""},
        {"\"#\" x", {"#", "x"}, ""},
        {"t=\"say \\\"hi\\\"\" p=\"a\\\\b\" q=\"a\\nb\"", {"t=say \"hi\"", "p=a\\b", "q=a\\nb"}, ""},
        {"a\"b c\"d e", {"ab cd", "e"}, ""},
        {"x=\"\"", {"x="}, ""},
        {"name=\"open", {}, "unterminated quoted text"},
        {"ok \"open # not a comment", {"ok"}, "unterminated quoted text"},
    };
    for (const SplitCase& c : cases) {
        const SplitLine split = splitLine(c.line);
        EXPECT_EQ(split.error, c.error) << c.line;
        std::vector<std::string> words;
        for (const Word& word : split.words) words.push_back(word.text);
        EXPECT_EQ(words, c.words) << c.line;
    }
}

// begin and end index the raw line, quotes included, with end one past the last character. Here
// they are 6 and 24, so text cut out this way keeps its quotes and inner blanks.
TEST(ScenarioWords, AWordKnowsWhereItStandsAndWhetherItWasQuoted) {
    const std::string_view line = "mark  two \"quoted words\"  # note";
    const SplitLine split = splitLine(line);
    ASSERT_EQ(split.words.size(), 3u);
    EXPECT_FALSE(split.words[1].quoted);
    EXPECT_TRUE(split.words[2].quoted);
    EXPECT_EQ(line.substr(split.words[1].begin, split.words[2].end - split.words[1].begin), "two \"quoted words\"");
}

// Later equals signs belong to the value. The value may be empty, the key may not.
TEST(ScenarioSettings, KeyUpToTheFirstEquals) {
    const auto setting = splitSetting("a=b=c");
    ASSERT_TRUE(setting);
    EXPECT_EQ(setting->key, "a");
    EXPECT_EQ(setting->value, "b=c");
    const auto empty = splitSetting("k=");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->value, "");
    EXPECT_FALSE(splitSetting("=1"));
    EXPECT_FALSE(splitSetting("plain"));
}

// Both bounds are inclusive. A malformed text and a number out of bounds give the same empty
// result.
struct IntegerCase {
    const char* text;
    std::int64_t low, high;
    std::optional<std::int64_t> value;
};

TEST(ScenarioNumbers, IntegersDecimalOrHexWithinTheirBounds) {
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // The sign goes before the 0x prefix, and the whole text must be used up, so a trailing blank
    // is refused. 9223372036854775808 fits 64 bits only with a minus in front; one further,
    // -0x8000000000000001, overflows and is refused, not wrapped.
    const IntegerCase cases[] = {
        {"12", 0, 255, 12},
        {"+12", 0, 255, 12},
        {"0x1F", 0, 255, 31},
        {"0XfF", 0, 255, 255},
        {"-0x10", -100, 0, -16},
        {"256", 0, 255, std::nullopt},
        {"-1", 0, 255, std::nullopt},
        {"0x100", 0, 255, std::nullopt},
        {"-9223372036854775808", kMin, kMax, kMin},
        {"0x7FFFFFFFFFFFFFFF", kMin, kMax, kMax},
        {"9223372036854775808", kMin, kMax, std::nullopt},
        {"-0x8000000000000001", kMin, kMax, std::nullopt},
        {"99999999999999999999", kMin, kMax, std::nullopt},
        {"", 0, 9, std::nullopt},
        {"-", 0, 9, std::nullopt},
        {"0x", 0, 9, std::nullopt},
        {"0x-1", -9, 9, std::nullopt},
        {"--1", -9, 9, std::nullopt},
        {"1.0", 0, 9, std::nullopt},
        {"1 ", 0, 9, std::nullopt},
        {"0b1", 0, 9, std::nullopt},
    };
    for (const IntegerCase& c : cases) EXPECT_EQ(parseInteger(c.text, c.low, c.high), c.value) << c.text;
}

TEST(ScenarioNumbers, RealsAreFiniteDecimalsOrIntegers) {
    // Every value here is exact in binary, so plain equality is enough.
    const std::pair<const char*, double> good[] = {
        {"1.5", 1.5}, {"-2.5e1", -25.0}, {"+.5", 0.5}, {"5.", 5.0}, {"1e+3", 1000.0}, {"0x10", 16.0}, {"-0x10", -16.0}, {"7", 7.0},
    };
    for (const auto& [text, value] : good) EXPECT_EQ(parseReal(text), value) << text;
    // Too large a number, 1e999, is refused instead of becoming infinity. Hex is taken for
    // integers only, so 0x1.8p1 fails while 0x10 passes.
    for (const char* bad : {"", "-", "inf", "-inf", "nan", "infinity", "1e999", "0x1.8p1", "1.2.3", "e5", "1,5", "--1", "1f"})
        EXPECT_FALSE(parseReal(bad).has_value()) << bad;
}

TEST(ScenarioLists, CommaPartsEmptyOnesIncluded) {
    using Parts = std::vector<std::string_view>;
    EXPECT_EQ(splitCommas("1,2,3"), (Parts{"1", "2", "3"}));
    EXPECT_EQ(splitCommas("1,,2"), (Parts{"1", "", "2"}));
    EXPECT_EQ(splitCommas(""), Parts{""});
    EXPECT_EQ(splitCommas(","), (Parts{"", ""}));
}

// next is the index of the first word after the header: 3 for "repeat 2 rate=50 telemetry", where
// telemetry starts the rest.
struct RepeatCase {
    const char* line;
    std::int64_t count;
    double periodMs, rateHz;
    std::size_t next;
    const char* error;  // nullptr: parses
};

TEST(ScenarioRepeats, CountAndEveryOrRate) {
    // Period and rate are derived from each other as 1000 divided by the other, so every 5 gives
    // 200 a second. A period of 0 is allowed and reports rate 0, which avoids the division. The
    // limits match too: rate 0.0003 is about 3333333 ms and passes, 0.0002 would be 5000000 ms,
    // over the hour.
    const RepeatCase cases[] = {
        {"repeat 3", 3, 0, 0, 2, nullptr},
        {"repeat 0x10 every 5", 16, 5, 200, 4, nullptr},
        {"repeat 2 every 0", 2, 0, 0, 4, nullptr},
        {"repeat 2 rate=50 telemetry", 2, 20, 50, 3, nullptr},
        {"repeat 2 every 0.001", 2, 0.001, 1e6, 4, nullptr},
        {"repeat 2 every 3600000", 2, 3.6e6, 1000.0 / 3.6e6, 4, nullptr},
        {"repeat", 0, 0, 0, 0, "'repeat' needs a count from 1 to 100"},
        {"repeat 0 dump", 0, 0, 0, 0, "'repeat' needs a count from 1 to 100"},
        {"repeat 101", 0, 0, 0, 0, "'repeat' needs a count from 1 to 100"},
        {"repeat 2 every", 0, 0, 0, 0, "expected 'every <ms>' after the count"},
        {"repeat 2 every -1", 0, 0, 0, 0, "expected 'every <ms>' after the count"},
        {"repeat 2 every 0.0005", 0, 0, 0, 0, "expected 'every <ms>' after the count"},
        {"repeat 2 every 3600001", 0, 0, 0, 0, "expected 'every <ms>' after the count"},
        {"repeat 2 rate=0.0003", 2, 1000.0 / 0.0003, 0.0003, 3, nullptr},
        {"repeat 2 rate=0", 0, 0, 0, 0, "'rate' needs a number of calls per second from 1/3600 (one an hour) to 1000000"},
        {"repeat 2 rate=0.0002", 0, 0, 0, 0, "'rate' needs"},
        {"repeat 2 rate=1000001", 0, 0, 0, 0, "'rate' needs"},
        {"repeat 2 rate=x", 0, 0, 0, 0, "'rate' needs"},
        {"repeat 2 every 5 rate=10", 0, 0, 0, 0, "a repeat takes 'every' or 'rate', not both"},
        {"repeat 2 rate=10 every 5", 0, 0, 0, 0, "a repeat takes"},
    };
    for (const RepeatCase& c : cases) {
        const auto words = splitLine(c.line).words;
        const RepeatParse parse = parseRepeatHeader(words, 1, 100);
        if (c.error != nullptr) {
            EXPECT_FALSE(parse.header) << c.line;
            // Only the start is compared, so the table can shorten a message it has already given
            // in full.
            EXPECT_TRUE(parse.error.starts_with(c.error)) << c.line << ": " << parse.error;
            continue;
        }
        ASSERT_TRUE(parse.header) << c.line << ": " << parse.error;
        EXPECT_EQ(parse.header->count, c.count) << c.line;
        EXPECT_DOUBLE_EQ(parse.header->periodMs, c.periodMs) << c.line;
        EXPECT_DOUBLE_EQ(parse.header->rateHz, c.rateHz) << c.line;
        EXPECT_EQ(parse.header->next, c.next) << c.line;
    }
    EXPECT_EQ(repeatTooDeepMessage(), "repeats nest at most 8 deep");
}

TEST(ScenarioErrors, FileLineMessage) {
    EXPECT_EQ(describeError("dir/a.kestro", 12, "bad number 'x'"), "dir/a.kestro:12: bad number 'x'");
}

}  // namespace
}  // namespace scenariotext
