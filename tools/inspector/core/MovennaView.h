#pragma once
// "Local\HVMOVENNATelemetry" shown offset by offset: what kind of 32-bit value each offset holds
// and which host value it carries. This is a display table of the inspector's own, so it does not
// follow the plug-in's record; only the block's name and size are taken from the plug-in.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/publisher/TelemetryBlock.h"
#include "tools/inspector/core/Render.h"

namespace inspector {

inline constexpr const char* kMovennaBlockName = plugin::kTelemetryBlockName;
inline constexpr std::size_t kMovennaBlockSize = plugin::kTelemetryBlockSize;
inline constexpr std::size_t kMovennaFieldEnd = 336;  // offsets 0..332 carry fields
inline constexpr std::size_t kMovennaReservedEnd = 452;
inline constexpr std::size_t kWheelSlotCount = 4;
inline constexpr std::size_t kWheelSlotSize = 140;
inline constexpr std::size_t kWheelSlotFieldEnd = 40;  // +40..+139 reserved
inline constexpr std::array<std::size_t, kWheelSlotCount> kWheelSlotOffsets{452, 592, 732, 872};
static_assert(kWheelSlotOffsets.back() + kWheelSlotSize == kMovennaBlockSize);

// word: host bits copied unchanged, type unknown to the block, so shown as hex and as float.
enum class FieldKind { Uint32, Int32, Flag, Float, Word };

// How a word's bits are read where the view gives them one value: the block does not know the
// host's type, so this follows what the field means (a gear is a whole number, an rpm is not).
enum class WordReads { Real, Int };

struct FieldInfo {
    std::uint32_t offset;
    FieldKind kind;
    std::string_view name;     // what the field means, a JSON member name
    std::string_view carries;  // the host value it is copied or computed from
    WordReads reads = WordReads::Real;
};

inline constexpr std::size_t kMovennaFieldCount = kMovennaFieldEnd / 4;
inline constexpr std::size_t kWheelFieldCount = kWheelSlotFieldEnd / 4;

[[nodiscard]] std::span<const FieldInfo, kMovennaFieldCount> movennaFields() noexcept;
[[nodiscard]] std::span<const FieldInfo, kWheelFieldCount> wheelSlotFields() noexcept;  // offsets within a slot

[[nodiscard]] std::string_view kindName(FieldKind kind) noexcept;
// The value of 32 bits as the kind shows it: "0x3F800000 (1)" for a word, "2 (expected 0 or 1)"
// for a flag that is neither, plain numbers otherwise.
[[nodiscard]] std::string renderValue(FieldKind kind, std::uint32_t bits);
// "value" (a word read as its name says) and, for a word, "hex" with its bits.
[[nodiscard]] Json valueJson(const FieldInfo& info, std::uint32_t bits);

struct FieldValue {
    FieldInfo info;
    std::uint32_t bits = 0;
};

struct WheelSlotValues {
    std::size_t slot = 0;
    std::size_t offset = 0;  // within the block
    std::array<FieldValue, kWheelFieldCount> fields{};
    std::size_t reservedNonZero = 0;
};

struct MovennaFields {
    std::array<FieldValue, kMovennaFieldCount> fields{};
    std::size_t reservedNonZero = 0;  // bytes 336..451 that are not zero
    std::array<WheelSlotValues, kWheelSlotCount> wheels{};
};

[[nodiscard]] MovennaFields decodeMovenna(std::span<const unsigned char, kMovennaBlockSize> block);
// Every offset with its kind, name, value and source.
[[nodiscard]] std::string movennaText(const MovennaFields& fields);
// One screen of 24 rows: the fields a driver's dashboard shows, and the wheels one row each.
[[nodiscard]] std::string movennaCompactText(const MovennaFields& fields);
// One object; "fields" and each slot's "fields" are keyed by name, each with its block offset.
[[nodiscard]] Json movennaJson(const MovennaFields& fields);

}  // namespace inspector
