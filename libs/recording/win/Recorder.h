#pragma once
// HVInspect --record: every change of a block, with the time it was seen, into a recording file.

#include <cstddef>
#include <string>
#include <string_view>

namespace recording {

struct RecordRequest {
    std::string_view program;  // for the messages, as in "HVInspect: ..."
    std::string_view blockName;
    std::size_t blockSize = 0;
    const unsigned char* view = nullptr;  // the whole block, mapped for reading
    std::string path;  // UTF-8
    double durationSeconds = 0;  // 0: until Ctrl+C, Ctrl+Break or the console closes
};

// Polls the block about every millisecond and writes a record for each change until the time is
// up or the user ends it; then completes the file. Prints one line at the start and one at the
// end. Returns the exit code: 0, or 3 when the file cannot be created or written.
[[nodiscard]] int recordBlock(const RecordRequest& request);

}  // namespace recording
