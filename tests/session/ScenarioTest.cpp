// The scenario format of the game stand-in: errors with their lines, and the bytes it sends.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "standins/kestro/scenario/Scenario.h"

using ::testing::HasSubstr;
using kestro::StepKind;

namespace {

// Parses scenario texts held in memory and compares the resulting steps, and the bytes built from
// them, with the layout the game uses. parseOk returns the scenario or records a failure and
// returns an empty one, so tests assert the number of steps before they index into them.
// buildPayload and encodeField then turn a step into bytes for a given pass and pass count, and
// at() and textAt() read those back at fixed offsets. Faulty scenarios go straight to
// parseScenario to check line and message, and the last test parses scenario files from disk.
kestro::Scenario parseOk(const std::string& text) {
    auto result = kestro::parseScenario(text, "test.txt");
    if (!result.scenario) {
        ADD_FAILURE() << result.error.describe();
        return {};
    }
    return std::move(*result.scenario);
}

// Copies instead of casting because a value may sit unaligned, such as the double at offset 12 of
// a lap. A read past the end gives zero, so where zero is the expected value the payload's size
// has to be checked first.
template <class T>
T at(const std::vector<unsigned char>& bytes, std::size_t offset) {
    T value{};
    if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// Reads up to the first zero byte, so the offset must lie inside the payload and a zero must
// follow the text. Unlike at(), it does not check the size.
std::string textAt(const std::vector<unsigned char>& bytes, std::size_t offset) {
    return std::string{reinterpret_cast<const char*>(bytes.data() + offset)};
}

// message is only a fragment of the expected error; the test checks the file and line itself.
struct BadLine {
    const char* line;
    const char* message;
};

class ScenarioErrors : public ::testing::TestWithParam<BadLine> {};

TEST_P(ScenarioErrors, NameTheFileAndLineOfTheFirstMistake) {
    // Two steps, a blank line and a comment come first, so the bad line is line 5.
    const std::string text = std::string{"attach\nsim on\n\n  # comment\n"} + GetParam().line + "\nsim off\n";
    const auto result = kestro::parseScenario(text, "dir/game.txt");
    ASSERT_FALSE(result.scenario.has_value());
    const kestro::ParseError* error = &result.error;
    EXPECT_EQ(error->line, 5);
    EXPECT_THAT(error->describe(), HasSubstr("dir/game.txt:5: "));
    EXPECT_THAT(error->message, HasSubstr(GetParam().message));
}

// Several cases sit just past a limit: player 256 and 0x100 exceed one byte, and 2147483648 is one
// more than a signed 32-bit field holds. A lap's time takes bytes 12 to 19, so len=4 has no room
// for it. A byte order mark in the middle of the text is part of the word and is shown escaped. In
// "sim on#off" the '#' is inside a word, so it starts no comment.
INSTANTIATE_TEST_SUITE_P(
    Lines, ScenarioErrors,
    ::testing::Values(BadLine{"bogus 1", "unknown command 'bogus'"}, BadLine{"sim maybe", "on or off"},
                      BadLine{"player 256", "out of range"}, BadLine{"player three", "bad number"},
                      BadLine{"vector 1 2", "takes 3 arguments"}, BadLine{"sample id=1 id=2", "given twice"},
                      BadLine{"sample speed=3", "no field 'speed'"}, BadLine{"sample vel=1,2", "three numbers"},
                      BadLine{"sample time=1+2*j", "bad number"}, BadLine{"sample k127=00", "k0 to k126"},
                      BadLine{"event 127", "unknown event"}, BadLine{"event session track=\"x\"", "no field 'track'"},
                      BadLine{"event weekend track=\"012345678901234567890123456789012345678901234567890123456789012345678\"",
                              "longer than 67"},
                      BadLine{"event driver name=\"open", "unterminated"}, BadLine{"event lap len=4 time=1", "does not fit"},
                      BadLine{"event session num=2147483648", "out of range"}, BadLine{"raw 0g", "not a hex byte"},
                      BadLine{"raw abc", "odd number"}, BadLine{"raw 0000*40000", "more than"},
                      BadLine{"message 256 00", "bad message kind"}, BadLine{"end", "without a repeat"},
                      BadLine{"repeat 2 every", "every <ms>"}, BadLine{"sleep -1", "bad sleep"},
                      BadLine{"exit 256", "bad exit code"}, BadLine{"attach soon", "bad time-out"},
                      BadLine{"mark", "needs a text"},
                      BadLine{"\xEF\xBB\xBFsim on", "unknown command '\\xEF\\xBB\\xBFsim'"}, BadLine{"repeat 2", "without a matching end"},
                      BadLine{"storm 100", "expected 'storm"}, BadLine{"storm 0 pulses", "bad storm time"},
                      BadLine{"storm 10+1*i data", "bad storm time"}, BadLine{"storm 100 rain", "not 'rain'"},
                      BadLine{"sim on#off", "on or off"}, BadLine{"player 0x100", "out of range"},
                      BadLine{"repeat 2 every 5 rate=10", "not both"}, BadLine{"repeat 2 3", "expected 'repeat <n> [every"}));

TEST(ScenarioPayloads, EventFieldsLandAtTheGamesOffsetsInAPayloadOfTheKindsFullSize) {
    // An event can be given by name, by bare number or as kind137, and all three become Message
    // steps. Fields that are not set stay zero in a payload of full size.
    const auto scenario = parseOk(
        "event weekend attrack=1 track=\"Ring \\\"North\\\"\" sessions=\"Race\" options=\"x=1\"\n"
        "event lap car=2 lap=1 flags=1 time=130.5\n"
        "event session num=-3 cookie=77 state=2\n"
        "event 133 car=5 name=\"Ann Example\"\n"
        "event paused value=1\n"
        "event 140 len=0\n"
        "event kind137 hex=0102*3\n");
    ASSERT_EQ(scenario.steps.size(), 7u);
    for (const auto& step : scenario.steps) EXPECT_EQ(step.kind, StepKind::Message);

    // Pass 0 of 1 stands for a step outside any repeat.
    const auto weekend = kestro::buildPayload(scenario.steps[0].message, 0, 1);
    EXPECT_EQ(scenario.steps[0].message.kind, 128);
    ASSERT_EQ(weekend.size(), 165u);
    EXPECT_EQ(weekend[0], 1);
    EXPECT_EQ(textAt(weekend, 1), "Ring \"North\"");
    // The track text runs from offset 1 to the sessions text at 69, which is 68 bytes: 67
    // characters and the closing zero. This is the limit the "longer than 67" error enforces.
    EXPECT_EQ(textAt(weekend, 69), "Race");
    EXPECT_EQ(textAt(weekend, 133), "x=1");

    const auto lap = kestro::buildPayload(scenario.steps[1].message, 0, 1);
    ASSERT_EQ(lap.size(), 20u);
    EXPECT_EQ(at<std::uint32_t>(lap, 0), 2u);
    EXPECT_EQ(at<std::uint32_t>(lap, 4), 1u);
    EXPECT_EQ(lap[8], 1);
    EXPECT_EQ(at<double>(lap, 12), 130.5);

    const auto session = kestro::buildPayload(scenario.steps[2].message, 0, 1);
    ASSERT_EQ(session.size(), 32u);
    EXPECT_EQ(at<std::int32_t>(session, 0), -3);
    EXPECT_EQ(at<std::int32_t>(session, 4), 77);
    EXPECT_EQ(at<std::int32_t>(session, 12), 2);

    const auto driver = kestro::buildPayload(scenario.steps[3].message, 0, 1);
    ASSERT_EQ(driver.size(), 112u);
    EXPECT_EQ(at<std::uint32_t>(driver, 4), 5u);
    EXPECT_EQ(textAt(driver, 16), "Ann Example");

    // A payload can be as short as a single byte, so the whole vector is compared.
    EXPECT_EQ(kestro::buildPayload(scenario.steps[4].message, 0, 1), std::vector<unsigned char>{1});
    EXPECT_EQ(scenario.steps[5].message.kind, 140);
    // len=0 overrides the kind's own size and leaves no bytes at all.
    EXPECT_TRUE(kestro::buildPayload(scenario.steps[5].message, 0, 1).empty());

    const auto kind137 = kestro::buildPayload(scenario.steps[6].message, 0, 1);
    ASSERT_EQ(kind137.size(), 1204u);
    // The two hex bytes are repeated three times at the front; the seventh byte shows that the
    // rest is left at zero.
    EXPECT_EQ((std::vector<unsigned char>{kind137.begin(), kind137.begin() + 7}),
              (std::vector<unsigned char>{1, 2, 1, 2, 1, 2, 0}));
}

TEST(ScenarioPayloads, ASampleIsItsDataMessagesInKindOrderClosedByOneMarker) {
    // The settings are deliberately out of order: cars comes first and id near the end, yet the
    // steps must come out by kind.
    const auto scenario = parseOk("sample cars=1,47 k64=0a0b vel=3,4,0 yaw=0.5 id=7 time=0.25\n");
    ASSERT_EQ(scenario.steps.size(), 5u);
    // id and time share kind 0, vel and yaw share kind 1, k64 names its kind directly and cars
    // goes into kind 65.
    const int kinds[] = {0, 1, 64, 65};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(scenario.steps[i].kind, StepKind::Message);
        EXPECT_EQ(scenario.steps[i].message.kind, kinds[i]);
        EXPECT_FALSE(scenario.steps[i].pulse) << "one wake-up per sample";
    }
    EXPECT_EQ(scenario.steps[4].kind, StepKind::SampleEnd);
    // Only the closing marker pulses, so a receiver is woken once, after all the sample's data has
    // been written.
    EXPECT_TRUE(scenario.steps[4].pulse);

    const auto kind0 = kestro::buildPayload(scenario.steps[0].message, 0, 1);
    ASSERT_EQ(kind0.size(), 20u);
    EXPECT_EQ(at<std::uint32_t>(kind0, 0), 7u);
    EXPECT_EQ(at<double>(kind0, 12), 0.25);
    const auto kind1 = kestro::buildPayload(scenario.steps[1].message, 0, 1);
    ASSERT_EQ(kind1.size(), 76u);
    // The three velocity numbers are consecutive floats from offset 16, with yaw right behind them
    // at 28.
    EXPECT_EQ(at<float>(kind1, 16), 3.0f);
    EXPECT_EQ(at<float>(kind1, 20), 4.0f);
    EXPECT_EQ(at<float>(kind1, 24), 0.0f);
    EXPECT_EQ(at<float>(kind1, 28), 0.5f);
    // Bytes given through k64 are sent as they are, without padding to a larger size.
    EXPECT_EQ(kestro::buildPayload(scenario.steps[2].message, 0, 1), (std::vector<unsigned char>{0x0a, 0x0b}));
    const auto cars = kestro::buildPayload(scenario.steps[3].message, 0, 1);
    // Each car takes 44 bytes, so two cars make 88 and the second car's number is at offset 44.
    ASSERT_EQ(cars.size(), 88u);
    EXPECT_EQ(at<std::uint32_t>(cars, 0), 1u);
    EXPECT_EQ(at<std::uint32_t>(cars, 44), 47u);

    // Without any settings there are no data messages, but the marker is still sent.
    const auto bare = parseOk("sample\n");
    ASSERT_EQ(bare.steps.size(), 1u);
    EXPECT_EQ(bare.steps[0].kind, StepKind::SampleEnd);
}

TEST(ScenarioPayloads, ValuesInARepeatChangeLinearlyWithThePassAndIntegersAreClamped) {
    // The parsed steps keep the formulas, not the values; the pass is supplied only when the bytes
    // are built, so one step serves all passes of its repeat.
    const auto scenario = parseOk("repeat 3 every 1.5\n  sample id=2*i time=1+0.5*i\n  repeat 2\n    player 250+10*i\n  end\nend\n");
    ASSERT_EQ(scenario.steps.size(), 1u);
    const auto& repeat = scenario.steps[0];
    EXPECT_EQ(repeat.kind, StepKind::Repeat);
    EXPECT_EQ(repeat.repeatCount, 3);
    EXPECT_EQ(repeat.everyMs, 1.5);
    // The sample's message and marker, then the inner repeat with its one step.
    ASSERT_EQ(repeat.body.size(), 3u);
    EXPECT_EQ(repeat.body[2].kind, StepKind::Repeat);
    ASSERT_EQ(repeat.body[2].body.size(), 1u);

    const auto kind0 = kestro::buildPayload(repeat.body[0].message, 2, 3);
    // In pass 2 the id is 2*2 = 4 and the time is 1+0.5*2 = 2.0.
    EXPECT_EQ(at<std::uint32_t>(kind0, 0), 4u);
    EXPECT_EQ(at<double>(kind0, 12), 2.0);

    const auto& player = repeat.body[2].body[0].memory.at(0);
    EXPECT_EQ(player.offset, kestro::kPlayerIndexOffset);
    EXPECT_EQ(kestro::encodeField(player, 0, 2), std::vector<unsigned char>{250});
    // Pass 1 gives 250+10 = 260. It must become 255, since cutting it down to one byte would send
    // 4. A range that leaves the byte is refused while parsing, but a linear change is clamped
    // here.
    EXPECT_EQ(kestro::encodeField(player, 1, 2), std::vector<unsigned char>{255}) << "260 clamps to the byte's range";
}

TEST(ScenarioPayloads, MemoryStepsWriteFloatsAtTheGamesOffsets) {
    // Each number becomes its own four-byte memory field, so a vector step has three fields and a
    // matrix step nine.
    const auto scenario = parseOk("value 1.5\nvector 1 2 3\nmatrix 1 0 0 0 1 0 0 0 -1\n");
    ASSERT_EQ(scenario.steps.size(), 3u);
    EXPECT_EQ(scenario.steps[0].memory.at(0).offset, kestro::kValueOffset);
    EXPECT_EQ(at<float>(kestro::encodeField(scenario.steps[0].memory[0], 0, 1), 0), 1.5f);
    EXPECT_EQ(kestro::encodeField(scenario.steps[0].memory[0], 0, 1).size(), 4u);
    ASSERT_EQ(scenario.steps[1].memory.size(), 3u);
    // The third float starts 2*4 = 8 bytes in, and the ninth of the matrix 8*4 = 32 bytes in.
    EXPECT_EQ(scenario.steps[1].memory[2].offset, kestro::kVectorOffset + 8);
    ASSERT_EQ(scenario.steps[2].memory.size(), 9u);
    EXPECT_EQ(scenario.steps[2].memory[8].offset, kestro::kMatrixOffset + 32);
    EXPECT_EQ(at<float>(kestro::encodeField(scenario.steps[2].memory[8], 0, 1), 0), -1.0f);
}

TEST(ScenarioParse, AByteOrderMarkWindowsLineEndsRawMessagesAndMarks) {
    // As an editor saves a file: a byte order mark in front, CR LF line ends.
    const auto scenario = parseOk("\xEF\xBB\xBFmessage 0 ff*21\r\nraw 0102*3\r\nmark two  words \r\nmessage 200\r\nhang");
    ASSERT_EQ(scenario.steps.size(), 5u);
    // A message keeps its length apart from its bytes, while a raw step holds the expanded bytes
    // directly.
    EXPECT_EQ(scenario.steps[0].message.length, 21u);
    EXPECT_EQ(kestro::buildPayload(scenario.steps[0].message, 0, 1), std::vector<unsigned char>(21, 0xff));
    EXPECT_EQ(scenario.steps[1].raw, (std::vector<unsigned char>{1, 2, 1, 2, 1, 2}));
    // The mark's text is kept as written between its first and last word: the double blank stays
    // and the one before the line end goes.
    EXPECT_EQ(scenario.steps[2].text, "two  words");
    EXPECT_EQ(scenario.steps[3].message.length, 0u);
    // The last line has no line end and still counts.
    EXPECT_EQ(scenario.steps[4].kind, StepKind::Hang);
}

TEST(ScenarioParse, CommentsAfterBlankSpaceHexIntegersAndRepeatRates) {
    const auto scenario = parseOk(
        "mark two  words   # a note\n"
        "event driver car=0x0A name=\"#1 # Ann\"  # quoted '#' is text\n"
        "player 0x0F\t#tab before\n"
        "exit 0x10\n"
        "repeat 0x2 rate=250\n"
        "end\n");
    ASSERT_EQ(scenario.steps.size(), 5u);
    // The comment goes together with the blanks in front of it, while the blanks between the words
    // stay.
    EXPECT_EQ(scenario.steps[0].text, "two  words");
    const auto driver = kestro::buildPayload(scenario.steps[1].message, 0, 1);
    EXPECT_EQ(at<std::uint32_t>(driver, 4), 10u);
    EXPECT_EQ(textAt(driver, 16), "#1 # Ann");
    EXPECT_EQ(kestro::encodeField(scenario.steps[2].memory.at(0), 0, 1), std::vector<unsigned char>{15});
    EXPECT_EQ(scenario.steps[3].exitCode, 16);
    EXPECT_EQ(scenario.steps[4].repeatCount, 2);
    // A rate is stored as a period: 1000 / 250 = 4 ms. The repeat has no steps in it, which this
    // reader allows.
    EXPECT_EQ(scenario.steps[4].everyMs, 4.0);
}

TEST(ScenarioParse, RepeatsNestEightDeep) {
    // Eight repeats with nothing but one another inside, which is the deepest nesting allowed.
    std::string eight;
    for (int i = 0; i < 8; ++i) eight += "repeat 2\n";
    for (int i = 0; i < 8; ++i) eight += "end\n";
    const auto nested = parseOk(eight);
    // Goes down one body per round, so after eight rounds level points at the innermost body,
    // which must be empty.
    const std::vector<kestro::Step>* level = &nested.steps;
    for (int depth = 0; depth < 8; ++depth) {
        ASSERT_EQ(level->size(), 1u) << depth;
        EXPECT_EQ(level->front().kind, StepKind::Repeat);
        level = &level->front().body;
    }
    EXPECT_TRUE(level->empty());

    const auto result = kestro::parseScenario("repeat 1\n" + eight, "deep.kestro");
    ASSERT_FALSE(result.scenario.has_value());
    EXPECT_EQ(result.error.describe(), "deep.kestro:9: repeats nest at most 8 deep");
}

TEST(ScenarioParse, StormChoosesItsKindsOfWakeUp) {
    // The kinds can be named in any order, those not named stay off, and the time may have a
    // fraction.
    const auto scenario = parseOk("storm 250 data pulses\nstorm 1.5 overruns\n");
    ASSERT_EQ(scenario.steps.size(), 2u);
    const kestro::StormSpec& first = scenario.steps[0].storm;
    EXPECT_EQ(scenario.steps[0].kind, StepKind::Storm);
    EXPECT_EQ(first.ms, 250.0);
    EXPECT_TRUE(first.pulses);
    EXPECT_FALSE(first.overruns);
    EXPECT_TRUE(first.data);
    const kestro::StormSpec& second = scenario.steps[1].storm;
    EXPECT_EQ(second.ms, 1.5);
    EXPECT_FALSE(second.pulses);
    EXPECT_TRUE(second.overruns);
    EXPECT_FALSE(second.data);
}

TEST(ScenarioParse, ALineOfOnlyFormFeedsOrVerticalTabsIsBlank) {
    // Such a line once reached the command lookup with no word at all.
    const auto scenario = parseOk("attach\n\f\n \v\t\f\nsim on\n\v");
    ASSERT_EQ(scenario.steps.size(), 2u);
    EXPECT_EQ(scenario.steps[1].kind, StepKind::Sim);
    EXPECT_EQ(scenario.steps[1].line, 4);
}

TEST(ScenarioParse, TheShippedScenarioFilesParseAndTheBadOneFailsOnItsLine) {
    // The files are listed by name, so a new scenario file is checked only once it is added here.
    const char* files[] = {"whole_session.txt", "player_leaves.txt", "second_session.txt", "overrun.txt",
                           "short_session.txt", "killed.txt", "stream.txt", "unreadable.txt", "storm.txt",
                           "squatted.txt", "decoy.txt", "forged_line.txt", "held_channel.txt", "bad_line.txt"};
    for (const char* name : files) {
#ifdef _WIN32
        // Wine maps drive Z: to the root directory by default, so the prefix lets a Windows build
        // open an absolute Unix path.
        const std::string path = std::string{"Z:"} + HV_SCENARIO_DIR + "/" + name;
#else
        const std::string path = std::string{HV_SCENARIO_DIR} + "/" + name;
#endif
        // Binary mode hands the parser the file's own bytes; text mode on Windows would turn CR LF
        // into LF before the parser saw it.
        std::ifstream file(path, std::ios::binary);
        // A file that can't be opened ends the whole test, so the names after it are not tried.
        ASSERT_TRUE(file) << path;
        std::ostringstream text;
        text << file.rdbuf();
        const auto result = kestro::parseScenario(text.str(), name);
        if (std::string{name} == "bad_line.txt") {
            ASSERT_FALSE(result.scenario.has_value());
            EXPECT_EQ(result.error.line, 3);
        } else {
            EXPECT_TRUE(result.scenario.has_value()) << result.error.describe();
        }
    }
}

}  // namespace
