#pragma once
// The end-to-end tests' read-only view of the bridge's block "Local\HVKestro": the whole block
// copied out, or single words read from it, while the bridge writes on.

#include <cstddef>
#include <cstdint>

#include "bridge/core/BridgeBlock.h"
#include "platform/win/ReadOnlyBlockView.h"

namespace testsupport {

class BlockReader {
public:
    // False while the bridge has not made the block.
    bool open() {
        view_ = win::ReadOnlyBlockView::open(bridge::kBridgeBlockName, bridge::kBridgeBlockSize);
        return static_cast<bool>(view_);
    }
    [[nodiscard]] bridge::BridgeBlock snapshot() const { return view_.at<bridge::BridgeBlock>(0); }
    [[nodiscard]] std::uint32_t updateCount() const { return wordAt(offsetof(bridge::BridgeBlock, updateCount)); }
    [[nodiscard]] std::uint32_t sampleId() const {
        return wordAt(offsetof(bridge::BridgeBlock, kind0Data) + bridge::kind0::kSampleId);
    }

private:
    [[nodiscard]] std::uint32_t wordAt(std::size_t offset) const { return view_.at<std::uint32_t>(offset); }
    win::ReadOnlyBlockView view_;
};

}  // namespace testsupport
