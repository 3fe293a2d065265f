// HVInspect.exe: shows a block the bridges publish, decoded field by field, without writing it.
// Usage: HVInspect [kestro|movenna] [--once | --live [--rate HZ] [--duration S] | --record FILE [--duration S]] [--json]

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/inspector/core/Frame.h"
#include "tools/inspector/core/Options.h"
#include "tools/inspector/win/ReadOnlyBlock.h"
#include "tools/inspector/core/UpdateRate.h"
#include "tools/recording/win/Recorder.h"

namespace {

void write(FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// A console gets frames redrawn in place: by escape sequences where the console takes them,
// else by the console functions (as in consoles that show ESC as a character); a pipe or file
// gets them one after another.
inspector::LiveOutput liveOutputKind() {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == nullptr || out == INVALID_HANDLE_VALUE || !::GetConsoleMode(out, &mode))
        return inspector::LiveOutput::AppendFrames;
    if (::SetConsoleMode(out, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) &&
        ::GetConsoleMode(out, &mode) && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0)
        return inspector::LiveOutput::RedrawInPlace;
    return inspector::LiveOutput::RedrawByConsole;
}

// Blanks the visible window and puts the cursor at its top left, for the next frame.
void clearConsoleWindow() {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(out, &info)) return;
    const SHORT width = info.dwSize.X;
    DWORD written = 0;
    for (SHORT row = info.srWindow.Top; row <= info.srWindow.Bottom; ++row)
        ::FillConsoleOutputCharacterW(out, L' ', static_cast<DWORD>(width), COORD{0, row}, &written);
    ::SetConsoleCursorPosition(out, COORD{0, info.srWindow.Top});
}

int runLive(const inspector::Options& options, const unsigned char* view, std::vector<unsigned char>& snapshot) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const std::chrono::duration<double> period{1.0 / options.rateHz};
    const std::chrono::duration<double> duration{options.durationSeconds};
    inspector::UpdateRate rate;
    inspector::LiveFrame frame;
    frame.output = options.json ? inspector::LiveOutput::AppendFrames : liveOutputKind();
    for (long long index = 0;; ++index) {
        std::memcpy(snapshot.data(), view, snapshot.size());
        frame.elapsedSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        frame.rate = rate.observe(inspector::updateCountOf(options.block, snapshot), frame.elapsedSeconds);
        const std::string text = inspector::renderFrame(options, snapshot, &frame);
        if (frame.output == inspector::LiveOutput::RedrawByConsole) clearConsoleWindow();
        write(stdout, text);
        frame.first = false;

        const auto next = start + std::chrono::duration_cast<Clock::duration>(period * static_cast<double>(index + 1));
        if (options.durationSeconds > 0 && next - start >= duration) return 0;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        if (wait > 0) ::Sleep(static_cast<DWORD>(wait));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const inspector::CommandLine commandLine = inspector::parseCommandLine(argc, argv);
    if (!commandLine.options) {
        write(stdout, commandLine.out);
        write(stderr, commandLine.err);
        return commandLine.exitCode;
    }
    const inspector::Options& options = *commandLine.options;
    const inspector::BlockInfo& info = inspector::blockInfo(options.block);

    const inspector::OpenedBlock opened = inspector::openReadOnly(info);
    switch (opened.outcome) {
        case inspector::OpenedBlock::Outcome::Open: break;
        case inspector::OpenedBlock::Outcome::Missing: write(stderr, inspector::missingBlockMessage(info)); return 2;
        case inspector::OpenedBlock::Outcome::Unreadable:
            write(stderr, inspector::unreadableBlockMessage(info, opened.systemError));
            return 3;
    }

    if (!options.recordPath.empty())
        return recording::recordBlock({"HVInspect", info.name, info.size, opened.block.bytes(), options.recordPath, options.durationSeconds});

    // Decoding works on a private copy, so one frame never mixes bytes read at different times.
    std::vector<unsigned char> snapshot(info.size);
    if (options.live) return runLive(options, opened.block.bytes(), snapshot);
    std::memcpy(snapshot.data(), opened.block.bytes(), snapshot.size());
    write(stdout, inspector::renderFrame(options, snapshot, nullptr));
    return 0;
}
