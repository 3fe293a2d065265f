// HVExport.exe: a recording of either block as MoTeC i2 logs or CSV.
// Usage: HVExport FILE.rec --to motec OUT.ld | --to csv OUT.csv [--laps OUT.csv] [--rate HZ] [--session N] [--overwrite]

#include "libs/support/win/SystemText.h"
#include "tools/export/core/Export.h"
#include "tools/export/core/SystemFiles.h"

int main() {
    const std::string program = "HVExport";
    const tools::win::Utf8Arguments arguments;
    exporter::SystemConsole console;
    const exporter::CommandLine commandLine = exporter::parseCommandLine(program, arguments.argc(), arguments.argv());
    if (!commandLine.options) {
        console.out(commandLine.out);
        console.err(commandLine.err);
        return commandLine.exitCode;
    }
    exporter::SystemFiles files;
    return exporter::run(program, *commandLine.options, files, console);
}
