#pragma once
// The two blocks the inspector can show, by the names and sizes their writers publish.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace inspector {

enum class BlockKind { Kestro, Movenna };

struct BlockInfo {
    BlockKind kind;
    std::string_view key;   // the command-line choice
    std::string_view name;  // the section name
    std::size_t size;
    std::size_t updateCountOffset;
};

[[nodiscard]] const BlockInfo& blockInfo(BlockKind kind) noexcept;

// updateCount of a block snapshot of the kind's full size.
[[nodiscard]] std::uint32_t updateCountOf(BlockKind kind, std::span<const unsigned char> bytes) noexcept;

// What the user sees when the block cannot be shown; each names the block.
[[nodiscard]] std::string missingBlockMessage(const BlockInfo& info);
[[nodiscard]] std::string unreadableBlockMessage(const BlockInfo& info, unsigned long systemError);

}  // namespace inspector
