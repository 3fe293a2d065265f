// hvexport: a recording of either block as MoTeC i2 logs or CSV, on Linux.
// Usage: hvexport FILE.rec --to motec OUT.ld | --to csv OUT.csv [--laps OUT.csv] [--rate HZ] [--session N] [--overwrite]

#include "tools/export/core/Export.h"
#include "tools/export/core/SystemFiles.h"

int main(int argc, char** argv) {
    const std::string program = "hvexport";
    exporter::SystemConsole console;
    const exporter::CommandLine commandLine = exporter::parseCommandLine(program, argc, argv);
    if (!commandLine.options) {
        console.out(commandLine.out);
        console.err(commandLine.err);
        return commandLine.exitCode;
    }
    exporter::SystemFiles files;
    return exporter::run(program, *commandLine.options, files, console);
}
