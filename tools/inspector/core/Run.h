#pragma once
// HVInspect's modes over a mapped block, the same for the Windows program and the native one;
// each program brings the screen it writes to.

#include <functional>
#include <span>
#include <string>

#include "tools/inspector/core/Frame.h"
#include "tools/inspector/core/Options.h"

namespace inspector {

// What standard output turned out to be, as the program found by trying it.
enum class Terminal {
    None,        // a pipe or a file
    Escapes,     // a terminal that acts on escape sequences
    ConsoleApi,  // a console that shows ESC as a character but is driven by its own functions
};

// How live frames go out: redrawn only in a terminal, and only for the compact text view, which
// fits one; --full, --plain and JSON frames follow one another.
[[nodiscard]] LiveOutput liveOutputFor(const Options& options, Terminal terminal) noexcept;

class Screen {
public:
    virtual ~Screen() = default;
    [[nodiscard]] virtual Terminal terminal() const = 0;
    // Writes one rendered frame. A console driven by its functions gets the plain text of a
    // frame and places it itself.
    virtual void show(const std::string& frame, const LiveFrame* live) = 0;
};

// view: the block mapped for reading, of the block's full size, written by another process.
// Returns the exit code.
int runInspector(const Options& options, std::span<const unsigned char> view, Screen& screen);

// The same over a reader that copies the whole block into out, for a block that may be out of
// reach for a while (a file another process shortens or deletes): false when it cannot be read
// now. A live view then shows nothing new and tries again at its next frame; a single view
// returns the block-mapping exit code.
using ReadBlock = std::function<bool(std::span<unsigned char> out)>;
int runInspector(const Options& options, const ReadBlock& read, Screen& screen);

}  // namespace inspector
