/*
 * Encodes scenario fields into the raw bytes that go into messages or the game's memory.
 * encodeField evaluates a field's value for the given pass and converts it to its type;
 * buildPayload lays those bytes over a zeroed buffer of the message's length. Nothing is kept
 * between calls, so the same field and pass give the same bytes.
 */
#include "standins/kestro/scenario/Payload.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kestro {
namespace {

template <class T>
void appendValue(std::vector<unsigned char>& out, T value) {
    unsigned char bytes[sizeof(T)];
    // Copies the value in the machine's own byte order, which is little-endian on Windows.
    std::memcpy(bytes, &value, sizeof(T));
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

// Rounds and clamps, so an out-of-range pass of a changing value never converts undefinedly.
template <class T>
T clampTo(double value) {
    // NaN has to go first: clamp would let it through, and llround has no defined result for it.
    if (std::isnan(value)) return T{0};
    const double low = static_cast<double>(std::numeric_limits<T>::min());
    const double high = static_cast<double>(std::numeric_limits<T>::max());
    // For U8, 300.7 becomes 255, -3 becomes 0 and 2.5 rounds away from zero to 3.
    return static_cast<T>(std::llround(std::clamp(value, low, high)));
}

}  // namespace

std::size_t fieldSize(FieldType type) noexcept {
    switch (type) {
    case FieldType::U8: return 1;
    case FieldType::U32:
    case FieldType::I32:
    case FieldType::F32: return 4;
    case FieldType::F64: return 8;
    case FieldType::Text:
    case FieldType::Bytes: return 0;
    }
    return 0;
}

std::size_t writtenSize(const FieldWrite& field) noexcept {
    if (field.type == FieldType::Text) return field.text.size() + 1;
    if (field.type == FieldType::Bytes) return field.bytes.size();
    return fieldSize(field.type);
}

// Tests the value before rounding, so 255.4 does not fit U8 although encodeField would write it as
// 255. NaN fits no integer type.
bool fitsType(double value, FieldType type) noexcept {
    switch (type) {
    case FieldType::U8: return value >= 0 && value <= 255;
    case FieldType::U32: return value >= 0 && value <= 4294967295.0;
    case FieldType::I32: return value >= -2147483648.0 && value <= 2147483647.0;
    default: return true;
    }
}

std::vector<unsigned char> encodeField(const FieldWrite& field, std::uint64_t pass, std::uint64_t passes) {
    std::vector<unsigned char> out;
    const double value = field.value.at(pass, passes);
    switch (field.type) {
    case FieldType::U8: appendValue(out, clampTo<std::uint8_t>(value)); break;
    case FieldType::U32: appendValue(out, clampTo<std::uint32_t>(value)); break;
    case FieldType::I32: appendValue(out, clampTo<std::int32_t>(value)); break;
    case FieldType::F32: appendValue(out, static_cast<float>(value)); break;
    case FieldType::F64: appendValue(out, value); break;
    case FieldType::Text:
        out.assign(field.text.begin(), field.text.end());
        out.push_back(0);
        break;
    case FieldType::Bytes: out = field.bytes; break;
    }
    return out;
}

std::vector<unsigned char> buildPayload(const MessageSpec& message, std::uint64_t pass, std::uint64_t passes) {
    std::vector<unsigned char> payload(message.length, 0);
    for (const auto& field : message.fields) {
        // Without this check the unsigned subtraction below would wrap for an offset past the end.
        if (field.offset >= payload.size()) continue;
        const auto bytes = encodeField(field, pass, passes);
        // An F64 at offset 6 of a 10-byte message keeps its first 4 bytes. Where fields overlap,
        // the later one wins.
        const std::size_t count = std::min(bytes.size(), payload.size() - field.offset);
        std::copy_n(bytes.begin(), count, payload.begin() + static_cast<std::ptrdiff_t>(field.offset));
    }
    return payload;
}

}  // namespace kestro
