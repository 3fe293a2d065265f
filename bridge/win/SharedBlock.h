#pragma once

#include <memory>
#include <string>

#include "bridge/core/BridgeBlock.h"
#include "bridge/core/Console.h"
#include "platform/win/BlockWriterClaim.h"
#include "platform/win/NamedSection.h"

namespace bridge {

class MirrorKeeper;
struct MirrorKeeperStop {
    void operator()(MirrorKeeper* keeper) const noexcept;  // one last copy, then the thread ends
};

// "Local\HVKestro", created or opened, and its writable view; held until the process ends.
struct SharedBlock {
    win::BlockWriterClaim claim;
    win::NamedSection section;
    std::unique_ptr<MirrorKeeper, MirrorKeeperStop> mirror;  // with HV_SHM_DIR only; stopped first

    [[nodiscard]] explicit operator bool() const noexcept { return static_cast<bool>(section); }
    [[nodiscard]] BridgeBlock& block() const noexcept { return *section.as<BridgeBlock>(); }
};

// Creates (or opens, when it exists) the named block in the paging file and maps it for
// writing. Another program that writes the block already is said in one line, and the bridge
// writes on. With HV_SHM_DIR set, a thread keeps the file HV_SHM_DIR\HVKestro equal to the block
// for native readers (within a millisecond of each change) and mends it when a Linux process
// shortens, replaces or deletes it; each incident and a file that cannot be used is one line.
SharedBlock createSharedBlock(Console& console);

// "*** Cannot create|map the shared memory Local\HVKestro, error <code>, exiting... ***"
[[nodiscard]] std::string sharedBlockFailureLine(const SharedBlock& shared);

}  // namespace bridge
