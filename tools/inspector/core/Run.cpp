/*
 * Shows a block once, or again and again at a fixed rate, through whatever Screen the program
 * supplies. Both entry points end in the reader-based loop, which copies the block, measures its
 * update rate, renders a frame and sleeps until the next is due.
 */
#include "tools/inspector/core/Run.h"

#include <cassert>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "libs/cli/CommandLine.h"
#include "tools/inspector/core/UpdateRate.h"

namespace inspector {

LiveOutput liveOutputFor(const Options& options, Terminal terminal) noexcept {
    if (options.json || options.plain || options.full) return LiveOutput::AppendFrames;
    switch (terminal) {
        case Terminal::None: return LiveOutput::AppendFrames;
        case Terminal::Escapes: return LiveOutput::RedrawInPlace;
        case Terminal::ConsoleApi: return LiveOutput::RedrawByConsole;
    }
    return LiveOutput::AppendFrames;
}

int runInspector(const Options& options, std::span<const unsigned char> view, Screen& screen) {
    // The copy below takes its length from the snapshot, not from the view, so a shorter view
    // would be read past its end.
    assert(view.size() == blocks::blockInfo(options.block).size);
    return runInspector(options, [view](std::span<unsigned char> out) {
        std::memcpy(out.data(), view.data(), out.size());
        return true;
    }, screen);
}

int runInspector(const Options& options, const ReadBlock& read, Screen& screen) {
    // Decoding works on a private copy, so one frame never mixes bytes read at different times.
    std::vector<unsigned char> snapshot(blocks::blockInfo(options.block).size);
    if (!options.live) {
        if (!read(snapshot)) return tools::code(tools::Exit::BlockMapping);
        screen.show(renderFrame(options, snapshot, nullptr), nullptr);
        return tools::code(tools::Exit::Ok);
    }

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const std::chrono::duration<double> period{1.0 / options.rateHz};
    const std::chrono::duration<double> duration{options.durationSeconds};
    UpdateRate rate;
    LiveFrame frame;
    frame.output = liveOutputFor(options, screen.terminal());
    for (long long index = 0;; ++index) {
        if (read(snapshot)) {
            frame.elapsedSeconds = std::chrono::duration<double>(Clock::now() - start).count();
            frame.rate = rate.observe(blocks::updateCountOf(options.block, snapshot), frame.elapsedSeconds);
            const std::optional<WindowSize> window = screen.windowSize();
            // The first frame has no earlier size to compare with, so it never counts as resized.
            frame.resized = !frame.first && window != frame.window;
            frame.window = window;
            screen.show(renderFrame(options, snapshot, &frame), &frame);
            frame.first = false;
        }

        // Counted from the start rather than from the last frame, so rendering time does not add
        // up as drift.
        const auto next = start + std::chrono::duration_cast<Clock::duration>(period * static_cast<double>(index + 1));
        // Ends without sleeping through the last period: at 10 Hz for 1 s, the tenth pass (index
        // 9) gets next = 1.0 s and returns.
        if (options.durationSeconds > 0 && next - start >= duration) return tools::code(tools::Exit::Ok);
        std::this_thread::sleep_until(next);
    }
}

}  // namespace inspector
