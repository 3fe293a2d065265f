#pragma once

#include <cstdint>
#include <optional>

#include "bridge/core/BridgeBlock.h"
#include "platform/win/UniqueHandle.h"

namespace bridge {

// "Local\HVKestro", created or opened, and its writable view. The view is declared after the
// mapping so that it is unmapped before the mapping handle is closed.
struct SharedBlock {
    win::UniqueHandle mapping;
    win::UniqueView view;

    [[nodiscard]] BridgeBlock& block() const noexcept { return *static_cast<BridgeBlock*>(view.get()); }
};

struct SharedBlockError {
    const char* step;        // what failed
    std::uint32_t errorCode; // GetLastError() of that step
};

// Creates (or opens, when it exists) the named block and maps it for writing.
SharedBlock createSharedBlock(SharedBlockError& error);

}  // namespace bridge
