/*
 * Describes the two shared blocks as one constant entry each and builds the text shown when a
 * block is missing or cannot be mapped. Callers pick an entry with blockInfo and pass it to a
 * message builder, while updateCountOf looks its entry up from the kind. The missing and waiting
 * messages share their opening and their closing hint about the writer; the unmappable one is put
 * together on its own.
 */
#include "libs/blocks/Blocks.h"

#include <cassert>

#include "bridge/core/BridgeBlock.h"
#include "bridge/core/Packed.h"
#include "plugin/publisher/TelemetryBlock.h"

namespace blocks {

namespace {
constexpr BlockInfo kKestro{BlockKind::Kestro, "kestro", bridge::kBridgeBlockName, bridge::kBridgeMirrorFileName, bridge::kBridgeBlockSize,
                            offsetof(bridge::BridgeBlock, updateCount)};
// Offset 0: this block's count is read from its very first bytes.
constexpr BlockInfo kMovenna{BlockKind::Movenna, "movenna", plugin::kTelemetryBlockName, plugin::kTelemetryMirrorFileName, plugin::kTelemetryBlockSize, 0};
}  // namespace

// Anything but Kestro yields the Movenna entry, so a new kind needs its own case here.
const BlockInfo& blockInfo(BlockKind kind) noexcept { return kind == BlockKind::Kestro ? kKestro : kMovenna; }

std::uint32_t updateCountOf(BlockKind kind, std::span<const unsigned char> bytes) noexcept {
    const BlockInfo& info = blockInfo(kind);
    // Checked only in builds with assertions; elsewhere the caller alone guarantees the full size.
    assert(bytes.size() == info.size);
    return bridge::loadAt<std::uint32_t>(bytes.data(), info.updateCountOffset);
}

namespace {

// Who makes the block; its file exists only where the writer was started with HV_SHM_DIR naming
// the folder.
std::string_view writerOf(const BlockInfo& info, bool file) {
    const bool kestro = info.kind == BlockKind::Kestro;
    return !file ? (kestro ? "KestroBridge creates it when it starts" : "HVIntegration creates it when the simulator spawns a vehicle")
                 : (kestro ? "KestroBridge writes this file when started with HV_SHM_DIR naming its folder"
                           : "HVIntegration writes this file when the simulator runs with HV_SHM_DIR naming its folder");
}

// Leaves the end open, without a newline, so callers can add their hint: program "x" and an empty
// fileError give x: block "name" does not exist.
std::string blockMessage(std::string_view program, const BlockInfo& info, std::string_view fileError, std::string_view state) {
    std::string message{program};
    message.append(": block \"").append(info.name).append("\" ").append(state);
    if (!fileError.empty()) message.append(": ").append(fileError);
    return message;
}

}  // namespace

std::string missingBlockMessage(std::string_view program, const BlockInfo& info, std::string_view fileError) {
    std::string message = blockMessage(program, info, fileError, "does not exist");
    // An empty fileError means a named section, so it also selects which writer hint is given.
    message.append(" (").append(writerOf(info, !fileError.empty())).append(")\n");
    return message;
}

std::string waitingForBlockMessage(std::string_view program, const BlockInfo& info, std::string_view fileError) {
    std::string message = blockMessage(program, info, fileError, "does not exist yet");
    message.append("; waiting for it (").append(writerOf(info, !fileError.empty())).append(")\n");
    return message;
}

std::string unmappableBlockMessage(std::string_view program, const BlockInfo& info, std::string_view why) {
    std::string message{program};
    message.append(": block \"")
        .append(info.name)
        .append("\" cannot be read as ")
        .append(std::to_string(info.size))
        .append(" bytes: ")
        .append(why)
        .append("\n");
    return message;
}

}  // namespace blocks
