// hvinspect: the block inspector for native Linux, reading a block's file (the bridges' mirror
// in HV_SHM_DIR, /dev/shm when that is unset, or --file PATH) read-only, with the same modes as
// HVInspect.exe. The file is read, never mapped: another process may shorten or delete it.

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "libs/cli/CommandLine.h"
#include "tools/inspector/core/Options.h"
#include "tools/inspector/core/Run.h"
#include "tools/inspector/posix/ReadOnlyFile.h"
#include "tools/inspector/posix/TerminalScreen.h"

namespace {

constexpr inspector::Program kProgram{"hvinspect", true, false,
                                      " from their files in HV_SHM_DIR, or /dev/shm when it is unset (or --file PATH)"};
constexpr const char* kDefaultFolder = "/dev/shm";

// The folder the writers were told: the same variable they read.
std::string mirrorFolder() {
    const char* value = std::getenv("HV_SHM_DIR");
    std::string folder = value != nullptr && *value != '\0' ? value : kDefaultFolder;
    if (!folder.ends_with('/')) folder += '/';
    return folder;
}

}  // namespace

int main(int argc, char** argv) {
    const inspector::CommandLine commandLine = inspector::parseCommandLine(kProgram, argc, argv);
    if (!commandLine.options) return inspector::finishEarly(commandLine);
    const inspector::Options& options = *commandLine.options;
    const blocks::BlockInfo& info = blocks::blockInfo(options.block);
    const std::string path = options.file.empty() ? mirrorFolder() + std::string{info.fileName} : options.file;

    inspector::ReadOnlyFile file;
    switch (file.open(path, info.size)) {
        case inspector::ReadOnlyFile::Outcome::Open: break;
        case inspector::ReadOnlyFile::Outcome::Missing:
            inspector::writeFlushed(stderr, blocks::missingBlockMessage(kProgram.name, info, file.error()));
            return tools::code(tools::Exit::NoBlock);
        case inspector::ReadOnlyFile::Outcome::Unopenable:
            inspector::writeFlushed(stderr, std::string{kProgram.name} + ": cannot open " + file.error() + "\n");
            return tools::code(tools::Exit::FileAccess);
        case inspector::ReadOnlyFile::Outcome::TooSmall:
            inspector::writeFlushed(stderr, blocks::unmappableBlockMessage(kProgram.name, info, file.error()));
            return tools::code(tools::Exit::BlockMapping);
    }
    // A live view outlasts what is done to the file: one line when it goes, one when it is back.
    bool waiting = false;
    const inspector::ReadBlock read = [&](std::span<unsigned char> out) {
        const bool got = file.read(out.data()) == inspector::ReadOnlyFile::Outcome::Open;
        if (got == !waiting) return got;
        if (!got && !options.live) {
            inspector::writeFlushed(stderr, blocks::unmappableBlockMessage(kProgram.name, info, file.error()));
            return false;
        }
        waiting = !got;
        inspector::writeFlushed(stderr, std::string{kProgram.name} + (got ? ": " + path + " is back\n"
                                                                         : ": " + file.error() + "; waiting for the file to come back\n"));
        return got;
    };
    inspector::TerminalScreen screen;
    return inspector::runInspector(options, read, screen);
}
