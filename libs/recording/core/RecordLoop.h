#pragma once
// The recording loop both recorders run (HVInspect.exe --record over a named block, hvinspect
// --record over a block's file): the same polls, the same records for the same changes, the same
// lines. Each program brings how it reads the block, writes the file, pauses and is stopped.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace recording {

struct RecordRequest {
    std::string_view program;  // for the messages, as in "HVInspect: ..."
    std::string_view blockName;
    std::size_t blockSize = 0;
    std::string path;              // UTF-8
    double durationSeconds = 0;    // 0: until the user ends it
    bool overwrite = false;        // replace an existing file instead of refusing it
};

struct RecordPorts {
    // Copies the whole block into out; false when it cannot be read now (that poll adds nothing).
    std::function<bool(std::span<std::uint8_t> out)> read;
    // Appends bytes to the file; false when that failed, after saying why.
    std::function<bool(std::span<const std::uint8_t> bytes)> write;
    // Whether the user asked to stop (Ctrl+C, a signal, the console closing).
    std::function<bool()> stopRequested;
    // About a millisecond between polls.
    std::function<void()> pause;
};

// Polls the block, writes a record for each change until the time is up or the user ends it,
// then completes the file. Prints one line at the start and one at the end. Returns the exit
// code: 0, 3 when the file cannot be written, or 4 when the block could not be read once (the
// caller removes the file: it holds no recording).
[[nodiscard]] int recordLoop(const RecordRequest& request, const RecordPorts& ports);

}  // namespace recording
