#pragma once

#include <string>

#include "bridge/core/BridgeBlock.h"
#include "bridge/core/Console.h"
#include "platform/win/NamedSection.h"

namespace bridge {

// "Local\HVKestro", created or opened, and its writable view; held until the process ends.
struct SharedBlock {
    win::NamedSection section;

    [[nodiscard]] explicit operator bool() const noexcept { return static_cast<bool>(section); }
    [[nodiscard]] BridgeBlock& block() const noexcept { return *static_cast<BridgeBlock*>(section.view()); }
};

// Creates (or opens, when it exists) the named block and maps it for writing. With HV_SHM_DIR set
// the block lies over a file in that folder; when the file cannot be used, one console line says
// so and the paging file backs the block as usual.
SharedBlock createSharedBlock(Console& console);

// "*** Cannot create|map the shared memory Local\HVKestro, error <code>, exiting... ***"
[[nodiscard]] std::string sharedBlockFailureLine(const SharedBlock& shared);

}  // namespace bridge
