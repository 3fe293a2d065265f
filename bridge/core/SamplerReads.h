#pragma once
// The sampler's reads of the game's memory: two per iteration, the value on its own and the
// vector and the matrix as one span, rather than one read per float, because each read is a
// round trip into the other process (under Wine, through the Wine server).

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bridge/core/GameMemoryLayout.h"
#include "bridge/core/SamplerMath.h"

namespace bridge {

static_assert(sizeof(SamplerReading::raw) == kSampledValueSize);
static_assert(sizeof(SamplerReading::vector) == kSampledVectorSize);
static_assert(sizeof(SamplerReading::matrix) == kSampledMatrixSize);

// Reads the groups into `reading`, first the value, then the span of the vector and the matrix,
// each by one call of `read(offset, bytes, size)`, which fills `size` bytes from the game's memory
// at the module's base + offset and returns true only when every byte arrived. A failed read
// keeps the previous floats of every group it covers, all of them: a group is never published
// half old, half new. The span lies in one page, so it fails exactly when either group would.
template <class ReadGroup>
void readSamplerGroups(SamplerReading& reading, ReadGroup&& read) {
    unsigned char bytes[kSampledSpanSize];
    if (read(kSampledValueOffset, static_cast<unsigned char*>(bytes), kSampledValueSize))
        std::memcpy(&reading.raw, bytes, kSampledValueSize);
    if (read(kSampledSpanOffset, static_cast<unsigned char*>(bytes), kSampledSpanSize)) {
        std::memcpy(reading.vector.data(), bytes + kSpanVectorAt, kSampledVectorSize);
        std::memcpy(reading.matrix.data(), bytes + kSpanMatrixAt, kSampledMatrixSize);
    }
}

}  // namespace bridge
