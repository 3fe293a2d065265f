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

#include "tools/inspector/core/Frame.h"
#include "tools/inspector/core/MovennaView.h"
#include "tests/inspector/TextLines.h"

namespace {

using inspector::FieldKind;
using inspector::Json;
using inspector_test::lineStartingWith;
using inspector_test::splitLines;
using ::testing::EndsWith;
using ::testing::Optional;
using ::testing::StartsWith;

TEST(MovennaTable, KindsMatchTheBlockLayout) {
    std::map<FieldKind, int> perKind;
    for (const auto& field : inspector::movennaFields()) ++perKind[field.kind];
    EXPECT_EQ(perKind[FieldKind::Uint32], 1);
    EXPECT_EQ(perKind[FieldKind::Float], 7);
    EXPECT_EQ(perKind[FieldKind::Flag], 28);
    EXPECT_EQ(perKind[FieldKind::Word], 48);

    // Spot checks where a slip in the table is easy: the named fields and the ends of each run.
    const struct {
        std::uint32_t offset;
        FieldKind kind;
        std::string_view carries;
    } spots[] = {
        {0, FieldKind::Uint32, "updateCount"},
        {4, FieldKind::Flag, "vehicleActive"},
        {8, FieldKind::Word, "VehicleControllerState +88"},
        {28, FieldKind::Word, "VehicleControllerState +92"},
        {32, FieldKind::Float, "length of BodyState +24, +28, +32"},
        {88, FieldKind::Word, "BodyState +68"},
        {104, FieldKind::Flag, "variantFlag (VehicleSetup +4588 is 2)"},
        {152, FieldKind::Word, "DashboardRecordB +20"},
        {156, FieldKind::Flag, "DashboardRecordC byte +1"},
        {224, FieldKind::Word, "DashboardRecordA +0"},
        {272, FieldKind::Word, "DashboardRecordA +48"},
        {276, FieldKind::Flag, "DashboardRecordA byte +52"},
        {324, FieldKind::Flag, "DashboardRecordA byte +77"},
        {332, FieldKind::Word, "DashboardRecordA +84"},
    };
    for (const auto& spot : spots) {
        const auto& field = inspector::movennaFields()[spot.offset / 4];
        EXPECT_EQ(field.offset, spot.offset);
        EXPECT_EQ(field.kind, spot.kind) << spot.offset;
        EXPECT_EQ(field.carries, spot.carries);
    }
    const auto wheel = inspector::wheelSlotFields();
    EXPECT_EQ(wheel[0].kind, FieldKind::Int32);
    EXPECT_EQ(wheel[8].carries, "WheelHubRecordB +436");
    EXPECT_EQ(wheel[9].kind, FieldKind::Float);
}

TEST(MovennaValues, EachKindRendersItsBits) {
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

    EXPECT_EQ(inspector::valueJson(FieldKind::Word, 0x3F800000), Json({{"hex", "0x3F800000"}, {"float", 1.0}}));
    EXPECT_TRUE(inspector::valueJson(FieldKind::Word, 0x7FC00001)["float"].is_null());
    EXPECT_EQ(inspector::valueJson(FieldKind::Flag, 0xFFFFFFFF), Json({{"value", -1}}));
    EXPECT_EQ(inspector::valueJson(FieldKind::Uint32, 0xFFFFFFFF), Json({{"value", 4294967295u}}));
    EXPECT_EQ(inspector::valueJson(FieldKind::Float, std::bit_cast<std::uint32_t>(0.1f)), Json({{"value", 0.1}}));
}

class MovennaBlock : public ::testing::Test {
protected:
    void put(std::size_t offset, std::uint32_t bits) { std::memcpy(bytes.data() + offset, &bits, sizeof bits); }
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
        put(592 + 32, 0x12345678);
        put(872, 3);
        put(872 + 4, 0x40490FDB);
        putFloat(872 + 36, 5.0f);
        bytes[1011] = 1;  // last reserved byte of slot 3
    }

    std::array<unsigned char, 1012> bytes{};
};

TEST_F(MovennaBlock, TextShowsEachOffsetWithItsKindValueAndSource) {
    fillKnownValues();
    inspector::Options options;
    options.block = inspector::BlockKind::Movenna;
    const auto lines = splitLines(inspector::renderFrame(options, bytes, nullptr));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Local\\HVMOVENNATelemetry (1012 bytes)");

    const std::pair<const char*, const char*> rows[] = {
        {"   0  uint32  4294967295", "updateCount"},
        {"   4  flag    1 ", "vehicleActive"},
        {"   8  word    0x3F800000 (1) ", "VehicleControllerState +88"},
        {"  12  word    0x00000000 (0) ", "VehicleControllerState +96"},
        {"  32  float   5 ", "length of BodyState +24, +28, +32"},
        {"  64  float   -180 ", "BodyState +12 in degrees, negated"},
        {" 104  flag    1 ", "variantFlag (VehicleSetup +4588 is 2)"},
        {" 332  word    0xDEADBEEF (-6.2598534e+18) ", "DashboardRecordA +84"},
    };
    for (const auto& [start, end] : rows) EXPECT_THAT(lineStartingWith(lines, start), Optional(EndsWith(end))) << start;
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
    ASSERT_GE(lines.end() - slot3, 12);
    EXPECT_THAT(slot3[1], StartsWith("    +0  int32   3 "));
    EXPECT_THAT(slot3[2], StartsWith("    +4  word    0x40490FDB (3.1415927) "));
    EXPECT_THAT(slot3[2], EndsWith("WheelHubRecordA +1340"));
    EXPECT_THAT(slot3[10], StartsWith("   +36  float   5 "));
    EXPECT_EQ(slot3[11], "  +40..+139 reserved: 1 non-zero bytes");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "wheel slot 0 at 452"), lines.end());
}

TEST_F(MovennaBlock, JsonCarriesEveryFieldAndTheNamedOnesAtTopLevel) {
    fillKnownValues();
    inspector::Options options;
    options.block = inspector::BlockKind::Movenna;
    options.json = true;
    const Json j = Json::parse(inspector::renderFrame(options, bytes, nullptr));
    EXPECT_EQ(j["block"], "Local\\HVMOVENNATelemetry");
    EXPECT_EQ(j["updateCount"], 4294967295u);
    EXPECT_EQ(j["vehicleActive"], 1);
    EXPECT_EQ(j["variantFlag"], 1);
    ASSERT_EQ(j["fields"].size(), 84u);
    EXPECT_EQ(j["fields"][2],
              Json({{"offset", 8}, {"kind", "word"}, {"carries", "VehicleControllerState +88"}, {"hex", "0x3F800000"}, {"float", 1.0}}));
    EXPECT_EQ(j["fields"][8]["value"], 5.0);
    EXPECT_EQ(j["fields"][83]["hex"], "0xDEADBEEF");
    EXPECT_EQ(j["reservedNonZeroBytes"], 1);

    ASSERT_EQ(j["wheelSlots"].size(), 4u);
    EXPECT_EQ(j["wheelSlots"][1]["fields"][8]["hex"], "0x12345678");
    const Json& slot3 = j["wheelSlots"][3];
    EXPECT_EQ(slot3["slot"], 3);
    EXPECT_EQ(slot3["offset"], 872);
    EXPECT_EQ(slot3["fields"][0]["value"], 3);
    EXPECT_EQ(slot3["fields"][9]["blockOffset"], 908);
    EXPECT_EQ(slot3["fields"][9]["value"], 5.0);
    EXPECT_EQ(slot3["reservedNonZeroBytes"], 1);
    EXPECT_EQ(j["wheelSlots"][0]["reservedNonZeroBytes"], 0);
}

}  // namespace
