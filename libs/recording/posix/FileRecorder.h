#pragma once
// hvinspect --record: the shared recording loop over a block read from its file (the bridges'
// mirror in HV_SHM_DIR), on native Linux.

#include <span>
#include <string>
#include <functional>

#include "libs/recording/core/RecordLoop.h"

namespace recording {

// Whether anything but a folder is at path, a dangling link included: a recording refuses it
// unless --overwrite. Writing a folder fails with its own message.
[[nodiscard]] bool pathExists(const std::string& path);

// Records what read copies out of the block's file until the time is up or SIGINT or SIGTERM
// ends it; read returns false while the file cannot be read (that poll records nothing).
// Returns the exit code: 0, or 3 when the file exists (without request.overwrite) or cannot be
// created or written.
[[nodiscard]] int recordFile(const RecordRequest& request, const std::function<bool(std::span<std::uint8_t>)>& read);

}  // namespace recording
