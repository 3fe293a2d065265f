#pragma once

#include <memory>
#include <string>

#include "bridge/core/BridgeBlock.h"
#include "bridge/core/Console.h"
#include "bridge/core/SessionPorts.h"
#include "platform/win/BlockWriterClaim.h"
#include "platform/win/NamedSection.h"

namespace bridge {

class MirrorKeeper;
struct MirrorKeeperStop {
    void operator()(MirrorKeeper* keeper) const noexcept;  // one last copy and check, then the thread ends
};

// "Local\HVKestro", created or opened, and its writable view; held until the process ends.
struct SharedBlock {
    win::BlockWriterClaim claim;
    win::NamedSection section;
    std::unique_ptr<MirrorKeeper, MirrorKeeperStop> mirror;  // with HV_SHM_DIR only; stopped first

    [[nodiscard]] explicit operator bool() const noexcept { return static_cast<bool>(section); }
    [[nodiscard]] BridgeBlock& block() const noexcept { return *section.as<BridgeBlock>(); }
    // What the bridge's threads tell after they wrote the block: the mirror's copy, or nothing.
    [[nodiscard]] MirrorPort& mirrorPort() const noexcept;
};

// Creates (or opens, when it exists) the named block in the paging file and maps it for
// writing. Another program that writes the block already is said in one line, and the bridge
// writes on. With HV_SHM_DIR set, the file HV_SHM_DIR\HVKestro is kept equal to the block for
// native readers: each thread that writes the block copies it there where it publishes (the
// mirror port), and a thread that wakes four times a second mends the file when a Linux process
// shortens, replaces or deletes it; each incident and a file that cannot be used is one line.
SharedBlock createSharedBlock(Console& console);

// "*** Cannot create|map the shared memory Local\HVKestro, error <code>, exiting... ***"
[[nodiscard]] std::string sharedBlockFailureLine(const SharedBlock& shared);

}  // namespace bridge
