#pragma once
// Tests address host records and the block by raw byte offset, independently of the field names
// the code uses, so a field declared at the wrong place shows up as a wrong value.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace plugin_test {

template <class Record, class T>
void put(Record& record, std::size_t offset, T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    static_assert(std::is_trivially_copyable_v<Record>);
    std::memcpy(reinterpret_cast<unsigned char*>(&record) + offset, &value, sizeof value);
}

template <class T = std::uint32_t, class Record>
T at(const Record& record, std::size_t offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&record) + offset, sizeof value);
    return value;
}

inline std::uint32_t bitsOf(float value) { return std::bit_cast<std::uint32_t>(value); }
inline float floatOf(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// A host record value-initialised to zero bytes.
template <class Record>
Record zeroed() {
    Record record;
    std::memset(&record, 0, sizeof record);
    return record;
}

}  // namespace plugin_test
