#include "Blocks.h"

#include <cassert>
#include <cstring>

#include "BridgeBlock.h"
#include "MovennaView.h"

namespace inspector {

namespace {
constexpr BlockSpec kKestro{BlockKind::Kestro, "kestro", bridge::kBridgeBlockName, bridge::kBridgeBlockSize,
                            offsetof(bridge::BridgeBlock, updateCount)};
constexpr BlockSpec kMovenna{BlockKind::Movenna, "movenna", kMovennaBlockName, kMovennaBlockSize, 0};
}  // namespace

const BlockSpec& blockSpec(BlockKind kind) noexcept { return kind == BlockKind::Kestro ? kKestro : kMovenna; }

std::uint32_t updateCountOf(BlockKind kind, std::span<const unsigned char> bytes) noexcept {
    const BlockSpec& spec = blockSpec(kind);
    assert(bytes.size() == spec.size);
    std::uint32_t count = 0;
    std::memcpy(&count, bytes.data() + spec.updateCountOffset, sizeof count);
    return count;
}

}  // namespace inspector

namespace inspector {

std::string missingBlockMessage(const BlockSpec& spec) {
    const std::string_view writer = spec.kind == BlockKind::Kestro
                                        ? "KestroBridge creates it when it starts"
                                        : "HVIntegration creates it when the simulator spawns a vehicle";
    std::string message = "HVInspect: block \"";
    message.append(spec.name).append("\" does not exist (").append(writer).append(")\n");
    return message;
}

std::string unreadableBlockMessage(const BlockSpec& spec, unsigned long systemError) {
    std::string message = "HVInspect: block \"";
    message.append(spec.name)
        .append("\" cannot be read as ")
        .append(std::to_string(spec.size))
        .append(" bytes (system error ")
        .append(std::to_string(systemError))
        .append(")\n");
    return message;
}

}  // namespace inspector
