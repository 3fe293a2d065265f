// hvinspect: the block inspector for native Linux, reading a block's file (the bridges' mirror
// in HV_SHM_DIR, /dev/shm when that is unset, or --file PATH) read-only, with the same modes as
// HVInspect.exe. The file is read, never mapped: another process may shorten or delete it.

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "libs/cli/CommandLine.h"
#include "libs/recording/posix/FileRecorder.h"
#include "tools/inspector/core/Options.h"
#include "tools/inspector/core/Run.h"
#include "tools/inspector/posix/ReadOnlyFile.h"
#include "tools/inspector/posix/TerminalScreen.h"

namespace {

constexpr inspector::Program kProgram{"hvinspect", true,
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

    if (!options.recordPath.empty() && !options.overwrite && recording::pathExists(options.recordPath)) {
        inspector::writeFlushed(stderr, tools::existingFileMessage(kProgram.name, options.recordPath));
        return tools::code(tools::Exit::FileAccess);
    }

    inspector::ReadOnlyFile file;
    inspector::ReadOnlyFile::Outcome opened = file.open(path, info.size);
    if (opened == inspector::ReadOnlyFile::Outcome::Missing && inspector::waitsForBlock(options)) {
        // Tools start in any order: wait for the writer (Ctrl+C ends the wait), and give a file
        // that appears at another size a moment to reach the block's: its writer may be sizing it.
        inspector::writeFlushed(stderr, blocks::waitingForBlockMessage(kProgram.name, info, file.error()));
        const timespec pause{0, 50'000'000};
        int sizingPolls = 0;
        while (opened == inspector::ReadOnlyFile::Outcome::Missing ||
               (opened == inspector::ReadOnlyFile::Outcome::WrongSize && ++sizingPolls < 40)) {
            ::nanosleep(&pause, nullptr);
            opened = file.open(path, info.size);
        }
    }
    switch (opened) {
        case inspector::ReadOnlyFile::Outcome::Open: break;
        case inspector::ReadOnlyFile::Outcome::Missing:
            inspector::writeFlushed(stderr, blocks::missingBlockMessage(kProgram.name, info, file.error()));
            return tools::code(tools::Exit::NoBlock);
        case inspector::ReadOnlyFile::Outcome::Unopenable:
            inspector::writeFlushed(stderr, std::string{kProgram.name} + ": cannot open " + file.error() + "\n");
            return tools::code(tools::Exit::FileAccess);
        case inspector::ReadOnlyFile::Outcome::WrongSize:
            inspector::writeFlushed(stderr, blocks::unmappableBlockMessage(kProgram.name, info, file.error()));
            return tools::code(tools::Exit::BlockMapping);
    }
    // A live view outlasts what is done to the file: one line when it goes, one when it is back.
    bool waiting = false;
    const inspector::ReadBlock read = [&](std::span<unsigned char> out) {
        const bool got = file.read(out.data()) == inspector::ReadOnlyFile::Outcome::Open;
        if (got == !waiting) return got;
        if (!got && !inspector::waitsForBlock(options)) {
            inspector::writeFlushed(stderr, blocks::unmappableBlockMessage(kProgram.name, info, file.error()));
            return false;
        }
        waiting = !got;
        inspector::writeFlushed(stderr, std::string{kProgram.name} + (got ? ": " + path + " is back\n"
                                                                         : ": " + file.error() + "; waiting for the file to come back\n"));
        return got;
    };
    if (!options.recordPath.empty())
        return recording::recordFile({kProgram.name, info.name, info.size, options.recordPath, options.durationSeconds, options.overwrite},
                                     [&](std::span<std::uint8_t> out) { return read({reinterpret_cast<unsigned char*>(out.data()), out.size()}); });
    inspector::TerminalScreen screen;
    return inspector::runInspector(options, read, screen);
}
