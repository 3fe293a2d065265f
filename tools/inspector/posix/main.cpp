// hvinspect: the block inspector for native Linux, reading a block's file (the bridges' mirror
// in /dev/shm, or --file PATH) read-only, with the same modes as HVInspect.exe.

#include <cstdio>
#include <string>

#include "tools/common/CommandLine.h"
#include "tools/inspector/core/Options.h"
#include "tools/inspector/core/Run.h"
#include "tools/inspector/posix/ReadOnlyFile.h"
#include "tools/inspector/posix/TerminalScreen.h"

namespace {

constexpr inspector::Program kProgram{"hvinspect", true, false, " from their files in /dev/shm (or --file PATH)"};
constexpr const char* kDefaultFolder = "/dev/shm/";

}  // namespace

int main(int argc, char** argv) {
    const inspector::CommandLine commandLine = inspector::parseCommandLine(kProgram, argc, argv);
    if (!commandLine.options) return inspector::finishEarly(commandLine);
    const inspector::Options& options = *commandLine.options;
    const inspector::BlockInfo& info = inspector::blockInfo(options.block);
    const std::string path = options.file.empty() ? kDefaultFolder + std::string{info.fileName} : options.file;

    inspector::ReadOnlyFile file;
    switch (file.open(path, info.size)) {
        case inspector::ReadOnlyFile::Outcome::Open: break;
        case inspector::ReadOnlyFile::Outcome::Missing:
            inspector::writeFlushed(stderr, inspector::missingBlockMessage(kProgram.name, info, file.error()));
            return tools::code(tools::Exit::NoBlock);
        case inspector::ReadOnlyFile::Outcome::Unopenable:
            inspector::writeFlushed(stderr, std::string{kProgram.name} + ": cannot open " + file.error() + "\n");
            return tools::code(tools::Exit::FileAccess);
        case inspector::ReadOnlyFile::Outcome::TooSmall:
        case inspector::ReadOnlyFile::Outcome::Unmappable:
            inspector::writeFlushed(stderr, inspector::unmappableBlockMessage(kProgram.name, info, file.error()));
            return tools::code(tools::Exit::BlockMapping);
    }
    inspector::TerminalScreen screen;
    return inspector::runInspector(options, {file.bytes(), info.size}, screen);
}
