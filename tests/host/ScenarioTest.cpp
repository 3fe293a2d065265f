// The host stand-in's scenario files: what a person writes, what the host then passes.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "standins/host/scenario/Block.h"
#include "standins/host/scenario/Records.h"
#include "standins/host/scenario/Runner.h"
#include "standins/host/scenario/Scenario.h"
#include "standins/host/scenario/Utf.h"

namespace host {
namespace {

// A parse failure is recorded with its message but does not stop the test, and the caller then
// gets an empty Scenario. Check the number of steps with ASSERT before indexing into them.
Scenario parseOk(std::string_view text) {
    ParseResult result = parseScenario(text, "test.scn");
    EXPECT_TRUE(result.scenario.has_value()) << result.error.describe();
    return result.scenario ? std::move(*result.scenario) : Scenario{};
}

// The line is where the message must point, counted from 1. The fragment is only part of the
// message, so the wording around it can change without breaking a case.
struct BadFile {
    const char* text;
    int line;
    const char* fragment;
};

TEST(ScenarioParse, BadFilesNameFileLineAndFault) {
    // Several cases sit just past a limit. A four-byte write at engine +65 would end at 69, beyond
    // the 68 bytes. 4294967296 is one above the largest unsigned word, -2147483649 one below the
    // smallest signed one, and 1e39 is too large for a float. In '5#x' the # does not begin a
    // comment, because it stands inside a word.
    const BadFile cases[] = {
        {"spawn\nfly\n", 2, "unknown step 'fly'"},
        {"spawn\n\xEF\xBB\xBFspawn\n", 2, "unknown step '\\xEF\\xBB\\xBFspawn'"},
        {"telemetry vector=1,2\n", 1, "'vector' needs 3 value(s)"},
        {"telemetry angles=1,2,x\n", 1, "bad number 'x'"},
        {"engine state=1.5\n", 1, "'state' needs an integer"},
        {"engine +68=1\n", 1, "outside engine (68 bytes)"},
        {"engine +65=1\n", 1, "outside engine"},
        {"dashboard b+24:b=1\n", 1, "outside b"},
        {"dashboard +4=1\n", 1, "several records"},
        {"dashboard d+4=1\n", 1, "no record 'd'"},
        {"dashboard a+52:b=256\n", 1, "a byte needs an integer from 0 to 255"},
        {"telemetry common=4294967296\n", 1, "bad number"},
        {"telemetry common=-2147483649\n", 1, "bad number"},
        {"telemetry common=1e39\n", 1, "bad number"},
        {"telemetry vector=0..1,0,0\n", 1, "needs a repeat"},
        {"wheel p\n", 1, "expected KEY=VALUE"},
        {"despawn now\n", 1, "takes no arguments"},
        {"sleep\n", 1, "'sleep' needs one number"},
        {"sleep -1\n", 1, "'sleep' needs one number"},
        {"repeat 0 telemetry\n", 1, "'repeat' needs a count"},
        {"repeat 3 rate=0 telemetry\n", 1, "'rate' needs"},
        {"# ok\nrepeat 3\ntelemetry\n", 2, "'repeat' without 'end'"},
        {"repeat 2\nend\n", 2, "repeat block has no steps"},
        {"spawn\nrepeat 3 repeat 3 rate=5\n", 2, "repeat block has no steps"},
        {"end\n", 1, "'end' without 'repeat'"},
        {"repeat 1\nrepeat 1\nrepeat 1\nrepeat 1\nrepeat 1\nrepeat 1\nrepeat 1\nrepeat 1\nrepeat 1\n", 9, "nest at most 8 deep"},
        {"repeat 2 repeat 2 repeat 2 repeat 2 repeat 2 repeat 2 repeat 2 repeat 2 repeat 2 dump\n", 1, "nest at most 8"},
        {"repeat 3 every 5 rate=10 telemetry\n", 1, "'every' or 'rate', not both"},
        {"repeat 3 every -1 telemetry\n", 1, "every <ms>"},
        {"telemetry common=5#x\n", 1, "bad number '5#x'"},
        {"expect count=\"1\n", 1, "unterminated quoted text"},
        {"expect\n", 1, "at least one"},
        {"expect @2=0\n", 1, "multiples of 4"},
        {"expect @1012=0\n", 1, "multiples of 4"},
        {"expect mapped=2\n", 1, "'mapped' is 0 or 1"},
        {"expect speed=1\n", 1, "unknown key 'speed'"},
        {"spawn colour=1\n", 1, "unknown key 'colour' for 'spawn'"},
    };
    for (const BadFile& bad : cases) {
        const ParseResult result = parseScenario(bad.text, "cars/bad.scn");
        // This ends the whole test at the first text that parses, since the error checked below
        // would mean nothing; the later cases then do not run.
        ASSERT_FALSE(result.scenario.has_value()) << bad.text;
        EXPECT_EQ(result.error.line, bad.line) << bad.text;
        const std::string text = result.error.describe();
        EXPECT_TRUE(text.starts_with("cars/bad.scn:" + std::to_string(bad.line) + ": ")) << text;
        EXPECT_NE(text.find(bad.fragment), std::string::npos) << text;
    }
}

TEST(ScenarioParse, FirstFaultWinsAndNothingIsReturned) {
    const ParseResult result = parseScenario("spawn\ntelemetry x=1\nbogus\n", "f");
    EXPECT_FALSE(result.scenario.has_value());
    EXPECT_EQ(result.error.line, 2u);
}

TEST(ScenarioParse, NumbersAsWritten) {
    // Results are compared as raw bits because the way a number is written decides its type: "12"
    // is the integer word 0x0000000C, while a float 12 would be 0x41400000.
    struct Case {
        const char* text;
        std::uint32_t bits;
    };
    // Integers may run from the signed minimum to the unsigned maximum, so "-1" and "4294967295"
    // give the same word. A decimal point, an exponent, pi or inf makes the value a float.
    const Case cases[] = {
        {"12", 12u},
        {"-1", 0xFFFFFFFFu},
        {"0x80000000", 0x80000000u},
        {"-0x10", 0xFFFFFFF0u},
        {"4294967295", 0xFFFFFFFFu},
        {"1.5", std::bit_cast<std::uint32_t>(1.5f)},
        {"-2.5e1", std::bit_cast<std::uint32_t>(-25.0f)},
        {"pi", std::bit_cast<std::uint32_t>(std::numbers::pi_v<float>)},
        {"-0.5pi", std::bit_cast<std::uint32_t>(-std::numbers::pi_v<float> / 2)},
        {"inf", std::bit_cast<std::uint32_t>(INFINITY)},
    };
    for (const Case& c : cases) {
        const auto value = parseNumber(c.text);
        ASSERT_TRUE(value.has_value()) << c.text;
        EXPECT_EQ(value->bitsAt(0, 1), c.bits) << c.text;
    }
    // Kept out of the table because many bit patterns are NaN; only the kind of value is checked,
    // not one pattern.
    const auto nan = parseNumber("nan");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(std::bit_cast<float>(nan->bitsAt(0, 1))));
    // The whole text must be a number, so a valid beginning as in "12abc" is not enough. "inf" is
    // accepted above, but the longer "infinity" is not.
    for (const char* bad : {"", "-", "0x", "1.2.3", "12abc", "e5", "infinity", "1,5", "p"}) {
        EXPECT_FALSE(parseNumber(bad).has_value()) << bad;
    }
}

TEST(ScenarioParse, StepsRecordsCommentsByteOrderMarkAndWindowsLineEnds) {
    const Scenario scenario = parseOk(
        "\xEF\xBB\xBF  # a full frame\r\n"
        "setup variant=2 +5156=0x33   # variant source\n"
        "\n"
        "spawn\r\n"
        "telemetry selector=7 angles2=pi,0,0 common=5\n"
        "dashboard a+52:b=255 c+8=9\n"
        "wheel p=1 q=1 planar=3,4\n");
    ASSERT_EQ(scenario.steps.size(), 5u);
    EXPECT_EQ(scenario.fileName, "test.scn");
    const Step& setup = scenario.steps[0];
    EXPECT_EQ(setup.action, Action::Setup);
    EXPECT_EQ(setup.line, 2u);
    // A named key and a raw +offset end up as the same kind of write, kept in the order written:
    // 'variant' resolves to offset 4588.
    ASSERT_EQ(setup.writes.size(), 2u);
    EXPECT_EQ(setup.writes[0].record, RecordId::Setup);
    EXPECT_EQ(setup.writes[0].offset, 4588u);
    EXPECT_EQ(setup.writes[1].offset, 5156u);
    EXPECT_EQ(scenario.steps[1].action, Action::Spawn);
    EXPECT_EQ(scenario.steps[1].line, 4u);

    const Step& telemetry = scenario.steps[2];
    // Each value of a list is a write of its own: one for selector, three for angles2 and one for
    // common make five. The selector goes to the call record, not to a telemetry record.
    ASSERT_EQ(telemetry.writes.size(), 5u);
    EXPECT_EQ(telemetry.writes[0].record, RecordId::Call);
    EXPECT_EQ(telemetry.writes[0].offset, kCallSelectorOffset);
    EXPECT_EQ(telemetry.writes[1].record, RecordId::State2);
    EXPECT_EQ(telemetry.writes[1].offset, 12u);
    EXPECT_EQ(telemetry.writes[4].record, RecordId::Common);

    const Step& dashboard = scenario.steps[3];
    // A dashboard step covers several records, so the letter before + picks one, and ':b' narrows
    // the write to a single byte.
    ASSERT_EQ(dashboard.writes.size(), 2u);
    EXPECT_EQ(dashboard.writes[0].record, RecordId::DashboardA);
    EXPECT_TRUE(dashboard.writes[0].singleByte);
    EXPECT_EQ(dashboard.writes[1].record, RecordId::DashboardC);

    const Step& wheel = scenario.steps[4];
    ASSERT_EQ(wheel.writes.size(), 4u);
    // Writes follow the order in the file, not the offsets: p at 28 comes before q at 20.
    EXPECT_EQ(wheel.writes[0].offset, 28u);  // p
    EXPECT_EQ(wheel.writes[1].offset, 20u);  // q
    // planar takes floats even when written as integers
    EXPECT_EQ(wheel.writes[2].value.bitsAt(0, 1), std::bit_cast<std::uint32_t>(3.0f));
}

// Records what the runner hands over.
class RecordingTarget final : public HostTarget {
public:
    // Holds copies of the bytes, not references. The runner goes on changing the same RecordSet,
    // so references would show the last step's values for every call.
    struct Call {
        Action action;
        std::vector<unsigned char> state, setup, placement;
        std::uint32_t skip, selector;
    };
    std::vector<Call> calls;
    std::vector<std::uint64_t> paced;
    // Filled together with paced, one entry in each per pace() call, so the same position in both
    // describes the same pace.
    std::vector<std::pair<std::size_t, double>> pacedBy;  // depth and rate of each pace
    std::vector<Action> controls;
    bool failOnExpect = false;

    void call(Action action, const RecordSet& records) override {
        auto copy = [&](RecordId id) { return std::vector<unsigned char>(records.data(id), records.data(id) + records.size(id)); };
        calls.push_back({action, copy(RecordId::State), copy(RecordId::Setup), copy(RecordId::WheelPlacement),
                         records.loadWord(RecordId::Call, kCallSkipOffset), records.loadWord(RecordId::Call, kCallSelectorOffset)});
    }
    // Returning false makes runScenario stop and return false; failOnExpect triggers that at an
    // expect step.
    bool control(const Step& step) override {
        controls.push_back(step.action);
        return !(failOnExpect && step.action == Action::Expect);
    }
    // Only notes the request and does not wait, so scenarios with a rate run at full speed here.
    void pace(std::size_t depth, std::uint64_t index, double rateHz) override {
        paced.push_back(index);
        pacedBy.emplace_back(depth, rateHz);
    }
    void afterStep(const Step&, std::uint64_t) override {}
};

// Copies the bytes because an offset into a byte vector cannot simply be read through a float
// pointer. There is no range check: offset + 4 must not exceed the size.
float floatAt(const std::vector<unsigned char>& bytes, std::size_t offset) {
    float value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

std::uint32_t wordAt(const std::vector<unsigned char>& bytes, std::size_t offset) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Setup only fills the record and makes no call, so four steps give three calls. Spawn then passes
// both its own word and the one setup wrote.
TEST(ScenarioRun, RecordsPersistButSkipAndSelectorHoldForOneCall) {
    const Scenario scenario = parseOk(
        "setup +48=0x11\n"
        "spawn +4604=22\n"
        "telemetry vector=3,4,0 skip=1 selector=7\n"
        "telemetry angles=0.5,0,0\n");
    RecordSet records;
    RecordingTarget target;
    ASSERT_TRUE(runScenario(scenario, records, target));
    ASSERT_EQ(target.calls.size(), 3u);
    EXPECT_EQ(target.calls[0].action, Action::Spawn);
    EXPECT_EQ(wordAt(target.calls[0].setup, 48), 0x11u);
    EXPECT_EQ(wordAt(target.calls[0].setup, 4604), 22u);
    EXPECT_EQ(target.calls[1].skip, 1u);
    EXPECT_EQ(target.calls[1].selector, 7u);
    EXPECT_EQ(target.calls[2].skip, 0u);
    EXPECT_EQ(target.calls[2].selector, 0u);
    EXPECT_EQ(floatAt(target.calls[2].state, 24), 3.0f);  // kept from the step before
    EXPECT_EQ(floatAt(target.calls[2].state, 12), 0.5f);
}

// Iteration i of n gets first + (last - first) * i / (n - 1). For 0..8 over five passes that is 0,
// 2, 4, 6, 8. For p, 0..1 gives 0, 0.25, 0.5, 0.75, 1, and the half rounds up to 1.
TEST(ScenarioRun, RepeatChangesValuesLinearlyFromFirstToLastIteration) {
    const Scenario scenario = parseOk(
        "repeat 5 rate=100\n"
        "  telemetry vector=0..8,1,-1..1\n"
        "  wheel p=0..1 q=0\n"
        "end\n"
        "repeat 1 telemetry vector=2..9,0,0\n");
    RecordSet records;
    RecordingTarget target;
    ASSERT_TRUE(runScenario(scenario, records, target));
    // Five passes of two calls each, plus the single repeat: 5 * 2 + 1 = 11. In the loop below,
    // telemetry is therefore at the even places and wheel at the odd ones.
    ASSERT_EQ(target.calls.size(), 11u);
    const float expectedX[] = {0, 2, 4, 6, 8};
    const float expectedZ[] = {-1, -0.5f, 0, 0.5f, 1};
    const std::uint32_t expectedP[] = {0, 0, 1, 1, 1};  // rounded to the nearest integer
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(floatAt(target.calls[2 * i].state, 24), expectedX[i]) << i;
        EXPECT_EQ(floatAt(target.calls[2 * i].state, 28), 1.0f) << i;
        EXPECT_EQ(floatAt(target.calls[2 * i].state, 32), expectedZ[i]) << i;
        EXPECT_EQ(wordAt(target.calls[2 * i + 1].placement, 28), expectedP[i]) << i;
    }
    EXPECT_EQ(floatAt(target.calls[10].state, 24), 2.0f);  // one iteration: the start value
    EXPECT_EQ(target.paced, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));  // only the paced repeat
}

// The inner repeat has its step on the same line and needs no 'end'; the one 'end' closes the
// outer block.
TEST(ScenarioRun, NestedRepeatsPaceByDepthAndChangeValuesOverTheInnermost) {
    const Scenario scenario = parseOk(
        "repeat 2 every 100   # ten passes a second\n"
        "  repeat 3 rate=50 telemetry vector=0..0x2,0,0\n"
        "end\n");
    ASSERT_EQ(scenario.steps.size(), 1u);
    // 'every' takes milliseconds and is stored as a rate: 1000 / 100 = 10.
    EXPECT_EQ(scenario.steps[0].rateHz, 10.0);
    RecordSet records;
    RecordingTarget target;
    ASSERT_TRUE(runScenario(scenario, records, target));
    ASSERT_EQ(target.calls.size(), 6u);
    // The value follows the inner index alone, so it starts again at 0 in the second outer pass:
    // 0, 1, 2, 0, 1, 2.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(floatAt(target.calls[i].state, 24), static_cast<float>(i % 3)) << i;
    using Pace = std::pair<std::size_t, double>;
    // Each pass is paced before its steps run, so the outer pace precedes the three inner ones: 2
    // * (1 + 3) = 8 entries.
    EXPECT_EQ(target.pacedBy, (std::vector<Pace>{{0, 10.0}, {1, 50.0}, {1, 50.0}, {1, 50.0},
                                                 {0, 10.0}, {1, 50.0}, {1, 50.0}, {1, 50.0}}));
    EXPECT_EQ(target.paced, (std::vector<std::uint64_t>{0, 0, 1, 2, 1, 0, 1, 2}));
}

// These steps reach control() rather than call(). The telemetry step after the failing expect must
// not run, which the empty call list shows.
TEST(ScenarioRun, ControlStepsInOrderAndAFalseEndsTheRun) {
    const Scenario scenario = parseOk("despawn\nstop\nstart\nsleep 0\ndump\nexpect count=1\ntelemetry\n");
    RecordSet records;
    RecordingTarget target;
    target.failOnExpect = true;
    EXPECT_FALSE(runScenario(scenario, records, target));
    EXPECT_EQ(target.controls, (std::vector<Action>{Action::Despawn, Action::Stop, Action::Start, Action::Sleep,
                                                    Action::Dump, Action::Expect}));
    EXPECT_TRUE(target.calls.empty());
}

TEST(BlockCheck, ExpectationsCompareWordsFloatsAndTheMapping) {
    const Scenario scenario = parseOk("expect count=3 active=1 @64=-180.0 @60=0x33 @72=nan\nexpect mapped=0\n");
    BlockWords block{};
    // The block is indexed by word, so @64 is word 16, @60 word 15 and @72 word 18; count and
    // active are words 0 and 1.
    block[0] = 3;
    block[1] = 1;
    block[16] = std::bit_cast<std::uint32_t>(-180.00001f);  // within the tolerance
    block[15] = 0x33;
    // NaN is unequal even to itself, so an expected nan needs its own rule to match.
    block[18] = std::bit_cast<std::uint32_t>(NAN);
    EXPECT_TRUE(checkExpectations(scenario.steps[0], &block).empty());
    EXPECT_EQ(checkExpectations(scenario.steps[1], &block).size(), 1u);
    // A null block stands for a section that is not mapped, which is what mapped=0 asks for.
    EXPECT_TRUE(checkExpectations(scenario.steps[1], nullptr).empty());

    block[0] = 4;
    // The comparison is purely numeric: 180 and -180 are the same angle but still count as a
    // mismatch.
    block[16] = std::bit_cast<std::uint32_t>(180.0f);
    block[18] = 0;
    const auto failures = checkExpectations(scenario.steps[0], &block);
    // The active and @60 words are unchanged and still pass, leaving three failures in the order
    // the expectations were written.
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_NE(failures[0].find("count: expected 3"), std::string::npos) << failures[0];
    EXPECT_NE(failures[1].find("@64"), std::string::npos) << failures[1];
    // With no block to read, each of the five expectations fails.
    EXPECT_EQ(checkExpectations(scenario.steps[0], nullptr).size(), 5u);
}

// The last four float offsets lie 140 bytes apart. The second list includes direct neighbours such
// as 28, 36, 88, 484 and 492, so a range drawn too wide is caught.
TEST(BlockCheck, FloatFieldsAreTheComputedOnes) {
    for (std::uint32_t offset : {32u, 64u, 68u, 72u, 76u, 80u, 84u, 488u, 628u, 768u, 908u}) {
        EXPECT_TRUE(isFloatField(offset)) << offset;
    }
    for (std::uint32_t offset : {0u, 28u, 36u, 88u, 452u, 484u, 492u, 1008u}) {
        EXPECT_FALSE(isFloatField(offset)) << offset;
    }
}

TEST(Utf, ConvertsByLengthAndReplacesLoneSurrogates) {
    const char16_t text[] = u"[HVIntegration] Initialised.XXXX";
    // The text is 28 units long and the X's follow directly, so a conversion that looked for a
    // terminator instead of using the length would include them.
    EXPECT_EQ(utf16ToUtf8(text, 28), "[HVIntegration] Initialised.");
    const char16_t mixed[] = {u'a', 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0xD800, u'b', 0xDC00};
    // D83D DE00 is a proper pair and becomes one four-byte character; the lone D800 and DC00 each
    // become EF BF BD. The literal is split before "b" because b is a hex digit and would
    // otherwise be read as part of the \xBD escape.
    EXPECT_EQ(utf16ToUtf8(mixed, 8), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    const char16_t highAtEnd[] = {u'x', 0xD83D};
    // A high surrogate in the last place has no partner within the length, so it is replaced
    // without looking at the next unit.
    EXPECT_EQ(utf16ToUtf8(highAtEnd, 2), "x\xEF\xBF\xBD");
    EXPECT_EQ(utf16ToUtf8(nullptr, 0), "");
}

}  // namespace
}  // namespace host
