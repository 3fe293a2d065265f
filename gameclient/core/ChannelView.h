#pragma once
// The channel's shared view as both processes see it, the object names, and the client's
// preparation of a freshly mapped view. No system calls: the shell maps, this fills in.

#include <cstddef>
#include <cstdint>

#include "gameclient/core/ChannelRing.h"

namespace gameclient {

inline constexpr std::uint32_t kViewSize = 0x12000;
inline constexpr std::uint32_t kChannelVersion = 3;

// Header: version (u32), clientAttached (u8), simActive (u8).
inline constexpr std::size_t kVersionOffset = 0x0000;
inline constexpr std::size_t kClientAttachedOffset = 0x0004;
inline constexpr std::size_t kSimActiveOffset = 0x0005;
inline constexpr std::size_t kChannelHeaderSize = 6;

// Each ring block: write index, read index, overrun flag, storage to the end of the block.
inline constexpr std::size_t kRingWriteIndex = 0;
inline constexpr std::size_t kRingReadIndex = 4;
inline constexpr std::size_t kRingOverrunFlag = 8;
inline constexpr std::size_t kRingStorage = 9;

inline constexpr std::size_t kOutgoingBlock = 0x1000;
inline constexpr std::size_t kOutgoingBlockEnd = 0x2000;
inline constexpr std::size_t kIncomingBlock = 0x2000;
inline constexpr std::size_t kIncomingBlockEnd = kViewSize;
inline constexpr std::int32_t kOutgoingCapacity = static_cast<std::int32_t>(kOutgoingBlockEnd - kOutgoingBlock - kRingStorage);
inline constexpr std::int32_t kIncomingCapacity = static_cast<std::int32_t>(kIncomingBlockEnd - kIncomingBlock - kRingStorage);

static_assert(kClientAttachedOffset == kVersionOffset + 4 && kSimActiveOffset == kClientAttachedOffset + 1);
static_assert(kChannelHeaderSize == kSimActiveOffset + 1 && kChannelHeaderSize <= kOutgoingBlock);
static_assert(kRingReadIndex == kRingWriteIndex + 4 && kRingOverrunFlag == kRingReadIndex + 4 && kRingStorage == kRingOverrunFlag + 1);
static_assert(kOutgoingBlock == 0x1000 && kOutgoingBlock + kRingStorage == 0x1009 && kOutgoingCapacity == 4087);
static_assert(kIncomingBlock == 0x2000 && kIncomingBlock + kRingStorage == 0x2009 && kIncomingCapacity == 65527);
static_assert(kOutgoingBlockEnd == kIncomingBlock);
// The index words are 4-byte aligned given a view aligned to at least 4 (views are page aligned).
static_assert((kOutgoingBlock + kRingWriteIndex) % 4 == 0 && (kOutgoingBlock + kRingReadIndex) % 4 == 0);
static_assert((kIncomingBlock + kRingWriteIndex) % 4 == 0 && (kIncomingBlock + kRingReadIndex) % 4 == 0);

// Composed object names; each fits its field with its terminating NUL.
inline constexpr std::size_t kNameField = 128;
struct ChannelNames {
    char begun[kNameField] = {};
    char ring[4][kNameField] = {};
    char data[kNameField] = {};
};

// "@Tollmar@<sim>@" (+ "<variant>@" when the variant is non-empty) + suffix. False, with the
// names left empty, when the sim name is null or any name would not fit its field.
[[nodiscard]] bool composeChannelNames(const char* simName, const char* variant, ChannelNames& names) noexcept;

// Zeroes the header, then writes the version and marks the client attached.
void initialiseChannelHeader(unsigned char* view) noexcept;
void setClientAttached(unsigned char* view, std::uint8_t attached) noexcept;
[[nodiscard]] std::uint8_t simActive(const unsigned char* view) noexcept;

// Attaches a descriptor to one ring block of the view and sets its indices to 0 (write first).
void attachOutgoingRing(ChannelRing& ring, unsigned char* view, void* dataEvent, void* overrunEvent, PulseFunction pulse) noexcept;
void attachIncomingRing(ChannelRing& ring, unsigned char* view, void* dataEvent, void* overrunEvent, PulseFunction pulse) noexcept;

}  // namespace gameclient
