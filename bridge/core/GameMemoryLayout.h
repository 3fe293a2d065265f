#pragma once
// Where the bridge reads the game's memory: offsets from the base of the game's module, and the
// sizes read there. The one place these facts are written; the bench reads the same bytes.

#include <cstddef>
#include <cstdint>

namespace bridge {

// The player's car index byte, read once per message-loop iteration.
inline constexpr std::uintptr_t kPlayerIndexOffset = 0x806926;
inline constexpr std::size_t kPlayerIndexSize = 1;

// The sampler's three groups of floats.
inline constexpr std::uintptr_t kSampledValueOffset = 0x9A13E0;   // raw, 1 float
inline constexpr std::size_t kSampledValueSize = 4;
inline constexpr std::uintptr_t kSampledVectorOffset = 0x8087B8;  // P0..P2, 3 floats
inline constexpr std::size_t kSampledVectorSize = 12;
inline constexpr std::uintptr_t kSampledMatrixOffset = 0x808804;  // m0..m8, 9 floats, row by row
inline constexpr std::size_t kSampledMatrixSize = 36;

// The vector and the matrix are read as one span, from the vector's first byte to the matrix's
// last; the bytes between them are read and ignored.
inline constexpr std::uintptr_t kSampledSpanOffset = kSampledVectorOffset;
inline constexpr std::size_t kSampledSpanSize = kSampledMatrixOffset + kSampledMatrixSize - kSampledVectorOffset;
inline constexpr std::size_t kSpanVectorAt = kSampledVectorOffset - kSampledSpanOffset;
inline constexpr std::size_t kSpanMatrixAt = kSampledMatrixOffset - kSampledSpanOffset;

// Memory is readable or not a whole page at a time, and a module's base is page-aligned (it is
// even aligned to the 64 KiB allocation granularity), so a span inside one page of the module
// fails to read exactly when one of its groups would: reading the span loses nothing the two
// reads kept. An offset change that moves the span across a page boundary must split it again.
inline constexpr std::uintptr_t kGamePageSize = 4096;
static_assert(kSampledVectorOffset < kSampledMatrixOffset, "the span starts at the vector");
static_assert(kSampledVectorOffset + kSampledVectorSize <= kSampledMatrixOffset, "the groups do not overlap");
static_assert(kSampledSpanOffset / kGamePageSize == (kSampledSpanOffset + kSampledSpanSize - 1) / kGamePageSize,
              "the vector and the matrix must lie in one page of the game's memory to be read as one span");
static_assert(kSampledSpanSize == 112);

}  // namespace bridge
