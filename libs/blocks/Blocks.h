#pragma once
// The two blocks the tools read, by the names and sizes their writers publish.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace blocks {

enum class BlockKind { Kestro, Movenna };

struct BlockInfo {
    BlockKind kind;
    std::string_view key;       // the command-line choice
    std::string_view name;      // the section name
    std::string_view fileName;  // the name of its file in a folder such as /dev/shm
    std::size_t size;
    std::size_t updateCountOffset;
};

[[nodiscard]] const BlockInfo& blockInfo(BlockKind kind) noexcept;

// updateCount of a block snapshot of the kind's full size.
[[nodiscard]] std::uint32_t updateCountOf(BlockKind kind, std::span<const unsigned char> bytes) noexcept;

// What the user sees when the block cannot be shown; each names the block and ends in a newline.
// fileError: empty for a named section, else the path and the system's text for a block's file.
[[nodiscard]] std::string missingBlockMessage(std::string_view program, const BlockInfo& info, std::string_view fileError);
// Said once by a long-running mode started before the block exists, which then waits for it.
[[nodiscard]] std::string waitingForBlockMessage(std::string_view program, const BlockInfo& info, std::string_view fileError);
// why: the system's text, or what is wrong with the block's file.
[[nodiscard]] std::string unmappableBlockMessage(std::string_view program, const BlockInfo& info, std::string_view why);

}  // namespace blocks
