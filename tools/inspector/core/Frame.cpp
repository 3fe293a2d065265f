/*
 * Turns one block snapshot into the exact string to print, once or as a frame of a live view.
 * renderFrame picks JSON or text and lets the view of the chosen block decode and format the
 * bytes. A live text frame then gets the rate line in front, is cut to the window, and is wrapped
 * for its output, in that order: fitToWindow counts what it is given as visible columns, so escape
 * sequences may be added only after it.
 */
#include "tools/inspector/core/Frame.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string_view>
#include <vector>

#include "bridge/core/BridgeBlock.h"
#include "tools/inspector/core/KestroView.h"
#include "tools/inspector/core/MovennaView.h"

namespace inspector {

namespace {

// The bytes are copied into a real BridgeBlock because a byte span promises neither its alignment
// nor its type. Movenna is decoded by offset straight from the span; first needs at least
// kMovennaBlockSize bytes.
std::string blockText(blocks::BlockKind kind, std::span<const unsigned char> bytes, bool full) {
    if (kind == blocks::BlockKind::Kestro) {
        bridge::BridgeBlock block;
        std::memcpy(&block, bytes.data(), sizeof block);
        const KestroFields fields = decodeKestro(block);
        return full ? kestroText(fields) : kestroCompactText(fields);
    }
    const MovennaFields fields = decodeMovenna(bytes.first<kMovennaBlockSize>());
    return full ? movennaText(fields) : movennaCompactText(fields);
}

Json blockJson(blocks::BlockKind kind, std::span<const unsigned char> bytes) {
    if (kind == blocks::BlockKind::Kestro) {
        bridge::BridgeBlock block;
        std::memcpy(&block, bytes.data(), sizeof block);
        return kestroJson(decodeKestro(block));
    }
    return movennaJson(decodeMovenna(bytes.first<kMovennaBlockSize>()));
}

// Starting carries no perSecond at all, so a reader has to look at state first. Stalled reports 0
// together with the time since the last change.
Json rateJson(const RateStatus& rate) {
    switch (rate.state) {
        case RateStatus::State::Starting: return {{"state", "starting"}};
        case RateStatus::State::Updating: return {{"state", "updating"}, {"perSecond", jsonNumber(rate.perSecond)}};
        case RateStatus::State::Stalled:
            return {{"state", "stalled"}, {"perSecond", 0}, {"secondsSinceChange", jsonNumber(rate.secondsSinceChange)}};
    }
    return nullptr;
}

// Each line overwrites the one drawn before and clears what is left of it; so does the screen's
// rest. The last line has no newline: on a terminal's bottom row one would scroll the frame.
std::string redrawn(std::string_view text, bool first) {
    // The whole screen is erased only when asked for; otherwise the cursor just goes home, so the
    // old frame is overwritten without a blank screen in between.
    std::string out = first ? "\x1b[2J\x1b[H" : "\x1b[H";
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        // Putting the newline before each line but the first is what leaves the last one without:
        // "a\nb\n" gives a, clear, newline, b, clear.
        if (start > 0) out += '\n';
        out.append(text.substr(start, end - start));
        out += "\x1b[K";
        start = end + 1;
    }
    out += "\x1b[J";
    return out;
}

}  // namespace

std::string fitToWindow(std::string_view text, WindowSize window) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        // min turns npos into the text's size, so a last line without a newline is kept and the
        // next start ends the loop.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // The subtraction is done in int and raised to 1 before the cast; a window of 0 columns would
    // otherwise become a huge unsigned width.
    const std::size_t width = static_cast<std::size_t>(std::max(window.columns - 1, 1));
    const std::size_t rows = static_cast<std::size_t>(std::max(window.rows, 1));
    std::string note;
    if (lines.size() > rows) {
        // With 30 lines and 24 rows, 23 lines are kept and the note says 7 more. A window of one
        // row keeps its one line and has no room for a note.
        const std::size_t kept = rows > 1 ? rows - 1 : 1;
        if (rows > 1) note = fmt::format("({} more rows; the window is {} rows high)", lines.size() - kept, rows);
        lines.resize(kept);
    }
    if (!note.empty()) lines.push_back(note);
    std::string out;
    for (const std::string_view line : lines) {
        out.append(line.substr(0, width));
        out += '\n';
    }
    return out;
}

std::string rateLine(std::uint32_t updateCount, const LiveFrame& live) {
    const std::string prefix = fmt::format("[live {:.1f} s] updateCount {}: ", live.elapsedSeconds, updateCount);
    switch (live.rate.state) {
        case RateStatus::State::Starting: return prefix + "measuring";
        case RateStatus::State::Updating: return prefix + fmt::format("{:.1f} updates/s", live.rate.perSecond);
        case RateStatus::State::Stalled: return prefix + fmt::format("stalled, no change for {:.1f} s", live.rate.secondsSinceChange);
    }
    return prefix;
}

std::string renderFrame(const Options& options, std::span<const unsigned char> bytes, const LiveFrame* live) {
    assert(bytes.size() == blocks::blockInfo(options.block).size);
    // JSON ignores the window and the kind of output: each frame is one object on one line, and
    // live mode only adds time and rate to it.
    if (options.json) {
        Json json = blockJson(options.block, bytes);
        if (live) {
            json["time"] = jsonNumber(live->elapsedSeconds);
            json["rate"] = rateJson(live->rate);
        }
        // ASCII only: the line reads the same in any console code page.
        return json.dump(-1, ' ', true, Json::error_handler_t::replace) + "\n";
    }
    std::string text = blockText(options.block, bytes, options.full);
    if (!live) return text;
    text = rateLine(blocks::updateCountOf(options.block, bytes), *live) + "\n" + text;
    const bool redraw = live->output == LiveOutput::RedrawInPlace || live->output == LiveOutput::RedrawByConsole;
    if (redraw && live->window) text = fitToWindow(text, *live->window);
    switch (live->output) {
        // A changed window may have scrolled or reflowed the last frame: all of it is cleared.
        case LiveOutput::RedrawInPlace: return redrawn(text, live->first || live->resized);
        case LiveOutput::RedrawByConsole: return text;
        case LiveOutput::AppendFrames: break;
    }
    // The blank line goes before each later frame, so the output does not end with one.
    return live->first ? text : "\n" + text;
}

}  // namespace inspector
