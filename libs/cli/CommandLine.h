#pragma once
// The command-line convention every tool keeps: --help and --version print and exit 0, a usage
// error prints one line and the hint and exits 2, and each kind of runtime failure has its own
// exit code, the same in every program.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <CLI/CLI.hpp>

#include "platform/Version.h"

namespace tools {

enum class Exit : int {
    Ok = 0,
    CheckFailed = 1,     // a plug-in fault, a failed expectation, a bound not met
    Usage = 2,           // a bad command line, or a mistake in a scenario file
    FileAccess = 3,      // a file cannot be opened, read or written
    NoBlock = 4,         // a shared block does not exist
    BlockMapping = 5,    // a block cannot be mapped at its size, or cannot be created
    LibraryLoad = 6,     // the plug-in DLL does not load or lacks an export
    BadRecording = 7,    // a recording is malformed or truncated
    SystemCall = 8,      // any other system call failed
};

[[nodiscard]] constexpr int code(Exit exit) noexcept { return static_cast<int>(exit); }

// What every tool says when a file it would write exists and --overwrite was not given; exit code
// 3 (FileAccess). Ends in a newline.
[[nodiscard]] inline std::string existingFileMessage(std::string_view program, std::string_view path) {
    return std::string(program) + ": \"" + std::string(path) + "\" exists already; not replacing it (--overwrite replaces it)\n";
}

// "<Program> <version>", what --version prints.
[[nodiscard]] inline std::string versionText(const std::string& program) { return program + " " + hv::kVersion; }

// A number's shortest text that reads back as the same value: 0.01, not 0.010000.
template <class T>
[[nodiscard]] std::string numberText(T value) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// CLI::Range's check with bounds printed as written and NaN refused (it passes every comparison
// that CLI::Range makes).
class InRange : public CLI::Validator {
public:
    template <class T>
    InRange(T min, T max) {
        static_assert(std::is_arithmetic_v<T>);
        const std::string range = numberText(min) + " to " + numberText(max);
        // CLI11 shows it after the type: "INT:[1 - 60]".
        description("[" + numberText(min) + " - " + numberText(max) + "]");
        func_ = [min, max, range](std::string& input) {
            T value{};
            const bool converted = CLI::detail::lexical_cast(input, value);
            if (!converted || !(value >= min && value <= max)) return "Value " + input + " not in range " + range;
            return std::string{};
        };
    }
};

// Gives app the shared flags and messages; app's name is the program's name.
inline void applyConvention(CLI::App& app) {
    // Under Wine a Linux path starts with '/', so '/x' is never an option.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", versionText(app.get_name()), "Print the program's version and exit");
    const std::string program = app.get_name();
    app.failure_message([program](const CLI::App*, const CLI::Error& error) {
        return program + ": " + error.what() + "\nRun with --help for more information.\n";
    });
}

// Parses the command line. Empty when the program goes on; otherwise help, the version or the
// usage error has been printed and the program exits with the code given.
[[nodiscard]] inline std::optional<int> parse(CLI::App& app, int argc, const char* const* argv, std::ostream& out,
                                              std::ostream& err) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 checks what is missing before what is left over, so "--bogus" alone would be
        // reported as a missing argument; the word the user got wrong comes first. Help and
        // --version (exit code 0) still win over everything.
        std::vector<std::string> unknown = app.remaining(true);
        if (error.get_exit_code() != 0 && !unknown.empty() && !app.get_allow_extras()) {
            // CLI11 joins the words last to first; reversed here they read in the order typed.
            std::reverse(unknown.begin(), unknown.end());
            app.exit(CLI::ExtrasError(app.get_name(), unknown), out, err);
            return code(Exit::Usage);
        }
        // CLI11's own codes (105 and up) mean nothing to a caller; ours has one for all of them.
        return app.exit(error, out, err) == 0 ? code(Exit::Ok) : code(Exit::Usage);
    }
    return std::nullopt;
}

}  // namespace tools
