// "Local\HVMOVENNATelemetry" shown offset by offset: the display table, the rendering of each
// kind of value, and a filled block as text and JSON.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <map>
#include <set>

#include "tools/inspector/core/Frame.h"
#include "tools/inspector/core/MovennaView.h"
#include "tests/inspector/TextLines.h"

namespace {

using inspector::FieldKind;
using inspector::Json;
using inspector_test::lineStartingWith;
using inspector_test::splitLines;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Optional;

// Checks how a 1012-byte block is shown: first the field table and the value formatters on their
// own, then whole blocks put through renderFrame. The table describes 84 four-byte fields at
// offsets 0..335; behind them lie a reserved stretch, 336..451, and four wheel slots of 140 bytes
// each from 452. The fixture MovennaBlock owns a zeroed buffer, which a test fills before it calls
// renderFrame with Options::block set to Movenna. Text and JSON are then compared with the names,
// kinds and offsets that the table tests expect.
TEST(MovennaTable, KindsMatchTheBlockLayout) {
    // operator[] creates a missing kind with count 0, so counting needs no setup, and a kind
    // absent from the table compares as 0. The four counts add up to 1 + 7 + 28 + 48 = 84.
    std::map<FieldKind, int> perKind;
    for (const auto& field : inspector::movennaFields()) ++perKind[field.kind];
    EXPECT_EQ(perKind[FieldKind::Uint32], 1);
    EXPECT_EQ(perKind[FieldKind::Float], 7);
    EXPECT_EQ(perKind[FieldKind::Flag], 28);
    EXPECT_EQ(perKind[FieldKind::Word], 48);

    // Spot checks where a slip in the table is easy: the fields a dashboard reads by meaning
    // (named as the demo's drive fills them) and the ends of each run.
    const struct {
        std::uint32_t offset;
        FieldKind kind;
        std::string_view name;
        std::string_view carries;
    } spots[] = {
        {0, FieldKind::Uint32, "updateCount", "publishes so far"},
        {4, FieldKind::Flag, "vehicleActive", "1 while a vehicle is spawned"},
        {8, FieldKind::Word, "brake", "VehicleControllerState +88"},
        {12, FieldKind::Word, "steering", "VehicleControllerState +96"},
        {28, FieldKind::Word, "clutch", "VehicleControllerState +92"},
        {32, FieldKind::Float, "speed", "length of BodyState +24, +28, +32"},
        {36, FieldKind::Word, "rpm", "MotorEngineState +4"},
        {48, FieldKind::Word, "throttle", "VehicleControllerState +84"},
        {52, FieldKind::Word, "gear", "TransmissionState +4"},
        {64, FieldKind::Float, "heading", "BodyState +12 in degrees, negated"},
        {68, FieldKind::Float, "roll", "BodyState +20 in degrees, negated"},
        {72, FieldKind::Float, "pitch", "BodyState +16 in degrees"},
        {88, FieldKind::Word, "bodyWord68", "BodyState +68"},
        {104, FieldKind::Flag, "variantFlag", "variantFlag (VehicleSetup +4588 is 2)"},
        {152, FieldKind::Word, "dashboardB20", "DashboardRecordB +20"},
        {156, FieldKind::Flag, "pitLimiter", "DashboardRecordC byte +1"},
        {192, FieldKind::Word, "waterTemperature", "MotorEngineState +28"},
        {208, FieldKind::Word, "fuel", "MotorEngineState +52"},
        {224, FieldKind::Word, "dashboardSpeed", "DashboardRecordA +0"},
        {272, FieldKind::Word, "dashboardA48", "DashboardRecordA +48"},
        {276, FieldKind::Flag, "ignition", "DashboardRecordA byte +52"},
        {324, FieldKind::Flag, "dashboardA77", "DashboardRecordA byte +77"},
        {332, FieldKind::Word, "dashboardA84", "DashboardRecordA +84"},
    };
    for (const auto& spot : spots) {
        // The table is indexed by offset / 4, which only works while it has one entry for each
        // four bytes and no gaps: 332 / 4 = 83 is the last entry. The offset check below fails if
        // an entry is missing or out of order.
        const auto& field = inspector::movennaFields()[spot.offset / 4];
        EXPECT_EQ(field.offset, spot.offset);
        EXPECT_EQ(field.kind, spot.kind) << spot.offset;
        EXPECT_EQ(field.name, spot.name);
        EXPECT_EQ(field.carries, spot.carries);
    }
    // Offsets in this table count from the start of a slot, and one table serves all four slots.
    // Entry 9 is slip at +36, the last field before the slot's reserved bytes.
    const auto wheel = inspector::wheelSlotFields();
    EXPECT_EQ(wheel[0].kind, FieldKind::Int32);
    EXPECT_EQ(wheel[6].name, "wheelSpeed");
    EXPECT_EQ(wheel[8].carries, "WheelHubRecordB +436");
    EXPECT_EQ(wheel[9].kind, FieldKind::Float);
    EXPECT_EQ(wheel[9].name, "slip");

    // Names are JSON member names: one per field, unique within the block and within a slot.
    std::set<std::string_view> names;
    // insert().second is false when the name is already in the set, and the message then gives the
    // duplicate.
    for (const auto& field : inspector::movennaFields()) EXPECT_TRUE(names.insert(field.name).second) << field.name;
    // A separate set, because a slot's fields form a JSON object of their own and may share a name
    // with a field of the block.
    std::set<std::string_view> wheelNames;
    for (const auto& field : wheel) EXPECT_TRUE(wheelNames.insert(field.name).second) << field.name;
}

TEST(MovennaValues, EachKindRendersItsBits) {
    // A word shows its hex bits and, in brackets, the same bits read as a float. A small integer
    // makes a tiny float, 0x2A giving 5.9e-44, so the hex is what keeps it recognisable. A flag is
    // read as signed and its odd value is shown with a note, not forced to 0 or 1. The same
    // 0xFFFFFFFF is 4294967295 as Uint32 and -1 as Int32.
    const struct {
        FieldKind kind;
        std::uint32_t bits;
        const char* shown;
    } cases[] = {
        {FieldKind::Word, 0x3F800000, "0x3F800000 (1)"},
        {FieldKind::Word, 0x80000000, "0x80000000 (-0)"},
        {FieldKind::Word, 0x7FC00001, "0x7FC00001 (nan)"},
        {FieldKind::Word, 0x00000001, "0x00000001 (1e-45)"},
        {FieldKind::Word, 0x0000002A, "0x0000002A (5.9e-44)"},
        {FieldKind::Flag, 0, "0"},
        {FieldKind::Flag, 1, "1"},
        {FieldKind::Flag, 2, "2 (expected 0 or 1)"},
        {FieldKind::Flag, 0xFFFFFFFF, "-1 (expected 0 or 1)"},
        {FieldKind::Float, 0x40A00000, "5"},
        {FieldKind::Float, 0xC3340000, "-180"},
        {FieldKind::Float, 0x80000000, "-0"},
        {FieldKind::Uint32, 0xFFFFFFFF, "4294967295"},
        {FieldKind::Int32, 0xFFFFFFFF, "-1"},
    };
    for (const auto& c : cases) EXPECT_EQ(inspector::renderValue(c.kind, c.bits), c.shown) << std::hex << c.bits;

    using inspector::WordReads;
    // Offset, name and source are fillers here, as the expected JSON holds nothing but the value
    // and, for a word, its hex.
    const auto info = [](FieldKind kind, WordReads reads = WordReads::Real) { return inspector::FieldInfo{0, kind, "x", "y", reads}; };
    // A NaN word has null as its value, and its exact bits survive only in "hex". With
    // WordReads::Int the bits are a signed integer: 0xFFFFFFFE is -2. The float 0.1f must equal
    // the double 0.1, which it would not if it were simply widened.
    const struct {
        inspector::FieldInfo info;
        std::uint32_t bits;
        Json json;
    } jsonCases[] = {
        {info(FieldKind::Word), 0x3F800000, {{"value", 1.0}, {"hex", "0x3F800000"}}},
        {info(FieldKind::Word), 0x7FC00001, {{"value", nullptr}, {"hex", "0x7FC00001"}}},
        {info(FieldKind::Word, WordReads::Int), 0xFFFFFFFE, {{"value", -2}, {"hex", "0xFFFFFFFE"}}},
        {info(FieldKind::Flag), 0xFFFFFFFF, {{"value", -1}}},
        {info(FieldKind::Uint32), 0xFFFFFFFF, {{"value", 4294967295u}}},
        {info(FieldKind::Float), std::bit_cast<std::uint32_t>(0.1f), {{"value", 0.1}}},
    };
    for (const auto& c : jsonCases) EXPECT_EQ(inspector::valueJson(c.info, c.bits), c.json) << std::hex << c.bits;
}

class MovennaBlock : public ::testing::Test {
protected:
    // Writes four bytes, whatever the kind of the field, so the offset may be at most 1008.
    void put(std::size_t offset, std::uint32_t bits) { std::memcpy(bytes.data() + offset, &bits, sizeof bits); }
    // Stores the float's bit pattern; passing the float to put would convert its value to an
    // integer instead.
    void putFloat(std::size_t offset, float value) { put(offset, std::bit_cast<std::uint32_t>(value)); }

    void fillKnownValues() {
        put(0, 4294967295u);
        put(4, 1);
        putFloat(8, 1.0f);
        putFloat(32, 5.0f);
        putFloat(64, -180.0f);
        put(104, 1);
        put(332, 0xDEADBEEF);
        bytes[400] = 7;  // inside the reserved stretch
        // Slot 1 starts at 452 + 140 = 592, and +32 in it is brakeTemperature.
        put(592 + 32, 0x12345678);
        // Slot 3 starts at 452 + 3 * 140 = 872. Only this slot gets its slot number; the others
        // keep 0.
        put(872, 3);
        put(872 + 4, 0x40490FDB);
        putFloat(872 + 36, 5.0f);
        bytes[1011] = 1;  // last reserved byte of slot 3
    }

    // 452 + 4 * 140 = 1012. The braces zero the array, so the reserved bytes count as zero unless
    // a test sets them.
    std::array<unsigned char, 1012> bytes{};
};

TEST_F(MovennaBlock, TextShowsEachOffsetWithItsKindValueAndSource) {
    fillKnownValues();
    inspector::Options options;
    // The block has to be chosen here, because default options render the other one,
    // Local\HVKestro.
    options.block = blocks::BlockKind::Movenna;
    options.full = true;
    const auto lines = splitLines(inspector::renderFrame(options, bytes, nullptr));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Local\\HVMOVENNATelemetry (1012 bytes)");

    using Row = std::vector<std::string>;
    const Row rows[] = {
        {"0", "uint32", "updateCount", "4294967295", "publishes so far"},
        {"4", "flag", "vehicleActive", "1", "1 while a vehicle is spawned"},
        {"8", "word", "brake", "0x3F800000 (1)", "VehicleControllerState +88"},
        {"12", "word", "steering", "0x00000000 (0)", "VehicleControllerState +96"},
        {"32", "float", "speed", "5", "length of BodyState +24, +28, +32"},
        {"64", "float", "heading", "-180", "BodyState +12 in degrees, negated"},
        {"104", "flag", "variantFlag", "1", "variantFlag (VehicleSetup +4588 is 2)"},
        {"332", "word", "dashboardA84", "0xDEADBEEF (-6.2598534e+18)", "DashboardRecordA +84"},
    };
    for (const Row& row : rows) {
        // Offsets are right-aligned to four characters and followed by two blanks, so "   4  "
        // cannot match the row of 64 or 104.
        const auto line = lineStartingWith(lines, std::string(4 - row[0].size(), ' ') + row[0] + "  ");
        ASSERT_TRUE(line) << row[0];
        EXPECT_EQ(inspector_test::columns(*line), row);
    }
    // Counts the rows of the main table by shape: a digit in the fourth column, a blank after it,
    // and only blanks or digits before it. The reserved line has a dot in the fourth column, and
    // slot rows such as "  +0" have a plus sign before it, so neither is counted. 336 / 4 = 84
    // rows remain.
    std::size_t fieldRows = 0;
    for (const auto& line : lines)
        if (line.size() > 6 && std::isdigit(static_cast<unsigned char>(line[3])) && line[4] == ' ' &&
            line.substr(0, 3).find_first_not_of(" 0123456789") == std::string::npos)
            ++fieldRows;
    EXPECT_EQ(fieldRows, 84u);
    EXPECT_THAT(lineStartingWith(lines, "336..451 reserved"), Optional(std::string{"336..451 reserved: 1 non-zero bytes"}));

    // Slot 3's rows follow its heading.
    const auto slot3 = std::find(lines.begin(), lines.end(), "wheel slot 3 at 872");
    ASSERT_NE(slot3, lines.end());
    // The heading, ten fields and the reserved line make 12 lines, so slot3[11] below stays within
    // the vector.
    ASSERT_GE(lines.end() - slot3, 12);
    EXPECT_EQ(inspector_test::columns(slot3[1]), (Row{"+0", "int32", "slot", "3", "slot number"}));
    EXPECT_EQ(inspector_test::columns(slot3[2]),
              (Row{"+4", "word", "tyreTemperatureInner", "0x40490FDB (3.1415927)", "WheelHubRecordA +1340"}));
    EXPECT_EQ(inspector_test::columns(slot3[10]), (Row{"+36", "float", "slip", "5", "length of WheelHubRecordB +428, +432"}));
    // The one byte counted is bytes[1011], which is +139 in this slot.
    EXPECT_EQ(slot3[11], "  +40..+139 reserved: 1 non-zero bytes");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "wheel slot 0 at 452"), lines.end());
}

// A negative zero (a heading of -0, a word read as a float) is "0" in the compact view and keeps
// its sign where every bit is shown.
TEST_F(MovennaBlock, CompactViewShowsNoNegativeZero) {
    putFloat(64, -0.0f);  // heading, a float
    putFloat(8, -0.0f);   // brake, a word read as a real
    inspector::Options options;
    options.block = blocks::BlockKind::Movenna;
    const std::string compact = inspector::renderFrame(options, bytes, nullptr);
    EXPECT_THAT(compact, HasSubstr("  heading@64             0 deg\n"));
    EXPECT_THAT(compact, HasSubstr("  brake@8                0\n"));
    // Searches the whole output, which works because the rest of the block is zero; a value such
    // as -0.5 would also match "-0".
    EXPECT_THAT(compact, Not(HasSubstr("-0")));
    options.full = true;
    const auto full = splitLines(inspector::renderFrame(options, bytes, nullptr));
    // Matches the offset column, with 64 right-aligned to four characters. Column 3 of that row is
    // the value.
    const auto heading = lineStartingWith(full, "  64  ");
    ASSERT_TRUE(heading);
    EXPECT_EQ(inspector_test::columns(*heading)[3], "-0");
}

TEST_F(MovennaBlock, JsonNamesEveryFieldByMeaningWithItsOffset) {
    fillKnownValues();
    // Read as a float these bits would be a NaN and give null, so the -1 expected below shows that
    // gear is read as an integer.
    put(52, 0xFFFFFFFF);      // gear reverse, a whole number
    putFloat(36, 11.913f);    // rpm
    inspector::Options options;
    options.block = blocks::BlockKind::Movenna;
    options.json = true;
    // Kept as text as well as parsed, since parsing loses how a number was spelled.
    const std::string line = inspector::renderFrame(options, bytes, nullptr);
    const Json j = Json::parse(line);
    EXPECT_EQ(j.begin().key(), "schema");
    EXPECT_EQ(j["schema"], inspector::kJsonSchema);
    EXPECT_EQ(j["block"], "Local\\HVMOVENNATelemetry");
    EXPECT_EQ(j["updateCount"], 4294967295u);
    EXPECT_EQ(j["vehicleActive"], 1);
    EXPECT_EQ(j["variantFlag"], 1);
    ASSERT_EQ(j["fields"].size(), 84u);
    // Compares the complete member, so a missing or additional entry fails too. A field that is
    // not a word has no "hex".
    EXPECT_EQ(j["fields"]["brake"],
              Json({{"offset", 8}, {"kind", "word"}, {"value", 1.0}, {"hex", "0x3F800000"}, {"source", "VehicleControllerState +88"}}));
    EXPECT_EQ(j["fields"]["speed"]["value"], 5.0);
    EXPECT_EQ(j["fields"]["gear"]["value"], -1);
    EXPECT_EQ(j["fields"]["dashboardA84"]["hex"], "0xDEADBEEF");
    EXPECT_EQ(j["fields"]["dashboardA84"]["offset"], 332);
    // Counts the stretch 336..451 only; the non-zero byte at the end of slot 3 is reported by that
    // slot.
    EXPECT_EQ(j["reservedNonZeroBytes"], 1);
    // A float as its shortest text, not as the float widened to double (11.913000106811523).
    EXPECT_NE(line.find(R"("rpm":{"offset":36,"kind":"word","value":11.913,)"), std::string::npos) << line;

    // Stops the test before the slots are read by position if there are not four of them.
    ASSERT_EQ(j["wheelSlots"].size(), 4u);
    EXPECT_EQ(j["wheelSlots"][1]["fields"]["brakeTemperature"]["hex"], "0x12345678");
    const Json& slot3 = j["wheelSlots"][3];
    EXPECT_EQ(slot3["slot"], 3);
    EXPECT_EQ(slot3["offset"], 872);
    EXPECT_EQ(slot3["fields"]["slot"]["value"], 3);
    // Counted from the start of the block, 872 + 36 = 908, while the text view shows the same
    // field as +36.
    EXPECT_EQ(slot3["fields"]["slip"]["offset"], 908);
    EXPECT_EQ(slot3["fields"]["slip"]["value"], 5.0);
    EXPECT_EQ(slot3["reservedNonZeroBytes"], 1);
    // A slot with no stray bytes still has the member, with 0 as its value.
    EXPECT_EQ(j["wheelSlots"][0]["reservedNonZeroBytes"], 0);
}

}  // namespace
