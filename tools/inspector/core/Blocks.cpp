/*
 * Keeps one constant descriptor per block the inspector can show and answers questions about a
 * block through it. blockInfo turns a kind into its descriptor; the counter read and both error
 * messages then take offset, name and size from there.
 */
#include "tools/inspector/core/Blocks.h"

#include <cassert>

#include "bridge/core/BridgeBlock.h"
#include "tools/inspector/core/MovennaView.h"
#include "bridge/core/Packed.h"

namespace inspector {

namespace {
constexpr BlockInfo kKestro{BlockKind::Kestro, "kestro", bridge::kBridgeBlockName, bridge::kBridgeBlockSize,
                            offsetof(bridge::BridgeBlock, updateCount)};
// The literal 0 is the offset of the updateCount row in MovennaView.cpp's field table, so the two
// have to change together; kKestro takes its offset from the struct.
constexpr BlockInfo kMovenna{BlockKind::Movenna, "movenna", kMovennaBlockName, kMovennaBlockSize, 0};
}  // namespace

const BlockInfo& blockInfo(BlockKind kind) noexcept { return kind == BlockKind::Kestro ? kKestro : kMovenna; }

// The size check is an assert and is gone under NDEBUG, so the caller has to pass the whole block.
std::uint32_t updateCountOf(BlockKind kind, std::span<const unsigned char> bytes) noexcept {
    const BlockInfo& info = blockInfo(kind);
    assert(bytes.size() == info.size);
    return bridge::loadAt<std::uint32_t>(bytes.data(), info.updateCountOffset);
}

std::string missingBlockMessage(const BlockInfo& info) {
    const std::string_view writer = info.kind == BlockKind::Kestro
                                        ? "KestroBridge creates it when it starts"
                                        : "HVIntegration creates it when the simulator spawns a vehicle";
    std::string message = "HVInspect: block \"";
    message.append(info.name).append("\" does not exist (").append(writer).append(")\n");
    return message;
}

std::string unreadableBlockMessage(const BlockInfo& info, unsigned long systemError) {
    std::string message = "HVInspect: block \"";
    message.append(info.name)
        .append("\" cannot be read as ")
        .append(std::to_string(info.size))
        .append(" bytes (system error ")
        .append(std::to_string(systemError))
        .append(")\n");
    return message;
}

}  // namespace inspector
