// The shared command-line convention: what each kind of command line prints and returns.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/Version.h"
#include "libs/cli/CommandLine.h"

namespace {

// Drives tools::applyConvention and tools::parse inside the test process, without starting a
// program. Each test walks a table of cases and builds a new CLI::App per row: the convention
// first, then the options, then expectParse, which compares the exit code and both streams. The
// first test makes the file argument optional, so each error stands alone; the second requires it,
// so errors compete and their order shows.
struct Case {
    const char* what;
    std::vector<const char*> arguments;
    std::optional<int> exitCode;  // empty: the program goes on
    // Only a prefix, so the help rows need not spell out the option list; an empty string accepts
    // whatever was printed.
    std::string out;              // expected start of standard output
    std::string err;              // expected standard error, whole
};

// Runs app over the case's arguments as the program "Sample.exe" and checks what it gives.
void expectParse(CLI::App& app, const Case& c) {
    // The first element fills the program-name slot, which CLI11 does not parse as an argument.
    // Messages still say "Sample", because the app was given that name when it was built.
    std::vector<const char*> argv{"Sample.exe"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    std::ostringstream out;
    std::ostringstream err;
    const auto exitCode = tools::parse(app, static_cast<int>(argv.size()), argv.data(), out, err);
    // Compares optionals, so an empty result (go on) differs from 0 (help or version was printed).
    EXPECT_EQ(exitCode, c.exitCode) << c.what;
    EXPECT_TRUE(out.str().starts_with(c.out)) << c.what << ": " << out.str();
    EXPECT_EQ(err.str(), c.err) << c.what;
}

TEST(CommandLineConvention, HelpVersionUsageAndRangeErrors) {
    const std::string version = std::string("Sample ") + hv::kVersion + "\n";
    const std::string hint = "Run with --help for more information.\n";
    const std::vector<Case> cases = {
        {"nothing", {}, std::nullopt, "", ""},
        {"a number in range", {"--seconds", "3"}, std::nullopt, "", ""},
        {"help", {"--help"}, 0, "Does a thing.\nUsage: Sample", ""},
        {"version", {"--version"}, 0, version, ""},
        {"version after other options", {"--seconds", "2", "--version"}, 0, version, ""},
        {"unknown option", {"--bogus"}, 2, "", "Sample: The following argument was not expected: --bogus\n" + hint},
        {"missing value", {"--seconds"}, 2, "", "Sample: --seconds: 1 required INT:[1 - 60] missing\n" + hint},
        {"not a number", {"--seconds", "x"}, 2, "", "Sample: --seconds: Value x not in range 1 to 60\n" + hint},
        {"below the range", {"--seconds", "-1"}, 2, "", "Sample: --seconds: Value -1 not in range 1 to 60\n" + hint},
        {"above the range", {"--seconds", "61"}, 2, "", "Sample: --seconds: Value 61 not in range 1 to 60\n" + hint},
        {"a fraction in range", {"--rate", "0.5"}, std::nullopt, "", ""},
        {"a fraction out of range", {"--rate", "0.001"}, 2, "", "Sample: --rate: Value 0.001 not in range 0.01 to 3600\n" + hint},
        {"not a number at all", {"--rate", "nan"}, 2, "", "Sample: --rate: Value nan not in range 0.01 to 3600\n" + hint},
        {"infinity", {"--rate", "inf"}, 2, "", "Sample: --rate: Value inf not in range 0.01 to 3600\n" + hint},
        {"a Linux path is no option", {"/tmp/file"}, std::nullopt, "", ""},
    };
    for (const Case& c : cases) {
        // The name has to be set here, since applyConvention copies it into the version text and
        // the failure message.
        CLI::App app{"Does a thing.", "Sample"};
        tools::applyConvention(app);
        // add_option binds these variables by reference, so they must live until expectParse
        // returns.
        int seconds = 5;
        std::string file;
        double rate = 1.0;
        // Both bounds are allowed. "x" fails the conversion and "61" the comparison, yet both give
        // the same "not in range 1 to 60" text.
        app.add_option("--seconds", seconds, "how long")->check(tools::InRange(1, 60));
        // Both bounds must have one type, hence 3600.0, which still prints as "3600". "nan" is
        // refused because value >= min is false for it.
        app.add_option("--rate", rate, "how often")->check(tools::InRange(0.01, 3600.0));
        app.add_option("file", file, "a file");
        expectParse(app, c);
    }
}

// A word the user got wrong is named before anything the command line lacks or any value out of
// range, whichever CLI11 finds first; help still wins.
TEST(CommandLineConvention, AnUnknownFlagIsReportedFirst) {
    const std::string hint = "Run with --help for more information.\n";
    const std::string bogus = "Sample: The following argument was not expected: --bogus\n" + hint;
    // With "--bogus" alone, the missing file also fails, but parse finds the leftover word and
    // reports that instead, returning 2. With no arguments nothing is left over, so "file is
    // required" stands. Help and version carry exit code 0, which skips the swap.
    const std::vector<Case> cases = {
        {"nothing", {}, 2, "", "Sample: file is required\n" + hint},
        {"unknown flag, file missing", {"--bogus"}, 2, "", bogus},
        {"two unknown flags", {"--bogus", "-q"}, 2, "", "Sample: The following arguments were not expected: --bogus -q\n" + hint},
        {"unknown flag and a value out of range", {"in.txt", "--seconds", "0", "--bogus"}, 2, "", bogus},
        {"unknown flag before a missing value", {"--bogus", "--seconds"}, 2, "", bogus},
        {"help beside an unknown flag", {"--bogus", "--help"}, 0, "Does a thing.\nUsage: Sample", ""},
        {"version beside a missing file", {"--version"}, 0, std::string("Sample ") + hv::kVersion, ""},
    };
    for (const Case& c : cases) {
        CLI::App app{"Does a thing.", "Sample"};
        tools::applyConvention(app);
        int seconds = 5;
        std::string file;
        app.add_option("--seconds", seconds, "how long")->check(tools::InRange(1, 60));
        // Being required is what sets a missing-argument error against the unknown flag.
        app.add_option("file", file, "a file")->required();
        expectParse(app, c);
    }
}

}  // namespace
