#pragma once
// The bytes the game stand-in writes: message payloads and memory values, from the fields a
// scenario step sets. Portable (no <windows.h>).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "libs/scenario/ScenarioValue.h"

namespace kestro {

enum class FieldType : std::uint8_t { U8, U32, I32, F32, F64, Text, Bytes };

// One value written into a payload or into the game's memory.
struct FieldWrite {
    std::size_t offset = 0;
    FieldType type = FieldType::U8;
    scenariotext::Value value;         // U8 .. F64
    std::string text;                  // Text: written with a terminating zero inside its field
    std::vector<unsigned char> bytes;  // Bytes
};

struct MessageSpec {
    std::uint8_t kind = 0;
    std::size_t length = 0;
    std::vector<FieldWrite> fields;  // applied in order over a zeroed payload
};

// Bytes a field of the type takes: 1 to 8 for numbers, 0 for texts and bytes (their own length).
[[nodiscard]] std::size_t fieldSize(FieldType type) noexcept;

// Bytes a field writes: its number's, its text's with the zero, or its bytes.
[[nodiscard]] std::size_t writtenSize(const FieldWrite& field) noexcept;

// Whether a number lies in the range of an integer type (any number for the others).
[[nodiscard]] bool fitsType(double value, FieldType type) noexcept;

// The bytes of one field in pass `pass` of `passes` of the innermost repeat (0 of 1 outside any).
// Integers are rounded and clamped to their type.
[[nodiscard]] std::vector<unsigned char> encodeField(const FieldWrite& field, std::uint64_t pass, std::uint64_t passes);

// The payload of a message in one pass (length bytes): the fields over zeros, each cut at the end.
[[nodiscard]] std::vector<unsigned char> buildPayload(const MessageSpec& message, std::uint64_t pass,
                                                      std::uint64_t passes);

}  // namespace kestro
