/*
 * Turns the program's arguments into an Options value, or into an exit code with the text to print
 * before leaving. parseCommandLine declares the options and their conflicts with CLI11, parses,
 * checks one rule that CLI11 was not given, then maps the block's name to its enum value. It
 * prints nothing itself: a caller that gets no options passes the result to finishEarly, which
 * writes both texts and hands back the code.
 */
#include "tools/inspector/core/Options.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <sstream>
#include <string>

#include "libs/cli/CommandLine.h"
#include "libs/support/Say.h"

namespace inspector {

namespace {
// A year: long enough for any session, short enough that the clock arithmetic stays exact.
constexpr double kLongestDuration = 365.0 * 24 * 3600;
}  // namespace

CommandLine parseCommandLine(const Program& program, int argc, const char* const* argv) {
    const std::string name{program.name};
    CLI::App app{"Shows what the bridges publish, read-only: \"Local\\HVKestro\" or \"Local\\HVMOVENNATelemetry\"" +
                     std::string{program.blockLocation} + ".",
                 name};
    tools::applyConvention(app);

    // CLI11 keeps references to these variables and fills them during the parse, so they must stay
    // alive and in place until then.
    Options options;
    std::string block = "kestro";
    app.add_option("block,--block", block, "Block to show: kestro (default) or movenna")
        ->type_name("kestro|movenna")
        ->transform(CLI::IsMember({"kestro", "movenna"}, CLI::ignore_case));
    // Bound to no field, since a single view is what remains without --live and --record; the flag
    // exists to conflict with those two.
    auto* once = app.add_flag("--once")->description("Print the block once and exit (default)");
    auto* live = app.add_flag("--live", options.live, "Redraw the block until ended, with its update rate; waits for a block not there yet");
    once->excludes(live);
    // The lower bound keeps the rate above zero, because runInspector divides by it: 0.1 gives a
    // frame every 10 s, 100 one every 10 ms.
    app.add_option("--rate", options.rateHz, "Frames per second in live mode (default 10)")
        ->type_name("HZ")
        ->check(tools::InRange(0.1, 100.0))
        ->needs(live);
    auto* duration = app.add_option("--duration", options.durationSeconds,
                                    "Seconds to run in live or record mode, from when the block is there (default: until ended)")
                         ->type_name("S")
                         ->check(tools::InRange(0.0, kLongestDuration));
    auto* json = app.add_flag("--json", options.json, "One JSON object per line (per frame in live mode)");
    {
        // --rate and --plain are ruled out here as well, because both need --live.
        auto* record = app.add_option("--record", options.recordPath, "Write every change of the block into FILE, until ended or --duration; waits for a block not there yet")
                           ->type_name("FILE")
                           ->excludes(once)
                           ->excludes(live)
                           ->excludes(json);
        app.add_flag("--overwrite", options.overwrite, "Let --record replace an existing FILE (refused without it)")->needs(record);
    }
    app.add_flag("--full", options.full, "Every field of the block; the default view fits a 24-row terminal");
    app.add_flag("--plain", options.plain, "Live frames one after another, never redrawn in place")->needs(live);
    if (program.readsFiles)
        app.add_option("--file", options.file, "Read the block from this file instead of its usual place")->type_name("PATH");

    CommandLine result;
    std::ostringstream out;
    std::ostringstream err;
    // Empty means the arguments parsed and the program should go on.
    std::optional<int> exit = tools::parse(app, argc, argv, out, err);
    // --duration ends a live view or a recording; alone it would be ignored.
    if (!exit && duration->count() != 0 && !options.live && options.recordPath.empty()) {
        // Tested by count, not value, so a lone "--duration 0" is refused too. app.exit is called
        // for its message; its own code is dropped in favour of the shared usage code.
        app.exit(CLI::RequiresError("--duration", "--live or --record"), out, err);
        exit = tools::code(tools::Exit::Usage);
    }
    if (exit) {
        result.exitCode = *exit;
        result.out = out.str();
        result.err = err.str();
        return result;
    }
    // As a transform, IsMember with ignore_case hands back the member's own spelling.
    options.block = block == "movenna" ? blocks::BlockKind::Movenna : blocks::BlockKind::Kestro;
    // Set on this path only, so empty options always mean an early exit.
    result.options = options;
    return result;
}

void writeFlushed(std::FILE* stream, std::string_view text) {
    support::say(stream, text);
}

int finishEarly(const CommandLine& commandLine) {
    writeFlushed(stdout, commandLine.out);
    writeFlushed(stderr, commandLine.err);
    return commandLine.exitCode;
}

}  // namespace inspector
