// HVInspect.exe: shows a block the bridges publish, decoded field by field, without writing it.
// Usage: HVInspect [kestro|movenna] [--once | --live [--rate HZ] [--duration S] [--plain]
//                  | --record FILE [--duration S] [--overwrite]] [--full] [--json]

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/win/ReadOnlyBlockView.h"
#include "libs/cli/CommandLine.h"
#include "libs/support/win/SystemText.h"
#include "tools/inspector/core/Options.h"
#include "tools/inspector/core/Run.h"
#include "tools/inspector/win/ConsoleScreen.h"
#include "libs/recording/win/Recorder.h"

namespace {

constexpr inspector::Program kProgram{"HVInspect", false, " by name"};

}  // namespace

int main(int argc, char** argv) {
    const inspector::CommandLine commandLine = inspector::parseCommandLine(kProgram, argc, argv);
    if (!commandLine.options) return inspector::finishEarly(commandLine);
    const inspector::Options& options = *commandLine.options;
    const blocks::BlockInfo& info = blocks::blockInfo(options.block);

    if (!options.recordPath.empty() && !options.overwrite && recording::pathExists(options.recordPath)) {
        inspector::writeFlushed(stderr, tools::existingFileMessage(kProgram.name, options.recordPath));
        return tools::code(tools::Exit::FileAccess);
    }

    const std::wstring name(info.name.begin(), info.name.end());  // the names are ASCII
    win::ReadOnlyBlockView block = win::ReadOnlyBlockView::open(name.c_str(), info.size);
    if (block.missing() && inspector::waitsForBlock(options)) {
        // Tools start in any order: wait for the writer; Ctrl+C ends the wait as any other.
        inspector::writeFlushed(stderr, blocks::waitingForBlockMessage(kProgram.name, info, ""));
        while (block.missing()) {
            ::Sleep(50);
            block = win::ReadOnlyBlockView::open(name.c_str(), info.size);
        }
    }
    if (block.missing()) {
        inspector::writeFlushed(stderr, blocks::missingBlockMessage(kProgram.name, info, ""));
        return tools::code(tools::Exit::NoBlock);
    }
    if (!block) {
        inspector::writeFlushed(stderr, blocks::unmappableBlockMessage(kProgram.name, info, tools::win::systemText(block.errorCode())));
        return tools::code(tools::Exit::BlockMapping);
    }
    if (!options.recordPath.empty())
        return recording::recordBlock({kProgram.name, info.name, info.size, options.recordPath, options.durationSeconds, options.overwrite},
                                      block.bytes());

    inspector::ConsoleScreen screen;
    return inspector::runInspector(options, {block.bytes(), info.size}, screen);
}
