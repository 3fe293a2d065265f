// The values and the repeat blocks both stand-ins' scenario readers share, and that each reader
// takes both value forms.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "libs/scenario/RepeatBuilder.h"
#include "libs/scenario/ScenarioValue.h"
#include "standins/host/scenario/Records.h"
#include "standins/host/scenario/Runner.h"
#include "standins/host/scenario/Scenario.h"
#include "standins/kestro/scenario/Scenario.h"

namespace {

using scenariotext::NumberKind;
using scenariotext::ValueForm;

// Tests what a number or value in a scenario means, from a single literal up to whole scenarios.
// Literals come first, then the constant, linear and range forms that parseValue makes of them,
// evaluated for a given pass and pass count. RepeatBuilder is tried alone on a small tree type,
// with its error texts passed in. The last test runs scenarios through the kestro and host readers
// and checks the encoded values, along with the limits each reader adds to the shared forms.
TEST(ScenarioNumber, KindAndValueAsWritten) {
    struct Case {
        const char* text;
        NumberKind kind;
        double real;
    };
    const double pi = std::numbers::pi;
    // The kind follows the way the number is written and whether it fits: a decimal integer beyond
    // 64 bits becomes WideInteger and is checked through real alone, while a hex one that wide is
    // refused below. A pi suffix scales a decimal number but not a hex one.
    const Case cases[] = {
        {"12", NumberKind::Integer, 12},
        {"-0x10", NumberKind::Integer, -16},
        {"+0x7fffffffffffffff", NumberKind::Integer, 9223372036854775807.0},
        {"99999999999999999999", NumberKind::WideInteger, 1e20},
        {"1.5", NumberKind::Real, 1.5},
        {"-2.5e1", NumberKind::Real, -25},
        {"pi", NumberKind::Real, pi},
        {"-0.5pi", NumberKind::Real, -pi / 2},
        {"2pi", NumberKind::Real, 2 * pi},
        {"inf", NumberKind::Real, std::numeric_limits<double>::infinity()},
        {"-inf", NumberKind::Real, -std::numeric_limits<double>::infinity()},
    };
    for (const Case& c : cases) {
        const auto number = scenariotext::parseNumber(c.text);
        ASSERT_TRUE(number.has_value()) << c.text;
        EXPECT_EQ(number->kind, c.kind) << c.text;
        // Exact equality holds for the pi cases too, since halving or doubling a double does not
        // round.
        EXPECT_EQ(number->real, c.real) << c.text;
    }
    EXPECT_EQ(scenariotext::parseNumber("-0x10")->integer, -16);
    // NaN is unequal to itself, so it can't go through the table's comparison.
    const auto nan = scenariotext::parseNumber("nan");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(nan->real));
    EXPECT_EQ(nan->kind, NumberKind::Real);
    for (const char* bad : {"", "-", "+-1", "0x", "0x10pi", "1.2.3", "12abc", "e5", "infinity", "1,5", "p", "1e999",
                            "0x10000000000000000", "--pi", "i"})
        EXPECT_FALSE(scenariotext::parseNumber(bad).has_value()) << bad;
}

TEST(ScenarioValue, TheThreeFormsOverThePassesOfARepeat) {
    // integer is true only if every number in the text is written as an integer; the 1.0 in
    // -1..1.0 is enough to make it false.
    struct Case {
        const char* text;
        ValueForm form;
        bool integer;
        double first, last;  // in pass 0 and pass 4 of 5
    };
    // In 1e+5-2*i the plus belongs to the exponent and the minus starts the step, so pass 4 gives
    // 100000 - 8 = 99992.
    const Case cases[] = {
        {"7", ValueForm::Constant, true, 7, 7},
        {"1+2*i", ValueForm::Linear, true, 1, 9},
        {"1e+5-2*i", ValueForm::Linear, false, 1e5, 1e5 - 8},
        {"0.5*i", ValueForm::Linear, false, 0, 2},
        {"-pi*i", ValueForm::Linear, false, 0, -4 * std::numbers::pi},
        {"0..8", ValueForm::Range, true, 0, 8},
        {"-1..1.0", ValueForm::Range, false, -1, 1},
        {"0x10..0", ValueForm::Range, true, 16, 0},
    };
    for (const Case& c : cases) {
        const auto parsed = scenariotext::parseValue(c.text, true);
        ASSERT_TRUE(parsed.value.has_value()) << c.text << ": " << parsed.error;
        EXPECT_EQ(parsed.value->form, c.form) << c.text;
        EXPECT_EQ(parsed.value->isInteger(), c.integer) << c.text;
        // A linear change is base plus step times pass, so 1+2*i gives 9 in pass 4. A range is
        // spread so that the last pass hits its end: 0..8 over 5 passes moves by 2 each time, and
        // 0x10..0 runs downwards.
        EXPECT_DOUBLE_EQ(parsed.value->at(0, 5), c.first) << c.text;
        EXPECT_DOUBLE_EQ(parsed.value->at(4, 5), c.last) << c.text;
        // The linear form ignores the pass count, so pass 3 gives the same for 1 pass as for 5. A
        // range divides by the count less one, which is zero here, so this case needs its own
        // answer.
        EXPECT_DOUBLE_EQ(parsed.value->at(3, 1), parsed.value->form == ValueForm::Linear ? parsed.value->at(3, 5) : c.first)
            << c.text << ": a range over one pass stays at its start";
    }
    // Integers exactly: a range rounds to the nearest, a long linear change wraps in 64 bits.
    EXPECT_EQ(scenariotext::parseValue("0..1", true).value->integerAt(1, 5), 0);
    // Pass 1 of 5 is 0.25 and rounds to 0; pass 2 is exactly 0.5 and rounds up to 1.
    EXPECT_EQ(scenariotext::parseValue("0..1", true).value->integerAt(2, 5), 1);
    EXPECT_EQ(scenariotext::parseValue("0x7fffffffffffffff+1*i", true).value->integerAt(1, 1),
              std::numeric_limits<std::int64_t>::min());
}

TEST(ScenarioValue, ErrorsSayWhatIsWrong) {
    struct Case {
        const char* text;
        bool insideRepeat;
        const char* error;
    };
    // The message quotes the whole argument, not just the part that failed: 1+2*j rather than 2*j.
    const Case cases[] = {
        {"x", true, "bad number 'x'"},
        {"1+2*j", true, "bad number '1+2*j'"},
        {"1+*i", true, "bad number '1+*i'"},
        {"0..1", false, "a FROM..TO change needs a repeat"},
        {"0..x", true, "bad range '0..x'"},
        {"0..1..2", true, "bad range '0..1..2'"},
    };
    for (const Case& c : cases) {
        const auto parsed = scenariotext::parseValue(c.text, c.insideRepeat);
        EXPECT_FALSE(parsed.value.has_value()) << c.text;
        EXPECT_EQ(parsed.error, c.error) << c.text;
    }
}

// A step for RepeatBuilder needs a line, which unclosed() reports, and a body of its own type,
// which takes the nested steps.
struct TreeStep {
    int line = 0;
    std::vector<TreeStep> body;
};

TEST(ScenarioRepeats, StepsGoIntoTheInnermostOpenBlockAndErrorsFollowTheReadersRules) {
    scenariotext::RepeatBuilder<TreeStep> builder{{.emptyBlocks = false, .endWithoutRepeat = "stray end",
                                                   .repeatWithoutEnd = "open repeat", .emptyBlock = "empty block"}};
    builder.add({1, {}});
    builder.open({2, {}});
    // The refused close leaves the block open: steps 3 and 4 below still go into the body of step
    // 2.
    EXPECT_EQ(builder.close(), "empty block");
    builder.add({3, {}});
    builder.open({4, {}});
    EXPECT_EQ(builder.depth(), 2u);
    builder.add({5, {}});
    EXPECT_EQ(builder.close(), std::nullopt);
    EXPECT_EQ(builder.unclosed(), (std::pair<int, std::string>{2, "open repeat"}));
    EXPECT_EQ(builder.close(), std::nullopt);
    EXPECT_EQ(builder.close(), "stray end");
    EXPECT_EQ(builder.unclosed(), std::nullopt);
    // take() is called on an rvalue and gives up the builder's steps, so it comes last, after
    // unclosed() has found nothing open.
    const std::vector<TreeStep> steps = std::move(builder).take();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[1].line, 2);
    ASSERT_EQ(steps[1].body.size(), 2u);
    EXPECT_EQ(steps[1].body[1].line, 4);
    ASSERT_EQ(steps[1].body[1].body.size(), 1u);
    EXPECT_EQ(steps[1].body[1].body[0].line, 5);

    // With emptyBlocks set, the same open and close succeeds and no text for an empty block is
    // needed.
    scenariotext::RepeatBuilder<TreeStep> lenient{{.emptyBlocks = true, .endWithoutRepeat = "stray end",
                                                   .repeatWithoutEnd = "open repeat", .emptyBlock = {}}};
    lenient.open({1, {}});
    EXPECT_EQ(lenient.close(), std::nullopt);
}

// The game stand-in takes a range, the host stand-in a linear change.
TEST(ScenarioValue, BothReadersTakeBothForms) {
    const auto game = kestro::parseScenario("repeat 5\n  value 0..8\n  player 1+2*i\nend\n", "game.kestro");
    ASSERT_TRUE(game.scenario.has_value()) << game.error.describe();
    const auto& body = game.scenario->steps.at(0).body;
    ASSERT_EQ(body.size(), 2u);
    // Copies the first four bytes instead of casting the pointer, which avoids alignment and
    // aliasing trouble. The field must be at least four bytes long.
    const auto floatAt = [](const std::vector<unsigned char>& bytes) {
        float value = 0;
        std::memcpy(&value, bytes.data(), sizeof value);
        return value;
    };
    // Pass 1 of 5 in 0..8 is 2, stored as a float; the player in pass 4 is 1+2*4 = 9, stored in
    // one byte.
    EXPECT_EQ(floatAt(kestro::encodeField(body[0].memory.at(0), 1, 5)), 2.0f);
    EXPECT_EQ(kestro::encodeField(body[1].memory.at(0), 4, 5), std::vector<unsigned char>{9});
    // A range's ends are checked when the line is parsed, so 256 is an error for the one-byte
    // player field, not a value clamped later.
    const auto refused = kestro::parseScenario("repeat 2\n  player 0..256\nend\n", "game.kestro");
    ASSERT_FALSE(refused.scenario.has_value());
    EXPECT_EQ(refused.error.describe(), "game.kestro:2: value '0..256' out of range");
    const auto outside = kestro::parseScenario("value 0..1\n", "game.kestro");
    ASSERT_FALSE(outside.scenario.has_value());
    EXPECT_EQ(outside.error.message, "a FROM..TO change needs a repeat");
    // parseNumber itself accepts inf and nan, so the commands that take a time have to turn them
    // away.
    for (const char* line : {"sleep nan", "sleep 0..inf", "storm inf data", "storm -inf data"}) {
        const auto bad = kestro::parseScenario(std::string{"repeat 2\n"} + line + "\nend\n", "game.kestro");
        EXPECT_FALSE(bad.scenario.has_value()) << line << ": a time the clock cannot hold";
    }

    const auto host = host::parseScenario("repeat 3\n  engine rpm=100+0.5*i state=1+1*i\nend\n", "host.movenna");
    ASSERT_TRUE(host.scenario.has_value()) << host.error.describe();
    const auto& writes = host.scenario->steps.at(0).body.at(0).writes;
    ASSERT_EQ(writes.size(), 2u);
    // In the last of three passes rpm is 100+0.5*2 = 101, kept as the bits of a float, and state
    // is 1+1*2 = 3, kept as an integer.
    EXPECT_EQ(writes[0].value.bitsAt(2, 3), std::bit_cast<std::uint32_t>(101.0f));
    EXPECT_EQ(writes[1].value.bitsAt(2, 3), 3u);
    // An integer field refuses a fractional step, a step of 2^32 is refused even for rpm, and
    // expect takes no changing count.
    for (const char* line : {"engine state=1+0.5*i", "engine rpm=0x100000000*i", "expect count=1+1*i"}) {
        const auto bad = host::parseScenario(std::string{"repeat 2\n"} + line + "\nend\n", "host.movenna");
        EXPECT_FALSE(bad.scenario.has_value()) << line;
    }
}

}  // namespace
