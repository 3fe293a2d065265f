#pragma once
// HVInspect's exit codes, the table every tool of this project keeps to.

namespace inspector {

enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 2,
    kExitFile = 3,            // a file cannot be opened or read
    kExitMissingBlock = 4,    // the block does not exist
    kExitUnmappableBlock = 5, // the block exists but cannot be mapped at its size
    kExitSystemCall = 8,      // another system call failed
};

}  // namespace inspector
