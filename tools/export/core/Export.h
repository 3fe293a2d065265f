#pragma once
// hvexport / HVExport.exe: a recording of either block into MoTeC i2 logs (.ld with its .ldx) or
// CSV, and the lap table of Local\HVKestro. The program reads the recording twice through a
// bounded window: the first pass checks it and finds the sessions, the second resamples each
// session onto its grids and feeds the writers. Every output is written under a temporary name
// beside it and renamed only when everything succeeded.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tools/export/core/MotecLog.h"
#include "tools/export/core/RecordingStream.h"

namespace exporter {

enum class Format { None, Motec, Csv };

struct Options {
    std::string input;
    Format format = Format::None;
    std::string output;
    std::string laps;  // empty: no lap table
    std::uint32_t rateHz = 100;
    std::optional<std::uint32_t> session;  // 1-based
    bool overwrite = false;
};

struct CommandLine {
    std::optional<Options> options;  // empty when the program should exit right away
    int exitCode = 0;
    std::string out;
    std::string err;
};

[[nodiscard]] CommandLine parseCommandLine(const std::string& program, int argc, const char* const* argv);

// A file being written, at offsets.
class OutputFile : public motec::ByteSink {
public:
    // Flushes and closes; false (with the system's text in error) when that failed.
    virtual bool close(std::string& error) = 0;
};

// The system's side: the edges (posix/, win/) implement it.
class FileSystem {
public:
    enum class Kind { Missing, File, Folder };
    virtual ~FileSystem() = default;
    virtual Kind kind(const std::string& path) = 0;
    // error: the system's text.
    virtual std::unique_ptr<ByteSource> openRead(const std::string& path, std::string& error) = 0;
    virtual std::unique_ptr<OutputFile> create(const std::string& path, std::string& error) = 0;
    // Moves from over to, replacing a file there.
    virtual bool replace(const std::string& from, const std::string& to, std::string& error) = 0;
    virtual void remove(const std::string& path) noexcept = 0;
};

class Console {
public:
    virtual ~Console() = default;
    virtual void out(std::string_view text) = 0;
    virtual void err(std::string_view text) = 0;
    // A progress line is shown only where this is a terminal.
    [[nodiscard]] virtual bool terminal() const = 0;
};

// The whole program after its command line; returns the exit code.
[[nodiscard]] int run(const std::string& program, const Options& options, FileSystem& files, Console& console);

// The output paths of a run: OUT.ld (OUT.csv) for one session, OUT-1.ld, OUT-2.ld, ... for several.
[[nodiscard]] std::string outputPath(const std::string& output, Format format, std::size_t session, bool numbered);

}  // namespace exporter
