#pragma once
// One frame of HVInspect's output: the block rendered as text or JSON, with the update rate in
// live mode, wrapped for the kind of output it goes to.

#include <cstddef>
#include <span>
#include <string>

#include "tools/inspector/core/Options.h"
#include "tools/inspector/core/UpdateRate.h"

namespace inspector {

enum class LiveOutput {
    RedrawInPlace,     // a console that takes escape sequences: cursor home, overwrite, clear the rest
    RedrawByConsole,   // a console without them: plain frames, placed row by row by its own functions
    AppendFrames,      // a pipe or file: frames one after another, a blank line between
};

struct LiveFrame {
    RateStatus rate;
    double elapsedSeconds = 0;
    bool first = true;
    LiveOutput output = LiveOutput::AppendFrames;
};

// bytes: a snapshot of the whole block of options.block. live: null in --once mode.
[[nodiscard]] std::string renderFrame(const Options& options, std::span<const unsigned char> bytes, const LiveFrame* live);

// The status line of a live text frame.
[[nodiscard]] std::string rateLine(std::uint32_t updateCount, const LiveFrame& live);

}  // namespace inspector
