#pragma once
// Unaligned little-endian fields for records shared with other processes.
// Every field is a byte array, so a record of them has no padding and alignment 1, and every
// read or write goes through memcpy: no misaligned access, no type punning.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace bridge {

static_assert(std::endian::native == std::endian::little, "the shared records are little-endian");

template <class T>
struct Packed {
    static_assert(std::is_trivially_copyable_v<T>);
    std::array<unsigned char, sizeof(T)> bytes;

    [[nodiscard]] T load() const noexcept {
        T value;
        std::memcpy(&value, bytes.data(), sizeof(T));
        return value;
    }
    void store(T value) noexcept { std::memcpy(bytes.data(), &value, sizeof(T)); }
};

template <std::size_t N>
using Bytes = std::array<unsigned char, N>;

using PackedU32 = Packed<std::uint32_t>;
using PackedI32 = Packed<std::int32_t>;
using PackedF32 = Packed<float>;
using PackedF64 = Packed<double>;

struct PackedVec3 {
    std::array<PackedF32, 3> axis;

    [[nodiscard]] float x() const noexcept { return axis[0].load(); }
    [[nodiscard]] float y() const noexcept { return axis[1].load(); }
    [[nodiscard]] float z() const noexcept { return axis[2].load(); }
    void store(float x, float y, float z) noexcept {
        axis[0].store(x);
        axis[1].store(y);
        axis[2].store(z);
    }
};

// Reads a T at a byte offset of a payload (which may be odd) without undefined behaviour.
template <class T>
[[nodiscard]] T loadAt(const unsigned char* base, std::size_t offset) noexcept {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, base + offset, sizeof(T));
    return value;
}

}  // namespace bridge
