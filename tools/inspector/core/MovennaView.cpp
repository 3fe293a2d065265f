#include "tools/inspector/core/MovennaView.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>

#include "bridge/core/Packed.h"

namespace inspector {

namespace {

using K = FieldKind;
using bridge::loadAt;

constexpr std::array<FieldInfo, kMovennaFieldCount> kFields{{
    {0, K::Uint32, "updateCount"},
    {4, K::Flag, "vehicleActive"},
    {8, K::Word, "VehicleControllerState +88"},
    {12, K::Word, "VehicleControllerState +96"},
    {16, K::Word, "BodyValues +16"},
    {20, K::Word, "BodyValues +20"},
    {24, K::Word, "BodyValues +24"},
    {28, K::Word, "VehicleControllerState +92"},
    {32, K::Float, "length of BodyState +24, +28, +32"},
    {36, K::Word, "MotorEngineState +4"},
    {40, K::Word, "MotorEngineState +12"},
    {44, K::Word, "TelemetryCommon +4 (0 while variantFlag is 1)"},
    {48, K::Word, "VehicleControllerState +84"},
    {52, K::Word, "TransmissionState +4"},
    {56, K::Word, "VehicleSetup +48 (0 while variantFlag is 1)"},
    {60, K::Word, "VehicleSetup +4604 (+5156 while variantFlag is 1)"},
    {64, K::Float, "BodyState +12 in degrees, negated"},
    {68, K::Float, "BodyState +20 in degrees, negated"},
    {72, K::Float, "BodyState +16 in degrees"},
    {76, K::Float, "BodyState +48, negated"},
    {80, K::Float, "BodyState +60, negated"},
    {84, K::Float, "BodyState +64, negated"},
    {88, K::Word, "BodyState +68"},
    {92, K::Flag, "MotorEngineState +0 is 2"},
    {96, K::Flag, "MotorEngineState +0 is 1"},
    {100, K::Flag, "MotorEngineState +0 is 0"},
    {104, K::Flag, "variantFlag (VehicleSetup +4588 is 2)"},
    {108, K::Flag, "DashboardRecordB byte +0"},
    {112, K::Flag, "DashboardRecordB byte +1"},
    {116, K::Flag, "DashboardRecordB byte +2"},
    {120, K::Word, "DashboardRecordB +4"},
    {124, K::Flag, "DashboardRecordB byte +8"},
    {128, K::Flag, "DashboardRecordB byte +9"},
    {132, K::Word, "DashboardRecordB +12"},
    {136, K::Flag, "DashboardRecordB byte +16"},
    {140, K::Flag, "DashboardRecordB byte +17"},
    {144, K::Flag, "DashboardRecordB byte +18"},
    {148, K::Flag, "DashboardRecordB byte +19"},
    {152, K::Word, "DashboardRecordB +20"},
    {156, K::Flag, "DashboardRecordC byte +1"},
    {160, K::Flag, "DashboardRecordC byte +2"},
    {164, K::Flag, "DashboardRecordC byte +3"},
    {168, K::Flag, "DashboardRecordC byte +4"},
    {172, K::Flag, "DashboardRecordC byte +5"},
    {176, K::Word, "DashboardRecordC +8"},
    {180, K::Word, "DashboardRecordC +12"},
    {184, K::Word, "DashboardRecordC +16"},
    {188, K::Word, "DashboardRecordC +20"},
    {192, K::Word, "MotorEngineState +28"},
    {196, K::Word, "MotorEngineState +32"},
    {200, K::Word, "MotorEngineState +36"},
    {204, K::Word, "MotorEngineState +40"},
    {208, K::Word, "MotorEngineState +52"},
    {212, K::Word, "MotorEngineState +56"},
    {216, K::Word, "MotorEngineState +60"},
    {220, K::Word, "MotorEngineState +64"},
    {224, K::Word, "DashboardRecordA +0"},
    {228, K::Word, "DashboardRecordA +4"},
    {232, K::Word, "DashboardRecordA +8"},
    {236, K::Word, "DashboardRecordA +12"},
    {240, K::Word, "DashboardRecordA +16"},
    {244, K::Word, "DashboardRecordA +20"},
    {248, K::Word, "DashboardRecordA +24"},
    {252, K::Word, "DashboardRecordA +28"},
    {256, K::Word, "DashboardRecordA +32"},
    {260, K::Word, "DashboardRecordA +36"},
    {264, K::Word, "DashboardRecordA +40"},
    {268, K::Word, "DashboardRecordA +44"},
    {272, K::Word, "DashboardRecordA +48"},
    {276, K::Flag, "DashboardRecordA byte +52"},
    {280, K::Flag, "DashboardRecordA byte +53"},
    {284, K::Flag, "DashboardRecordA byte +54"},
    {288, K::Word, "DashboardRecordA +56"},
    {292, K::Word, "DashboardRecordA +60"},
    {296, K::Word, "DashboardRecordA +64"},
    {300, K::Word, "DashboardRecordA +68"},
    {304, K::Flag, "DashboardRecordA byte +72"},
    {308, K::Flag, "DashboardRecordA byte +73"},
    {312, K::Flag, "DashboardRecordA byte +74"},
    {316, K::Flag, "DashboardRecordA byte +75"},
    {320, K::Flag, "DashboardRecordA byte +76"},
    {324, K::Flag, "DashboardRecordA byte +77"},
    {328, K::Word, "DashboardRecordA +80"},
    {332, K::Word, "DashboardRecordA +84"},
}};

constexpr std::array<FieldInfo, kWheelFieldCount> kWheelFields{{
    {0, K::Int32, "slot number"},
    {4, K::Word, "WheelHubRecordA +1340"},
    {8, K::Word, "WheelHubRecordA +1344"},
    {12, K::Word, "WheelHubRecordA +1348"},
    {16, K::Word, "WheelHubRecordA +1352"},
    {20, K::Word, "WheelHubRecordA +1356"},
    {24, K::Word, "WheelHubRecordB +336"},
    {28, K::Word, "WheelHubRecordB +356"},
    {32, K::Word, "WheelHubRecordB +436"},
    {36, K::Float, "length of WheelHubRecordB +428, +432"},
}};

// Every 32-bit field in order, one entry per offset: a missing or doubled row fails the build.
template <std::size_t N>
constexpr bool coversEveryOffset(const std::array<FieldInfo, N>& table) {
    for (std::size_t i = 0; i < N; ++i)
        if (table[i].offset != 4 * i || table[i].carries.empty()) return false;
    return true;
}
static_assert(coversEveryOffset(kFields));
static_assert(coversEveryOffset(kWheelFields));

std::size_t nonZeroBytes(const unsigned char* begin, const unsigned char* end) {
    return static_cast<std::size_t>(std::count_if(begin, end, [](unsigned char b) { return b != 0; }));
}

std::string reservedText(std::size_t nonZero) {
    return nonZero == 0 ? std::string{"all zero"} : fmt::format("{} non-zero bytes", nonZero);
}

void fieldLine(std::string& out, std::string_view indent, std::string_view offset, const FieldValue& field) {
    out += fmt::format("{}{:>4}  {:<6}  {:<28}  {}\n", indent, offset, kindName(field.info.kind),
                       renderValue(field.info.kind, field.bits), field.info.carries);
}

Json fieldJson(const FieldValue& field) {
    Json json = {{"offset", field.info.offset}, {"kind", kindName(field.info.kind)}, {"carries", field.info.carries}};
    json.update(valueJson(field.info.kind, field.bits));
    return json;
}

}  // namespace

std::span<const FieldInfo, kMovennaFieldCount> movennaFields() noexcept { return kFields; }
std::span<const FieldInfo, kWheelFieldCount> wheelSlotFields() noexcept { return kWheelFields; }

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

Json valueJson(FieldKind kind, std::uint32_t bits) {
    switch (kind) {
        case K::Uint32: return {{"value", bits}};
        case K::Int32:
        case K::Flag: return {{"value", std::bit_cast<std::int32_t>(bits)}};
        case K::Float: return {{"value", jsonNumber(std::bit_cast<float>(bits))}};
        case K::Word: return {{"hex", fmt::format("0x{:08X}", bits)}, {"float", jsonNumber(std::bit_cast<float>(bits))}};
    }
    return Json::object();
}

MovennaFields decodeMovenna(std::span<const unsigned char, kMovennaBlockSize> block) {
    MovennaFields fields;
    const unsigned char* base = block.data();
    for (std::size_t i = 0; i < kMovennaFieldCount; ++i) fields.fields[i] = {kFields[i], loadAt<std::uint32_t>(base, kFields[i].offset)};
    fields.reservedNonZero = nonZeroBytes(base + kMovennaFieldEnd, base + kMovennaReservedEnd);
    for (std::size_t slot = 0; slot < kWheelSlotCount; ++slot) {
        WheelSlotValues& wheel = fields.wheels[slot];
        wheel.slot = slot;
        wheel.offset = kWheelSlotOffsets[slot];
        const unsigned char* slotBase = base + wheel.offset;
        for (std::size_t i = 0; i < kWheelFieldCount; ++i)
            wheel.fields[i] = {kWheelFields[i], loadAt<std::uint32_t>(slotBase, kWheelFields[i].offset)};
        wheel.reservedNonZero = nonZeroBytes(slotBase + kWheelSlotFieldEnd, slotBase + kWheelSlotSize);
    }
    return fields;
}

std::string movennaText(const MovennaFields& fields) {
    std::string out = fmt::format("{} ({} bytes)\n", kMovennaBlockName, kMovennaBlockSize);
    out += fmt::format("{:>4}  {:<6}  {:<28}  {}\n", "off", "kind", "value", "carries");
    for (const FieldValue& field : fields.fields) fieldLine(out, "", fmt::to_string(field.info.offset), field);
    out += fmt::format("{}..{} reserved: {}\n", kMovennaFieldEnd, kMovennaReservedEnd - 1, reservedText(fields.reservedNonZero));
    for (const WheelSlotValues& wheel : fields.wheels) {
        out += fmt::format("wheel slot {} at {}\n", wheel.slot, wheel.offset);
        for (const FieldValue& field : wheel.fields) fieldLine(out, "  ", fmt::format("+{}", field.info.offset), field);
        out += fmt::format("  +{}..+{} reserved: {}\n", kWheelSlotFieldEnd, kWheelSlotSize - 1, reservedText(wheel.reservedNonZero));
    }
    return out;
}

Json movennaJson(const MovennaFields& fields) {
    Json all = Json::array();
    for (const FieldValue& field : fields.fields) all.push_back(fieldJson(field));
    Json wheels = Json::array();
    for (const WheelSlotValues& wheel : fields.wheels) {
        Json slotFields = Json::array();
        for (const FieldValue& field : wheel.fields) {
            Json json = fieldJson(field);
            json["blockOffset"] = wheel.offset + field.info.offset;
            slotFields.push_back(std::move(json));
        }
        wheels.push_back({{"slot", wheel.slot},
                          {"offset", wheel.offset},
                          {"fields", std::move(slotFields)},
                          {"reservedNonZeroBytes", wheel.reservedNonZero}});
    }
    // The three named fields also at top level, so a script need not search the list for them.
    const auto named = [&](std::size_t offset) { return std::bit_cast<std::int32_t>(fields.fields[offset / 4].bits); };
    return {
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
