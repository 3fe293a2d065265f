#pragma once
// HVInspect --record: the shared recording loop over a block mapped by its name.

#include <string>

#include "libs/recording/core/RecordLoop.h"

namespace recording {

// Whether a file is at path (UTF-8): a recording refuses it unless --overwrite. A folder is not
// one: writing it fails with its own message.
[[nodiscard]] bool pathExists(const std::string& path);

// Records view (the whole block, mapped for reading) until the time is up or the user ends it
// with Ctrl+C, Ctrl+Break or by closing the console. Returns the exit code: 0, or 3 when the file
// exists (without request.overwrite) or cannot be created or written.
[[nodiscard]] int recordBlock(const RecordRequest& request, const unsigned char* view);

}  // namespace recording
