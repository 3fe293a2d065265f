#pragma once
// Reading the plug-in's shared block back: the host's own knowledge of where the fields lie,
// for dumps and for the checks of 'expect' steps.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "standins/host/scenario/Scenario.h"

namespace host {

inline constexpr std::uint32_t kBlockSize = 1012;
inline constexpr std::uint32_t kBlockWords = kBlockSize / 4;
inline constexpr std::uint32_t kFirstWheelSlot = 452;
inline constexpr std::uint32_t kWheelSlotSize = 140;

using BlockWords = std::array<std::uint32_t, kBlockWords>;

// Copies the block out of a view that the plug-in may be writing at the same moment.
[[nodiscard]] BlockWords readBlock(const volatile unsigned char* view) noexcept;

// True for the offsets that hold floats the plug-in computes.
[[nodiscard]] bool isFloatField(std::uint32_t offset) noexcept;

// Non-zero words, one line each: "@64 = 0xc3340000 (-180)".
[[nodiscard]] std::vector<std::string> describeBlock(const BlockWords& block);

// Failed checks of an 'expect' step, one message each; empty when all hold. block is null when
// no section is open.
[[nodiscard]] std::vector<std::string> checkExpectations(const Step& step, const BlockWords* block);

}  // namespace host
