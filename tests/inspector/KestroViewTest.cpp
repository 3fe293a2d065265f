// "Local\HVKestro" decoded from a block filled at the layout's offsets, as text and as JSON.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "tools/inspector/core/Frame.h"
#include "tools/inspector/core/Render.h"
#include "tests/inspector/TextLines.h"

namespace {

using inspector::Json;
using inspector_test::rowValue;
using inspector_test::splitLines;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Optional;
using ::testing::StartsWith;

// Builds the block's bytes by hand, has inspector::renderFrame turn them into full text, compact
// text or JSON, and compares the result with known strings and numbers. The fixture KestroBlock
// owns the bytes: its put helpers write at fixed offsets, and text(), compactText() and json()
// render what the bytes hold at that moment, so a test has to write before it renders. The offsets
// are written out as plain numbers, so a field that moves in the layout shows up as a wrong or
// missing value. The ReadableNumbers test calls the number formatters directly, without a block.
constexpr std::size_t kCars = 1925;

// (Built by appending: GCC 12 at -O3 warns falsely on "x" + std::string + "x".)
std::string quoted(const std::string& text) {
    // Adds the quotes but escapes nothing, so it only suits texts that the view prints unchanged.
    std::string result = "\"";
    result.append(text).append("\"");
    return result;
}
// Cars are packed back to back: 48 of them end at 1925 + 48 * 199 = 11477, where playerIndex is
// stored.
constexpr std::size_t kCarSize = 199;

// GoogleTest makes a new fixture object for each TEST_F, so a test starts from an all-zero block
// and sees nothing that another test wrote.
class KestroBlock : public ::testing::Test {
protected:
    // Writes sizeof(T) bytes, so T must have the width of the field. put<std::uint8_t>(0, 1)
    // writes one byte, while put(0, 1) would write a four-byte int and spill into updateCount at
    // offset 1. Integers therefore name their type; for floating-point values the literal decides,
    // 0.5f giving four bytes and 1234.5 eight.
    template <class T>
    void put(std::size_t offset, T value) {
        // A failed ASSERT returns from put only: the failure is recorded, nothing is written, and
        // the calling test goes on.
        ASSERT_LE(offset + sizeof value, bytes.size());
        // Copied bytewise because fields lie at unaligned offsets, such as the four-byte
        // updateCount at 1.
        std::memcpy(bytes.data() + offset, &value, sizeof value);
    }
    // Three floats in a row take 12 bytes: velocity at 67 fills 67..78 and yaw follows at 79.
    void putVec(std::size_t offset, float x, float y, float z) {
        put(offset, x);
        put(offset + 4, y);
        put(offset + 8, z);
    }
    // Writes no terminator; the zeros already in the block end the text. The caller keeps offset +
    // text.size() within the block.
    void putText(std::size_t offset, std::string_view text) { std::memcpy(bytes.data() + offset, text.data(), text.size()); }
    // car(5) is 1925 + 199 * 5 = 2920, and the last one, car(47), is 11278.
    static std::size_t car(std::size_t index) { return kCars + kCarSize * index; }

    // Known values at every offset the inspector shows; the rest stays zero.
    void fillKnownValues() {
        put<std::uint8_t>(0, 1);
        put<std::uint32_t>(1, 123456789);
        put<std::uint8_t>(5, 1);
        put<std::uint32_t>(6, 42);   // kind0Data sampleId
        put(18, 1234.5);             // kind0Data sampleTime
        putVec(67, 1.5f, -2.25f, 0.125f);  // kind1Data velocity
        put(79, 0.5f);
        put(83, -0.25f);
        put(87, 0.125f);
        put<std::uint8_t>(287, 1);
        put<std::uint8_t>(288, 1);  // weekendInfo atTrack
        putText(289, "Lakeside Loop");
        putText(357, "Practice, Race");
        putText(421, "opt=1");
        put<std::int32_t>(689, 3);  // sessionInfo num
        put<std::int32_t>(693, -7);
        put<std::int32_t>(701, 4);

        // Car 0 has only a kind-134 flag and a lap record: not present.
        put<std::uint8_t>(car(0) + 158, 1);
        // This is +163 within the car, not the lapCount at +179, so the count of car 0 stays 0.
        put<std::uint32_t>(car(0) + 159 + 4, 9);
        // Car 5 has a driver and laps; car 12 only kind-65 data; car 47 only a lap count.
        put<std::uint8_t>(car(5), 1);
        putText(car(5) + 17, "Ana Ruiz");
        put<std::uint32_t>(car(5) + 179, 4);
        put(car(5) + 183, 91.25);
        put(car(5) + 191, 90.5);
        put<std::uint8_t>(car(12) + 113, 1);
        put<std::uint32_t>(car(47) + 179, 1);

        // Car 5 is the one with a name and lap times, which gives the compact view's player rows
        // something to show.
        put<std::uint32_t>(11477, 5);
        putVec(11481, 0.5f, -1.0f, 2.0f);
        // 27.3 has no exact binary form, unlike the fractions used above, so speed also checks how
        // a float becomes decimal text.
        put(11493, 27.3f);
        put(11497, 0.015625);
        put(11505, 7.5f);
        putVec(11509, 1.0f, 2.0f, 2.0f);
        // The length is a field of its own; 3 agrees with the vector before it, as 1 + 4 + 4 = 9.
        put(11521, 3.0f);
        putVec(11525, -1000.0f, 0.0f, 250.0f);
        put(11537, 90.0f);
        put(11541, -45.0f);
        put(11545, 10.0f);
        // The last field: 11549 + 12 = 11561, the size of the block.
        putVec(11549, 4.0f, 5.0f, 6.0f);
    }

    [[nodiscard]] std::string text() const { return inspector::renderFrame({.full = true}, bytes, nullptr); }
    [[nodiscard]] std::string compactText() const { return inspector::renderFrame({}, bytes, nullptr); }
    [[nodiscard]] Json json() const {
        inspector::Options options;
        options.json = true;
        const std::string line = inspector::renderFrame(options, bytes, nullptr);
        // The first newline must also be the last character. This is EXPECT because ASSERT returns
        // without a value and does not compile in a function that returns Json.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one object per line";
        return Json::parse(line);
    }

    std::array<unsigned char, 11561> bytes{};
};

TEST_F(KestroBlock, TextShowsEveryFieldUnderItsNameWithTheValueAtItsOffset) {
    fillKnownValues();
    const auto lines = splitLines(text());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Local\\HVKestro (11561 bytes)");

    // rowValue gives an empty optional for a missing row, which Optional(...) does not match, so
    // an absent name fails like a wrong value and the loop goes on to the next one.
    const std::pair<const char*, const char*> expected[] = {
        {"createdFlag", "1"},
        {"updateCount", "123456789"},
        {"gamePaused", "1"},
        {"driverInCar", "1"},
        {"playerIndex", "5"},
        {"sampleId", "42"},
        {"sampleTime", "1234.5"},
        {"velocity", "(1.5, -2.25, 0.125)"},
        {"yaw", "0.5 rad"},
        {"pitch", "-0.25 rad"},
        {"roll", "0.125 rad"},
        {"atTrack", "1"},
        {"track", "\"Lakeside Loop\""},
        {"sessions", "\"Practice, Race\""},
        {"options", "\"opt=1\""},
        {"num", "3"},
        {"cookie", "-7"},
        {"state", "4"},
        {"localAccelG", "(0.5, -1, 2)"},
        {"speed", "27.3 m/s"},
        {"sampleAge", "0.015625"},
        {"sampledValue", "7.5"},
        {"sampledVector", "(1, 2, 2)"},
        {"sampledVectorLength", "3"},
        {"sampledRate", "(-1000, 0, 250)"},
        {"sampledYaw", "90 deg"},
        {"sampledRoll", "-45 deg"},
        {"sampledPitch", "10 deg"},
        {"sampledRateLocal", "(4, 5, 6)"},
    };
    for (const auto& [name, value] : expected) EXPECT_THAT(rowValue(lines, name), Optional(std::string{value})) << name;
}

TEST_F(KestroBlock, ListsOnlyCarsWithADriverCarDataOrLaps) {
    fillKnownValues();
    const auto lines = splitLines(text());
    std::vector<std::string> carLines;
    // rfind(prefix, 0) == 0 is a starts-with test. The indent and the blank after "car" keep out
    // the heading "cars (3 present of 48)".
    for (const auto& line : lines)
        if (line.rfind("  car ", 0) == 0) carLines.push_back(line);
    EXPECT_THAT(lines, testing::Contains("cars (3 present of 48)"));
    // ElementsAre checks order and count as well, so a row for car 0 would fail here. One reason
    // is enough to be listed: car 12 has no driver and no laps, car 47 nothing but a lap count.
    EXPECT_THAT(carLines,
                ElementsAre("  car  5  name \"Ana Ruiz\"  lapCount 4  lastLapTime 91.25  bestLapTime 90.5  driverPresent 1  carDataPresent 0",
                            "  car 12  name \"\"  lapCount 0  lastLapTime 0  bestLapTime 0  driverPresent 0  carDataPresent 1",
                            "  car 47  name \"\"  lapCount 1  lastLapTime 0  bestLapTime 0  driverPresent 0  carDataPresent 0"));
}

TEST_F(KestroBlock, JsonCarriesTheSameValues) {
    fillKnownValues();
    const Json j = json();
    // Sorted by name, "block" would come before "schema", so this also checks that members keep
    // the order in which they were written.
    EXPECT_EQ(j.begin().key(), "schema");
    EXPECT_EQ(j["schema"], inspector::kJsonSchema);
    EXPECT_EQ(j["block"], "Local\\HVKestro");
    EXPECT_EQ(j["createdFlag"], 1);
    EXPECT_EQ(j["updateCount"], 123456789u);
    EXPECT_EQ(j["gamePaused"], 1);
    EXPECT_EQ(j["driverInCar"], 1);
    EXPECT_EQ(j["playerIndex"], 5);
    EXPECT_EQ(j["sample"]["id"], 42);
    EXPECT_EQ(j["sample"]["time"], 1234.5);
    EXPECT_EQ(j["motion"]["velocity"], Json::array({1.5, -2.25, 0.125}));
    EXPECT_EQ(j["motion"]["yaw"], 0.5);
    EXPECT_EQ(j["motion"]["pitch"], -0.25);
    EXPECT_EQ(j["motion"]["roll"], 0.125);
    EXPECT_EQ(j["weekend"]["atTrack"], 1);
    EXPECT_EQ(j["weekend"]["track"], "Lakeside Loop");
    EXPECT_EQ(j["weekend"]["sessions"], "Practice, Race");
    EXPECT_EQ(j["weekend"]["options"], "opt=1");
    // Comparing the whole object also catches a member too many, which single lookups would miss.
    EXPECT_EQ(j["session"], Json({{"num", 3}, {"cookie", -7}, {"state", 4}}));
    // Stops the test on a wrong count, before the elements below are read by position.
    ASSERT_EQ(j["cars"].size(), 3u);
    EXPECT_EQ(j["cars"][0], Json({{"index", 5},
                                  {"name", "Ana Ruiz"},
                                  {"lapCount", 4},
                                  {"lastLapTime", 91.25},
                                  {"bestLapTime", 90.5},
                                  {"driverPresent", 1},
                                  {"carDataPresent", 0}}));
    // The position in the array is not the car number: absent cars are skipped, so "index" has to
    // say which car it is.
    EXPECT_EQ(j["cars"][1]["index"], 12);
    EXPECT_EQ(j["cars"][2]["index"], 47);
    EXPECT_EQ(j["localAccelG"], Json::array({0.5, -1.0, 2.0}));
    // Floats carry their shortest decimal, not the double nearest to the float.
    EXPECT_EQ(j["speed"], 27.3);
    EXPECT_EQ(j["sampleAge"], 0.015625);
    EXPECT_EQ(j["sampledValue"], 7.5);
    EXPECT_EQ(j["sampledVector"], Json::array({1.0, 2.0, 2.0}));
    EXPECT_EQ(j["sampledVectorLength"], 3.0);
    EXPECT_EQ(j["sampledRate"], Json::array({-1000.0, 0.0, 250.0}));
    EXPECT_EQ(j["sampledYaw"], 90.0);
    EXPECT_EQ(j["sampledRoll"], -45.0);
    EXPECT_EQ(j["sampledPitch"], 10.0);
    EXPECT_EQ(j["sampledRateLocal"], Json::array({4.0, 5.0, 6.0}));
}

TEST_F(KestroBlock, CompactTextShowsThePlayersCarAndTheFieldsThatMove) {
    fillKnownValues();
    const auto lines = splitLines(compactText());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Local\\HVKestro (11561 bytes; --full shows every field and car)");
    // Several rows join fields or convert units: 91.25 s is one minute and 31.25 s, hence
    // 1:31.250; 27.3 m/s * 3.6 = 98.28, shown as 98.3 km/h; 0.015625 s is 15.625 ms, shown as 15.6
    // ms.
    const std::pair<const char*, const char*> expected[] = {
        {"updateCount", "123456789"},
        {"playerIndex", "5"},
        {"track", "\"Lakeside Loop\""},
        {"session", "num 3  cookie -7  state 4"},
        {"cars", "3 present of 48"},
        {"player car", "5 \"Ana Ruiz\"  lapCount 4"},
        {"player lap times", "last 1:31.250  best 1:30.500"},
        {"sample", "id 42  time 1234.500 s"},
        {"yaw pitch roll", "0.5  -0.25  0.125 rad"},
        {"speed", "27.3 m/s  98.3 km/h"},
        {"sampledVector", "(1, 2, 2)  length 3"},
        {"sampledYaw", "90 deg  roll -45 deg  pitch 10 deg"},
        {"sampleAge", "15.6 ms"},
        {"sampledRateLocal", "(4, 5, 6)"},
    };
    for (const auto& [name, value] : expected) EXPECT_THAT(rowValue(lines, name), Optional(std::string{value})) << name;
    // Other cars only in the full view.
    EXPECT_THAT(compactText(), Not(HasSubstr("car 12")));

    // 255 lies outside the car indexes 0..47. The player row then says "none" and the lap time row
    // is left out altogether, although car 5 still has its data.
    put<std::uint32_t>(11477, 255);
    EXPECT_THAT(rowValue(splitLines(compactText()), "player car"), Optional(std::string{"none"}));
    EXPECT_EQ(rowValue(splitLines(compactText()), "player lap times"), std::nullopt);
}

// The compact view reads as a racer reads times, to the millisecond, with no "-0"; --full and
// JSON keep the exact values.
TEST_F(KestroBlock, CompactTimesReadAsARacerReadsThemFullAndJsonStayExact) {
    put<std::uint32_t>(11477, 3);
    // The driver flag gets car 3 listed, which the full text row and cars[0] in the JSON below
    // depend on.
    put<std::uint8_t>(car(3), 1);
    put(car(3) + 183, 200.0 - 128.181);  // as the bridge subtracts crossings: 71.81899999999999
    put(car(3) + 191, 11.818999999999999);
    put(18, 16.444000000000003);  // sampleTime
    put(83, -0.0f);               // pitch
    putVec(11481, -0.0f, 0.5f, -0.0f);
    const auto compact = splitLines(compactText());
    // From one minute on the time is split, 71.819 - 60 = 11.819; below a minute it stays in plain
    // seconds with a unit.
    EXPECT_THAT(rowValue(compact, "player lap times"), Optional(std::string{"last 1:11.819  best 11.819 s"}));
    EXPECT_THAT(rowValue(compact, "sample"), Optional(std::string{"id 0  time 16.444 s"}));
    EXPECT_THAT(rowValue(compact, "yaw pitch roll"), Optional(std::string{"0  0  0 rad"}));
    EXPECT_THAT(rowValue(compact, "localAccelG"), Optional(std::string{"(0, 0.5, 0)"}));
    const auto full = splitLines(text());
    EXPECT_THAT(rowValue(full, "sampleTime"), Optional(std::string{"16.444000000000003"}));
    EXPECT_THAT(rowValue(full, "pitch"), Optional(std::string{"-0 rad"}));
    EXPECT_THAT(text(), HasSubstr("lastLapTime 71.81899999999999  bestLapTime 11.818999999999999"));
    const Json j = json();
    EXPECT_EQ(j["sample"]["time"], 16.444000000000003);
    EXPECT_EQ(j["cars"][0]["bestLapTime"], 11.818999999999999);
}

TEST(ReadableNumbers, TimesToTheMillisecondAndNoNegativeZero) {
    const double inf = std::numeric_limits<double>::infinity();
    // One input and its text from lapTimeText, secondsText and millisecondsText. Minutes are split
    // off only after rounding, or 59.9996 would not give 1:00.000, and they are never split into
    // hours: 3725.5 = 62 * 60 + 5.5. Only an exact zero of either sign is "none" as a lap. A value
    // that rounds to zero loses its minus sign: -0.00001 s is -0.01 ms and shows 0.0 ms, while
    // -0.0001 s keeps -0.1 ms. Non-finite and huge values come without a unit.
    const struct {
        double seconds;
        const char* lap;
        const char* clock;
        const char* interval;
    } cases[] = {
        {11.818999999999999, "11.819 s", "11.819 s", "11819.0 ms"},
        {71.819, "1:11.819", "71.819 s", "71819.0 ms"},
        {59.9996, "1:00.000", "60.000 s", "59999.6 ms"},  // rounds up into the next minute
        {3725.5, "62:05.500", "3725.500 s", "3725500.0 ms"},
        {0.0156, "0.016 s", "0.016 s", "15.6 ms"},
        {0.0, "none", "0.000 s", "0.0 ms"},
        {-0.0, "none", "0.000 s", "0.0 ms"},
        {-0.0001, "0.000 s", "0.000 s", "-0.1 ms"},
        {-0.00001, "0.000 s", "0.000 s", "0.0 ms"},
        {-1.5, "-1.500 s", "-1.500 s", "-1500.0 ms"},
        {std::nan(""), "nan", "nan", "nan"},
        {-inf, "-inf", "-inf", "-inf"},
        {1e300, "1e+300", "1e+300", "1e+300"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(inspector::lapTimeText(c.seconds), c.lap) << c.seconds;
        EXPECT_EQ(inspector::secondsText(c.seconds), c.clock) << c.seconds;
        EXPECT_EQ(inspector::millisecondsText(c.seconds), c.interval) << c.seconds;
    }
    EXPECT_EQ(inspector::readableNumber(-0.0f), "0");
    EXPECT_EQ(inspector::readableNumber(11.913f), "11.913");
    EXPECT_EQ(inspector::readableNumber(-0.25f), "-0.25");
}

TEST_F(KestroBlock, FloatsAreWrittenAsTheirShortestText) {
    // Widened to double this float would print as 11.913000106811523, so the short form shows that
    // it is formatted as a float.
    put(11493, 11.913f);
    put(car(3) + 183, 100.0 - 88.087);  // a double keeps all the digits it needs
    put<std::uint8_t>(car(3), 1);
    const std::string shown = compactText() + text();
    // The newline right after the unit ties this to the full view, since the compact row goes on
    // with km/h.
    EXPECT_THAT(shown, HasSubstr("  speed                11.913 m/s\n"));
    inspector::Options options;
    options.json = true;
    const std::string line = inspector::renderFrame(options, bytes, nullptr);
    // Searches the raw line, because the number of digits written is the point here. The comma
    // after the number makes sure that no further digits follow.
    EXPECT_THAT(line, HasSubstr(R"("speed":11.913,)"));
    EXPECT_THAT(line, HasSubstr(R"("lastLapTime":11.912999999999997,)"));
}

TEST_F(KestroBlock, TextsStopAtTheirTerminatorOrAtTheFieldEnd) {
    // 289 + 68 = 357, so reading past the field would append the sessions text.
    putText(289, std::string(68, 'T'));   // track without terminator, sessions right behind it
    // The length 14 is given because a std::string built from the literal alone would end at the
    // embedded zero. What follows that zero must not be shown.
    putText(357, std::string("Race\0left over", 14));
    putText(421, std::string(32, 'O'));   // options up to the end of weekendInfo
    // options ends at 421 + 32 = 453, so an overrun would show as X characters.
    putText(453, "XXXX");                 // carSetup, right after options
    put<std::uint8_t>(car(47), 1);
    // The name fills 17..112 of the car, and the non-zero carDataPresent byte at 113 leaves no
    // zero to stop at.
    putText(car(47) + 17, std::string(96, 'N'));  // name up to carDataPresent
    put<std::uint8_t>(car(47) + 113, 1);

    const auto lines = splitLines(text());
    EXPECT_THAT(rowValue(lines, "track"), Optional(quoted(std::string(68, 'T'))));
    EXPECT_THAT(rowValue(lines, "sessions"), Optional(std::string{"\"Race\""}));
    EXPECT_THAT(rowValue(lines, "options"), Optional(quoted(std::string(32, 'O'))));
    // The closing quote straight after the last N shows that the byte at 113 was not taken into
    // the name.
    EXPECT_THAT(rowValue(lines, "car 47"), Optional(StartsWith("name " + quoted(std::string(96, 'N')) + "  lapCount")));

    const Json j = json();
    EXPECT_EQ(j["weekend"]["track"], std::string(68, 'T'));
    EXPECT_EQ(j["weekend"]["sessions"], "Race");
    EXPECT_EQ(j["weekend"]["options"], std::string(32, 'O'));
    EXPECT_EQ(j["cars"][0]["name"], std::string(96, 'N'));
}

TEST_F(KestroBlock, TextsFromTheBlockCannotDriveTheTerminalAndStayValidJson) {
    // Holds a quote, a backslash, the escape sequence that clears a terminal and a byte that is
    // not valid UTF-8 on its own.
    putText(289, "A\"B\\C\x1b[2J\xFC");
    const std::string shown = text();
    // A raw string, so the backslashes are literal output: quote and backslash get a backslash in
    // front, other bytes appear as \x and two capital hex digits.
    EXPECT_THAT(rowValue(splitLines(shown), "track"), Optional(std::string{R"("A\"B\\C\x1B[2J\xFC")"}));
    EXPECT_EQ(shown.find('\x1b'), std::string::npos);

    inspector::Options options;
    options.json = true;
    const std::string line = inspector::renderFrame(options, bytes, nullptr);
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
    // The cast matters where char is signed: 0xFC would be negative there and pass the comparison.
    for (const char c : line) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << "ASCII-only line";
    EXPECT_EQ(Json::parse(line)["weekend"]["track"], "A\"B\\C\x1b[2J\xC3\xBC");  // the byte 0xFC read as Latin-1
}

TEST_F(KestroBlock, PlayerIndexSaysWhenThereIsNoPlayerCar) {
    // Index 7 shows as a bare number although car 7 is empty, so the note depends on the index and
    // not on the car's data.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {7, "7"},
        {255, "255 (no player car)"},
        {0xFFFFFFFFu, "4294967295 (none read since the last full reset)"},
    };
    for (const auto& [index, shown] : cases) {
        put<std::uint32_t>(11477, index);
        EXPECT_THAT(rowValue(splitLines(text()), "playerIndex"), Optional(std::string{shown}));
        // The JSON carries the bare number in all three cases; the explanation is for the text
        // view only.
        EXPECT_EQ(json()["playerIndex"], index);
    }
}

TEST_F(KestroBlock, NonFiniteFloatsShowAsNanAndInfAndAreNullInJson) {
    // One float and one double, so both widths are covered.
    put(11493, std::numeric_limits<float>::quiet_NaN());
    put(11497, -std::numeric_limits<double>::infinity());
    const auto lines = splitLines(text());
    EXPECT_THAT(rowValue(lines, "speed"), Optional(std::string{"nan m/s"}));
    EXPECT_THAT(rowValue(lines, "sampleAge"), Optional(std::string{"-inf"}));
    const Json j = json();
    // JSON has no literal for NaN or infinity. The member stays in the object with null as its
    // value.
    EXPECT_TRUE(j["speed"].is_null());
    EXPECT_TRUE(j["sampleAge"].is_null());
}

}  // namespace
