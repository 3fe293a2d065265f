/*
 * Decodes and shows the Movenna block from two tables that give each 32-bit field its offset,
 * kind, name and source. decodeMovenna pairs each table row with the field's raw bits and
 * interprets nothing; the renderers choose the reading from the row, so one snapshot can be shown
 * as a full table, a compact view or JSON. Rows sit at index offset / 4, which the static
 * assertions enforce and the lookups by offset depend on. The full table and the JSON's field
 * lists follow a table change by themselves, but the compact view and the JSON's top level pick
 * fields by literal offsets.
 */
#include "tools/inspector/core/MovennaView.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>

#include "bridge/core/Packed.h"

namespace inspector {

namespace {

using K = FieldKind;
using R = WordReads;
using bridge::loadAt;

// Each row gives offset, kind, name, the source of the value, and how a Word is to be read. The
// last column matters for Word only, and only in the compact view and JSON: the full text prints a
// Word as hex and float whatever it says. The names are JSON keys as well, so renaming one changes
// the output for its readers.
constexpr std::array<FieldInfo, kMovennaFieldCount> kFields{{
    {0, K::Uint32, "updateCount", "publishes so far", R::Real},
    {4, K::Flag, "vehicleActive", "1 while a vehicle is spawned", R::Real},
    {8, K::Word, "brake", "VehicleControllerState +88", R::Real},
    {12, K::Word, "steering", "VehicleControllerState +96", R::Real},
    {16, K::Word, "positionX", "BodyValues +16", R::Real},
    {20, K::Word, "positionY", "BodyValues +20", R::Real},
    {24, K::Word, "positionZ", "BodyValues +24", R::Real},
    {28, K::Word, "clutch", "VehicleControllerState +92", R::Real},
    {32, K::Float, "speed", "length of BodyState +24, +28, +32", R::Real},
    {36, K::Word, "rpm", "MotorEngineState +4", R::Real},
    {40, K::Word, "rpmLimit", "MotorEngineState +12", R::Real},
    {44, K::Word, "sessionTime", "TelemetryCommon +4 (0 while variantFlag is 1)", R::Real},
    {48, K::Word, "throttle", "VehicleControllerState +84", R::Real},
    {52, K::Word, "gear", "TransmissionState +4", R::Int},
    {56, K::Word, "setupWord48", "VehicleSetup +48 (0 while variantFlag is 1)", R::Int},
    {60, K::Word, "setupWord4604", "VehicleSetup +4604 (+5156 while variantFlag is 1)", R::Int},
    {64, K::Float, "heading", "BodyState +12 in degrees, negated", R::Real},
    {68, K::Float, "roll", "BodyState +20 in degrees, negated", R::Real},
    {72, K::Float, "pitch", "BodyState +16 in degrees", R::Real},
    {76, K::Float, "accelLongitudinal", "BodyState +48, negated", R::Real},
    {80, K::Float, "accelLateral", "BodyState +60, negated", R::Real},
    {84, K::Float, "accelVertical", "BodyState +64, negated", R::Real},
    {88, K::Word, "bodyWord68", "BodyState +68", R::Real},
    {92, K::Flag, "engineRunning", "MotorEngineState +0 is 2", R::Real},
    {96, K::Flag, "engineState1", "MotorEngineState +0 is 1", R::Real},
    {100, K::Flag, "engineState0", "MotorEngineState +0 is 0", R::Real},
    {104, K::Flag, "variantFlag", "variantFlag (VehicleSetup +4588 is 2)", R::Real},
    {108, K::Flag, "headlights", "DashboardRecordB byte +0", R::Real},
    {112, K::Flag, "dashboardB1", "DashboardRecordB byte +1", R::Real},
    {116, K::Flag, "dashboardB2", "DashboardRecordB byte +2", R::Real},
    {120, K::Word, "dashboardB4", "DashboardRecordB +4", R::Real},
    {124, K::Flag, "dashboardB8", "DashboardRecordB byte +8", R::Real},
    {128, K::Flag, "dashboardB9", "DashboardRecordB byte +9", R::Real},
    {132, K::Word, "dashboardB12", "DashboardRecordB +12", R::Real},
    {136, K::Flag, "dashboardB16", "DashboardRecordB byte +16", R::Real},
    {140, K::Flag, "dashboardB17", "DashboardRecordB byte +17", R::Real},
    {144, K::Flag, "dashboardB18", "DashboardRecordB byte +18", R::Real},
    {148, K::Flag, "dashboardB19", "DashboardRecordB byte +19", R::Real},
    {152, K::Word, "dashboardB20", "DashboardRecordB +20", R::Real},
    {156, K::Flag, "pitLimiter", "DashboardRecordC byte +1", R::Real},
    {160, K::Flag, "dashboardC2", "DashboardRecordC byte +2", R::Real},
    {164, K::Flag, "dashboardC3", "DashboardRecordC byte +3", R::Real},
    {168, K::Flag, "dashboardC4", "DashboardRecordC byte +4", R::Real},
    {172, K::Flag, "dashboardC5", "DashboardRecordC byte +5", R::Real},
    {176, K::Word, "dashboardC8", "DashboardRecordC +8", R::Real},
    {180, K::Word, "dashboardC12", "DashboardRecordC +12", R::Real},
    {184, K::Word, "dashboardC16", "DashboardRecordC +16", R::Real},
    {188, K::Word, "dashboardC20", "DashboardRecordC +20", R::Real},
    {192, K::Word, "waterTemperature", "MotorEngineState +28", R::Real},
    {196, K::Word, "oilTemperature", "MotorEngineState +32", R::Real},
    {200, K::Word, "oilPressure", "MotorEngineState +36", R::Real},
    {204, K::Word, "boost", "MotorEngineState +40", R::Real},
    {208, K::Word, "fuel", "MotorEngineState +52", R::Real},
    {212, K::Word, "fuelPerLap", "MotorEngineState +56", R::Real},
    {216, K::Word, "torque", "MotorEngineState +60", R::Real},
    {220, K::Word, "power", "MotorEngineState +64", R::Real},
    {224, K::Word, "dashboardSpeed", "DashboardRecordA +0", R::Real},
    {228, K::Word, "dashboardRpm", "DashboardRecordA +4", R::Real},
    {232, K::Word, "dashboardFuel", "DashboardRecordA +8", R::Real},
    {236, K::Word, "dashboardA12", "DashboardRecordA +12", R::Real},
    {240, K::Word, "dashboardA16", "DashboardRecordA +16", R::Real},
    {244, K::Word, "dashboardA20", "DashboardRecordA +20", R::Real},
    {248, K::Word, "dashboardA24", "DashboardRecordA +24", R::Real},
    {252, K::Word, "dashboardA28", "DashboardRecordA +28", R::Real},
    {256, K::Word, "dashboardA32", "DashboardRecordA +32", R::Real},
    {260, K::Word, "dashboardA36", "DashboardRecordA +36", R::Real},
    {264, K::Word, "dashboardA40", "DashboardRecordA +40", R::Real},
    {268, K::Word, "dashboardA44", "DashboardRecordA +44", R::Real},
    {272, K::Word, "dashboardA48", "DashboardRecordA +48", R::Real},
    {276, K::Flag, "ignition", "DashboardRecordA byte +52", R::Real},
    {280, K::Flag, "dashboardA53", "DashboardRecordA byte +53", R::Real},
    {284, K::Flag, "dashboardA54", "DashboardRecordA byte +54", R::Real},
    {288, K::Word, "dashboardA56", "DashboardRecordA +56", R::Real},
    {292, K::Word, "dashboardA60", "DashboardRecordA +60", R::Real},
    {296, K::Word, "dashboardA64", "DashboardRecordA +64", R::Real},
    {300, K::Word, "dashboardA68", "DashboardRecordA +68", R::Real},
    {304, K::Flag, "dashboardA72", "DashboardRecordA byte +72", R::Real},
    {308, K::Flag, "dashboardA73", "DashboardRecordA byte +73", R::Real},
    {312, K::Flag, "dashboardA74", "DashboardRecordA byte +74", R::Real},
    {316, K::Flag, "dashboardA75", "DashboardRecordA byte +75", R::Real},
    {320, K::Flag, "dashboardA76", "DashboardRecordA byte +76", R::Real},
    {324, K::Flag, "dashboardA77", "DashboardRecordA byte +77", R::Real},
    {328, K::Word, "dashboardA80", "DashboardRecordA +80", R::Real},
    {332, K::Word, "dashboardA84", "DashboardRecordA +84", R::Real},
}};

// Offsets here count from the start of a wheel slot, not of the block, so the same number means
// another field than in kFields: 32 is speed there and brakeTemperature here. The slot row is the
// number stored in the block; WheelSlotValues::slot is the decoder's own loop index.
constexpr std::array<FieldInfo, kWheelFieldCount> kWheelFields{{
    {0, K::Int32, "slot", "slot number", R::Real},
    {4, K::Word, "tyreTemperatureInner", "WheelHubRecordA +1340", R::Real},
    {8, K::Word, "tyreTemperatureMiddle", "WheelHubRecordA +1344", R::Real},
    {12, K::Word, "tyreTemperatureOuter", "WheelHubRecordA +1348", R::Real},
    {16, K::Word, "tyrePressure", "WheelHubRecordA +1352", R::Real},
    {20, K::Word, "tyreWear", "WheelHubRecordA +1356", R::Real},
    {24, K::Word, "wheelSpeed", "WheelHubRecordB +336", R::Real},
    {28, K::Word, "load", "WheelHubRecordB +356", R::Real},
    {32, K::Word, "brakeTemperature", "WheelHubRecordB +436", R::Real},
    {36, K::Float, "slip", "length of WheelHubRecordB +428, +432", R::Real},
}};

// Every 32-bit field in order, one entry per offset: a missing or doubled row fails the build.
template <std::size_t N>
constexpr bool coversEveryOffset(const std::array<FieldInfo, N>& table) {
    // If the row for 52 were left out, the row for 56 would move to index 13, where 4 * 13 = 52 is
    // required, and the check would fail.
    for (std::size_t i = 0; i < N; ++i)
        if (table[i].offset != 4 * i || table[i].name.empty() || table[i].carries.empty()) return false;
    return true;
}
// The lookups by offset / 4 further down have no check of their own and rely on this.
static_assert(coversEveryOffset(kFields));
static_assert(coversEveryOffset(kWheelFields));

// Counts bytes, not words, in the range from begin up to but not including end: a word of
// 0x00010001 counts as 2.
std::size_t nonZeroBytes(const unsigned char* begin, const unsigned char* end) {
    return static_cast<std::size_t>(std::count_if(begin, end, [](unsigned char b) { return b != 0; }));
}

std::string reservedText(std::size_t nonZero) {
    return nonZero == 0 ? std::string{"all zero"} : fmt::format("{} non-zero bytes", nonZero);
}

// The column widths are repeated in movennaText's heading and have to be changed in both. The
// offset comes as text because wheel rows show it with a plus sign.
void fieldLine(std::string& out, std::string_view indent, std::string_view offset, const FieldValue& field) {
    out += fmt::format("{}{:>4}  {:<6}  {:<22}  {:<28}  {}\n", indent, offset, kindName(field.info.kind), field.info.name,
                       renderValue(field.info.kind, field.bits), field.info.carries);
}

// blockOffset is passed in because a wheel field's own offset is relative to its slot, while the
// JSON gives offsets from the start of the block. update merges in "value" and, for a Word, "hex".
Json fieldJson(const FieldValue& field, std::size_t blockOffset) {
    Json json = {{"offset", blockOffset}, {"kind", kindName(field.info.kind)}};
    json.update(valueJson(field.info, field.bits));
    json["source"] = field.info.carries;
    return json;
}

// For the compact view: a word as its name reads it, a float without the sign of a zero, the
// other kinds as renderValue shows them.
std::string readValue(const FieldValue& field) {
    // The order of the tests matters: Float and the other kinds are settled first, so the last
    // line sees only Word. There the bits 0x3F800000 are 1.0 when read as Real, but would be
    // 1065353216 as Int.
    if (field.info.kind == K::Float) return readableNumber(std::bit_cast<float>(field.bits));
    if (field.info.kind != K::Word) return renderValue(field.info.kind, field.bits);
    return field.info.reads == R::Int ? fmt::to_string(std::bit_cast<std::int32_t>(field.bits))
                                      : readableNumber(std::bit_cast<float>(field.bits));
}

// Fits the longest label of the compact rows, waterTemperature@192, with 20 characters.
constexpr int kCompactNameWidth = 22;

// The unit a compact row gives its value, where the field has one; the speed in km/h as well.
std::string withUnit(const FieldValue& field) {
    const std::string value = readValue(field);
    // The choice goes by offset, which is unique only within kFields. A wheel field passed here
    // would get a wrong unit, its brakeTemperature at 32 being shown as a speed; the wheel rows
    // therefore call readValue directly.
    switch (field.info.offset) {
        // The bits are read again because value is already text. 10 m/s gives 36.0 km/h, and
        // adding 0.0 removes the sign of a zero.
        case 32: return fmt::format("{} m/s  {:.1f} km/h", value, static_cast<double>(std::bit_cast<float>(field.bits)) * 3.6 + 0.0);
        case 64:
        case 68:
        case 72: return value + " deg";
        default: return value;
    }
}

void compactLine(std::string& out, const FieldValue& field) {
    // The label is built first, so that the padding applies to name and offset together: speed@32
    // has 8 characters and gets 14 spaces of padding.
    out += fmt::format("  {:<{}} {}\n", fmt::format("{}@{}", field.info.name, field.info.offset), kCompactNameWidth, withUnit(field));
}

}  // namespace

std::span<const FieldInfo, kMovennaFieldCount> movennaFields() noexcept { return kFields; }
std::span<const FieldInfo, kWheelFieldCount> wheelSlotFields() noexcept { return kWheelFields; }

// The strings are literals, so the returned views stay valid. They go into the JSON too, as
// "kind".
std::string_view kindName(FieldKind kind) noexcept {
    switch (kind) {
        case K::Uint32: return "uint32";
        case K::Int32: return "int32";
        case K::Flag: return "flag";
        case K::Float: return "float";
        case K::Word: return "word";
    }
    return "?";
}

// Used for the full text and, through readValue, for the integer kinds of the compact view. A flag
// is compared as a signed number and an unexpected value is shown, not folded to 1: 0xFFFFFFFF
// prints as "-1 (expected 0 or 1)". A Word shows hex and float because reads is not known here; a
// gear of 3 appears as 0x00000003 beside a tiny float.
std::string renderValue(FieldKind kind, std::uint32_t bits) {
    switch (kind) {
        case K::Uint32: return fmt::to_string(bits);
        case K::Int32: return fmt::to_string(std::bit_cast<std::int32_t>(bits));
        case K::Flag: {
            const auto value = std::bit_cast<std::int32_t>(bits);
            return value == 0 || value == 1 ? fmt::to_string(value) : fmt::format("{} (expected 0 or 1)", value);
        }
        case K::Float: return formatNumber(std::bit_cast<float>(bits));
        case K::Word: return fmt::format("0x{:08X} ({})", bits, formatNumber(std::bit_cast<float>(bits)));
    }
    return {};
}

// Unlike renderValue this gets the whole row, so a Word can follow reads and a gear of 3 is the
// number 3. Its hex member keeps the exact bits beside that reading. A flag outside 0 and 1 is
// passed on as its signed number, without a remark.
Json valueJson(const FieldInfo& info, std::uint32_t bits) {
    switch (info.kind) {
        case K::Uint32: return {{"value", bits}};
        case K::Int32:
        case K::Flag: return {{"value", std::bit_cast<std::int32_t>(bits)}};
        case K::Float: return {{"value", jsonNumber(std::bit_cast<float>(bits))}};
        case K::Word: {
            Json value = info.reads == R::Int ? Json(std::bit_cast<std::int32_t>(bits)) : jsonNumber(std::bit_cast<float>(bits));
            return {{"value", std::move(value)}, {"hex", fmt::format("0x{:08X}", bits)}};
        }
    }
    return Json::object();
}

// The span's fixed extent makes the size part of the type, so the reads below need no length
// check; a caller with a span of dynamic size has to cut it first, as Frame.cpp does.
MovennaFields decodeMovenna(std::span<const unsigned char, kMovennaBlockSize> block) {
    MovennaFields fields;
    const unsigned char* base = block.data();
    // Each field is loaded as plain 32 bits whatever its kind, so the bits reach the renderers
    // unchanged, even those of a float that is not a number.
    for (std::size_t i = 0; i < kMovennaFieldCount; ++i) fields.fields[i] = {kFields[i], loadAt<std::uint32_t>(base, kFields[i].offset)};
    // The end is exclusive here, while movennaText prints the last reserved offset and so
    // subtracts 1.
    fields.reservedNonZero = nonZeroBytes(base + kMovennaFieldEnd, base + kMovennaReservedEnd);
    for (std::size_t slot = 0; slot < kWheelSlotCount; ++slot) {
        WheelSlotValues& wheel = fields.wheels[slot];
        wheel.slot = slot;
        wheel.offset = kWheelSlotOffsets[slot];
        // Field offsets and the reserved tail of a slot are both taken from this address, so a
        // slot can be moved by changing its entry in kWheelSlotOffsets alone.
        const unsigned char* slotBase = base + wheel.offset;
        for (std::size_t i = 0; i < kWheelFieldCount; ++i)
            wheel.fields[i] = {kWheelFields[i], loadAt<std::uint32_t>(slotBase, kWheelFields[i].offset)};
        wheel.reservedNonZero = nonZeroBytes(slotBase + kWheelSlotFieldEnd, slotBase + kWheelSlotSize);
    }
    return fields;
}

std::string movennaText(const MovennaFields& fields) {
    std::string out = fmt::format("{} ({} bytes)\n", kMovennaBlockName, kMovennaBlockSize);
    out += fmt::format("{:>4}  {:<6}  {:<22}  {:<28}  {}\n", "off", "kind", "name", "value", "carries");
    for (const FieldValue& field : fields.fields) fieldLine(out, "", fmt::to_string(field.info.offset), field);
    out += fmt::format("{}..{} reserved: {}\n", kMovennaFieldEnd, kMovennaReservedEnd - 1, reservedText(fields.reservedNonZero));
    for (const WheelSlotValues& wheel : fields.wheels) {
        out += fmt::format("wheel slot {} at {}\n", wheel.slot, wheel.offset);
        // The offset shown is relative to the slot; adding the one in the slot's heading gives the
        // place in the block, which is what the JSON reports.
        for (const FieldValue& field : wheel.fields) fieldLine(out, "  ", fmt::format("+{}", field.info.offset), field);
        out += fmt::format("  +{}..+{} reserved: {}\n", kWheelSlotFieldEnd, kWheelSlotSize - 1, reservedText(wheel.reservedNonZero));
    }
    return out;
}

// Makes 19 lines plus one per wheel slot, and the rate line adds one more in live mode. Rows added
// here count against the window's height, and the wheel rows at the end are the first that
// fitToWindow drops.
std::string movennaCompactText(const MovennaFields& fields) {
    std::string out = fmt::format("{} ({} bytes; --full shows every offset)\n", kMovennaBlockName, kMovennaBlockSize);
    // Finds a field by its offset: 104 is row 26. The offset has to be a multiple of 4 inside the
    // table; 50 would quietly give the field at 48.
    const auto at = [&](std::size_t offset) -> const FieldValue& { return fields.fields[offset / 4]; };
    // The list sets the order on screen, not in memory: heading, pitch and roll, for example, are
    // 64, 72 and 68.
    for (const std::size_t offset : {0, 4, 104, 32, 36, 52, 48, 8, 28, 12, 64, 72, 68}) compactLine(out, at(offset));
    // Three fields share this row, so it bypasses compactLine. The offsets in the label are plain
    // text and have to be kept in step with the three lookups.
    out += fmt::format("  {:<{}} ({}, {}, {})\n", "accel@76,80,84", kCompactNameWidth, readValue(at(76)), readValue(at(80)),
                       readValue(at(84)));
    for (const std::size_t offset : {92, 192, 208}) compactLine(out, at(offset));
    // One row per slot, a column per value that moves with the wheel.
    constexpr std::array<std::size_t, 4> kWheelColumns{24, 28, 36, 32};
    std::array<std::size_t, kWheelColumns.size()> widths{};
    std::string header = "  slot";
    // Each column is as wide as its label but at least 12: wheelSpeed@+24 takes 14, load and slip
    // 12 each, brakeTemperature@+32 takes 20. With two spaces before each column and the 6
    // characters of "  slot" the heading is 72 wide, which an 80-column window shows uncut.
    for (std::size_t i = 0; i < kWheelColumns.size(); ++i) {
        const std::string label = fmt::format("{}@+{}", kWheelFields[kWheelColumns[i] / 4].name, kWheelColumns[i]);
        widths[i] = std::max<std::size_t>(label.size(), 12);
        header += fmt::format("  {:>{}}", label, widths[i]);
    }
    out += header + "\n";
    for (const WheelSlotValues& wheel : fields.wheels) {
        // The width of 4 is that of the word slot in the heading, which keeps the rows under it.
        std::string row = fmt::format("  {:>4}", wheel.slot);
        for (std::size_t i = 0; i < kWheelColumns.size(); ++i)
            row += fmt::format("  {:>{}}", readValue(wheel.fields[kWheelColumns[i] / 4]), widths[i]);
        out += row + "\n";
    }
    return out;
}

// Fields are keyed by name, so names have to be unique within a table. The static assertions check
// offsets, not names, and a second field with the same name would replace the first.
Json movennaJson(const MovennaFields& fields) {
    Json all = Json::object();
    for (const FieldValue& field : fields.fields) all[std::string{field.info.name}] = fieldJson(field, field.info.offset);
    Json wheels = Json::array();
    for (const WheelSlotValues& wheel : fields.wheels) {
        Json slotFields = Json::object();
        for (const FieldValue& field : wheel.fields)
            slotFields[std::string{field.info.name}] = fieldJson(field, wheel.offset + field.info.offset);
        // The outer slot is the decoder's index; the number stored in the block is under fields as
        // its own slot entry, so the two can be compared.
        wheels.push_back({{"slot", wheel.slot},
                          {"offset", wheel.offset},
                          {"fields", std::move(slotFields)},
                          {"reservedNonZeroBytes", wheel.reservedNonZero}});
    }
    // The three fields that say what the block is showing also at top level.
    const auto named = [&](std::size_t offset) { return std::bit_cast<std::int32_t>(fields.fields[offset / 4].bits); };
    return {
        {"schema", kJsonSchema},
        {"block", kMovennaBlockName},
        {"updateCount", fields.fields[0].bits},
        {"vehicleActive", named(4)},
        {"variantFlag", named(104)},
        {"fields", std::move(all)},
        {"reservedNonZeroBytes", fields.reservedNonZero},
        {"wheelSlots", std::move(wheels)},
    };
}

}  // namespace inspector
