#pragma once
// The sampler's reads of the game's memory: three contiguous groups per iteration (the value, the
// vector, the matrix) rather than one read per float, because each read is a round trip into
// the other process.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bridge/core/SamplerMath.h"

namespace bridge {

// Where each group lies, from the base of the game's module.
inline constexpr std::uintptr_t kSampledValueOffset = 0x9A13E0;   // raw, 1 float
inline constexpr std::uintptr_t kSampledVectorOffset = 0x8087B8;  // P0..P2, 3 floats
inline constexpr std::uintptr_t kSampledMatrixOffset = 0x808804;  // m0..m8, 9 floats, row by row

inline constexpr std::size_t kSamplerGroupCount = 3;
inline constexpr std::size_t kLargestSamplerGroup = sizeof(SamplerReading::matrix);

static_assert(sizeof(SamplerReading::raw) == 4);
static_assert(sizeof(SamplerReading::vector) == 12);
static_assert(sizeof(SamplerReading::matrix) == 36);

// Reads the three groups into `reading` in the order value, vector, matrix, each by one call of
// `read(offset, bytes, size)`, which fills `size` bytes from the game's memory at the module's
// base + offset and returns true only when every byte arrived. A failed group keeps its previous
// floats, all of them: a group is never published half old, half new.
template <class ReadGroup>
void readSamplerGroups(SamplerReading& reading, ReadGroup&& read) {
    unsigned char bytes[kLargestSamplerGroup];
    const auto group = [&](std::uintptr_t offset, void* floats, std::size_t size) {
        if (read(offset, static_cast<unsigned char*>(bytes), size)) std::memcpy(floats, bytes, size);
    };
    group(kSampledValueOffset, &reading.raw, sizeof reading.raw);
    group(kSampledVectorOffset, reading.vector.data(), sizeof reading.vector);
    group(kSampledMatrixOffset, reading.matrix.data(), sizeof reading.matrix);
}

}  // namespace bridge
