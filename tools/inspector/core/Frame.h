#pragma once
// One frame of HVInspect's output: the block rendered as text or JSON, with the update rate in
// live mode, wrapped for the kind of output it goes to.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tools/inspector/core/Options.h"
#include "tools/inspector/core/UpdateRate.h"

namespace inspector {

enum class LiveOutput {
    RedrawInPlace,     // a console that takes escape sequences: cursor home, overwrite, clear the rest
    RedrawByConsole,   // a console without them: plain frames, placed row by row by its own functions
    AppendFrames,      // a pipe or file: frames one after another, a blank line between
};

// The terminal's visible window, in character cells.
struct WindowSize {
    int rows = 0;
    int columns = 0;
    bool operator==(const WindowSize&) const = default;
};

struct LiveFrame {
    RateStatus rate;
    double elapsedSeconds = 0;
    bool first = true;
    LiveOutput output = LiveOutput::AppendFrames;
    std::optional<WindowSize> window{};  // known for a terminal: a redrawn frame is cut to it
    bool resized = false;                // the window changed since the last frame
};

// bytes: a snapshot of the whole block of options.block. live: null in --once mode.
[[nodiscard]] std::string renderFrame(const Options& options, std::span<const unsigned char> bytes, const LiveFrame* live);

// The lines of text as a window of that size shows them without wrapping or scrolling: each cut
// to one column less than the width (a character in the last column makes some terminals wrap or
// erase it), and when there are more lines than rows, the first rows but one and a last row that
// says how many are left out. The status line comes first, so it always stays.
[[nodiscard]] std::string fitToWindow(std::string_view text, WindowSize window);

// The status line of a live text frame.
[[nodiscard]] std::string rateLine(std::uint32_t updateCount, const LiveFrame& live);

}  // namespace inspector
