// HVInspect.exe: shows a block the bridges publish, decoded field by field, without writing it.
// Usage: HVInspect [kestro|movenna] [--once | --live [--rate HZ] [--duration S] [--plain] | --record FILE [--duration S]]
//                  [--full] [--json]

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

constexpr inspector::Program kProgram{"HVInspect", false, true, " by name"};

}  // namespace

int main(int argc, char** argv) {
    const inspector::CommandLine commandLine = inspector::parseCommandLine(kProgram, argc, argv);
    if (!commandLine.options) return inspector::finishEarly(commandLine);
    const inspector::Options& options = *commandLine.options;
    const blocks::BlockInfo& info = blocks::blockInfo(options.block);

    const std::wstring name(info.name.begin(), info.name.end());  // the names are ASCII
    const win::ReadOnlyBlockView block = win::ReadOnlyBlockView::open(name.c_str(), info.size);
    if (block.missing()) {
        inspector::writeFlushed(stderr, blocks::missingBlockMessage(kProgram.name, info, ""));
        return tools::code(tools::Exit::NoBlock);
    }
    if (!block) {
        inspector::writeFlushed(stderr, blocks::unmappableBlockMessage(kProgram.name, info, tools::win::systemText(block.errorCode())));
        return tools::code(tools::Exit::BlockMapping);
    }
    if (!options.recordPath.empty())
        return recording::recordBlock({"HVInspect", info.name, info.size, block.bytes(), options.recordPath, options.durationSeconds});

    inspector::ConsoleScreen screen;
    return inspector::runInspector(options, {block.bytes(), info.size}, screen);
}
