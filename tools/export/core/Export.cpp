/*
 * Turns one recording into log, table and lap files in two passes, with a run object owning all
 * the state. The first pass validates the stream and fills the session list; the second walks the
 * same records, cutting them at the session boundaries found before. Each record is first handed
 * to the resampler with the image as it stood, then applied to that image, then seen by the clock,
 * the track integrator and the lap table. Grid points flow from the resampler into a sink, which
 * feeds either the log writer or a text buffer. A failure travels up as a false return with a
 * filled-in code and message, and the outputs not yet renamed are then discarded.
 */
#include "tools/export/core/Export.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "bridge/core/BridgeBlock.h"
#include "libs/cli/CommandLine.h"
#include "tools/export/core/Channels.h"
#include "tools/export/core/Csv.h"
#include "tools/export/core/Resampler.h"
#include "tools/export/core/Sessions.h"

namespace exporter {

namespace {

using tools::Exit;

constexpr std::string_view kTempSuffix = ".hvexport-part";
// 1,048,576 bytes. The size is tested after whole records have been appended, so a write may be a
// little longer than this.
constexpr std::size_t kFlushBytes = 1 << 20;

// Compares without regard to ASCII case, so "RUN.LD" ends with ".ld". The length test must come
// first, or the start iterator would lie before the text. The casts to unsigned char are needed
// because std::tolower is undefined for negative char values.
bool endsWith(const std::string& text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}

// Both the name and the size have to match, so a block of a known name but another size is refused
// like an unknown one. Returns null when neither kind fits.
const blocks::BlockInfo* knownBlock(const recording::Header& header) noexcept {
    for (const BlockKind kind : {BlockKind::Kestro, BlockKind::Movenna}) {
        const blocks::BlockInfo& info = blocks::blockInfo(kind);
        if (header.blockName == info.name && header.blockSize == info.size) return &info;
    }
    return nullptr;
}

// The line on a terminal that says how far the export is, after its first second.
class Progress {
public:
    // A total of 0 switches the line off: it is stored when the console is no terminal, and an
    // empty input gives it too, which also keeps the division in update from dividing by zero.
    Progress(Console& console, const std::string& program, std::uint64_t total)
        : console_(console), program_(program), total_(console.terminal() ? total : 0), start_(Clock::now()), last_(start_) {}
    void update(std::uint64_t done) {
        // The clock is read on one call in 4096, which keeps the cost per record to an increment
        // and a test.
        if (total_ == 0 || (++calls_ & 0xFFFu) != 0) return;
        const Clock::time_point now = Clock::now();
        // Nothing is shown during the first second, then at most five lines a second. A short
        // export therefore prints no progress at all.
        if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        shown_ = true;
        // The carriage return overwrites the previous line in place. With done 45 and total 60
        // this gives 75; the cap at 100 covers a count of bytes that runs past the total, as when
        // the file grows between the passes.
        console_.err(fmt::format("\r{}: exporting {:3d}%", program_, static_cast<int>(std::min<std::uint64_t>(done * 100 / total_, 100))));
    }
    void clear() {
        if (!shown_) return;
        // The 16 is the length of what follows the program's name: 12 characters of ": exporting
        // ", three digits and the percent sign. It must change with the format string in update,
        // or remains of the line stay on the terminal.
        console_.err("\r" + std::string(program_.size() + 16, ' ') + "\r");
        shown_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    Console& console_;
    const std::string& program_;
    std::uint64_t total_;
    Clock::time_point start_, last_;
    std::uint64_t calls_ = 0;
    bool shown_ = false;
};

// Filled in by whichever step fails and passed up by reference. The contents mean something only
// after a step has returned false.
struct Failure {
    int code = 0;
    std::string message;  // without the program's name
};

// The outputs of a run, under their temporary names until commit.
class Outputs {
public:
    Outputs(FileSystem& files) : files_(files) {}
    Outputs(const Outputs&) = delete;
    Outputs& operator=(const Outputs&) = delete;
    ~Outputs() { discard(); }

    // The returned pointer stays valid while further outputs are added, because the vector moves
    // the unique_ptr and not the file it points to. It ends with discard. Null means that failure
    // has been set.
    OutputFile* create(const std::string& path, Failure& failure) {
        std::string error;
        const std::string temp = path + std::string(kTempSuffix);
        std::unique_ptr<OutputFile> file = files_.create(temp, error);
        if (!file) {
            failure = {tools::code(Exit::FileAccess), temp + ": cannot be written: " + error};
            return nullptr;
        }
        targets_.push_back({path, temp, std::move(file)});
        return targets_.back().file.get();
    }
    // Finds the target by its pointer so that the error can name the temporary path. The file
    // object is kept after closing, so the pointer can still be compared, and the name on disk
    // stays temporary until commit.
    bool close(OutputFile* file, Failure& failure) {
        for (Target& target : targets_) {
            if (target.file.get() != file) continue;
            std::string error;
            const bool closed = target.file->close(error);
            if (!closed) failure = {tools::code(Exit::FileAccess), target.temp + ": cannot be written: " + error};
            return closed;
        }
        return false;
    }
    // Expects every file to have been closed already. Renames go in order of creation and stop at
    // the first that fails: if the second of three fails, the first keeps its final name and the
    // other two are left for discard.
    bool commit(Failure& failure) {
        for (Target& target : targets_) {
            std::string error;
            if (!files_.replace(target.temp, target.final, error)) {
                failure = {tools::code(Exit::FileAccess), target.final + ": cannot be written: " + error};
                return false;
            }
            target.committed = true;
        }
        return true;
    }
    void discard() noexcept {
        for (Target& target : targets_) {
            if (target.committed) continue;
            // The file object is destroyed before its path is removed, since some systems refuse
            // to delete a file that is still open.
            target.file.reset();
            files_.remove(target.temp);
        }
        targets_.clear();
    }

private:
    struct Target {
        std::string final, temp;
        std::unique_ptr<OutputFile> file;
        bool committed = false;
    };
    FileSystem& files_;
    std::vector<Target> targets_;
};

// Appends text to a file at its end, in large writes.
class TextOut {
public:
    explicit TextOut(OutputFile* file) : file_(file) {}
    std::string& buffer() { return buffer_; }
    bool flushIfFull() { return buffer_.size() < kFlushBytes || flush(); }
    bool flush() {
        if (buffer_.empty()) return ok_;
        ok_ = ok_ && file_->writeAt(offset_, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(buffer_.data()), buffer_.size()));
        // The offset and the buffer move on after a failure too, so the buffer cannot grow without
        // bound while the rest of the recording is processed.
        offset_ += buffer_.size();
        buffer_.clear();
        return ok_;
    }
    [[nodiscard]] bool ok() const noexcept { return ok_; }

private:
    OutputFile* file_;
    std::string buffer_;
    std::uint64_t offset_ = 0;
    bool ok_ = true;
};

// Translates positions: values[i] belongs to the i-th channel of the given group, whose index in
// the whole channel list is channels[i]. It holds references to the writer and the resampler, so
// both must outlive it.
class MotecSink : public GridSink {
public:
    MotecSink(motec::Writer& writer, const Resampler& resampler) : writer_(writer), resampler_(resampler) {}
    void point(std::size_t group, std::uint64_t, std::span<const double> values) override {
        const std::vector<std::size_t>& channels = resampler_.groups()[group].channels;
        // A value that is no number has no stored form; the log shows 0 for it.
        for (std::size_t i = 0; i < values.size(); ++i) writer_.add(channels[i], std::isfinite(values[i]) ? values[i] : 0.0);
    }

private:
    motec::Writer& writer_;
    const Resampler& resampler_;
};

// The table appends to the buffer inside the TextOut, which therefore has to stay at one address
// for as long as this sink lives. Flushing comes after the row is complete; a failed write shows
// up at the final flush.
class CsvSink : public GridSink {
public:
    CsvSink(std::span<const ChannelDef> channels, std::uint32_t rate, TextOut& out) : table_(channels, rate, out.buffer()), out_(out) {}
    void point(std::size_t group, std::uint64_t k, std::span<const double> values) override {
        table_.point(group, k, values);
        out_.flushIfFull();
    }

private:
    CsvTable table_;
    TextOut& out_;
};

// The lap table: every timed lap of every car, as the second pass meets them.
class LapTable {
public:
    explicit LapTable(TextOut& out) : out_(out) {
        const std::string heading[] = {"Session", "Car", "Driver", "Lap", "Lap Time [s]", "Player"};
        appendCsvRecord(out_.buffer(), heading);
    }
    // Sets the baseline at a session's first image. Laps already standing there were timed before
    // the session began, and without this they would be written as rows of it.
    void learn(std::span<const std::uint8_t> image) { copy(image); }
    // Detects a new lap by comparing each car's record with the copy kept from the last look. It
    // relies on learn having been called for the session, and on the changed ranges covering every
    // byte changed since the previous image.
    void update(std::span<const std::uint8_t> image, std::span<const recording::Range> changed, std::size_t session) {
        const bool touched = std::any_of(changed.begin(), changed.end(), [](const recording::Range& range) {
            // Tests whether two half-open ranges overlap. A change that ends exactly at kCars or
            // starts exactly at kCarsEnd does not touch the cars, and most of the work is then
            // skipped.
            return range.offset < kCarsEnd && range.offset + range.length > kCars;
        });
        if (!touched) return;
        const int player = playerCar(image);
        for (std::size_t car = 0; car < bridge::kCarCount; ++car) {
            const std::uint8_t* entry = image.data() + kCars + sizeof(bridge::CarEntry) * car;
            const std::uint8_t* lap = entry + offsetof(bridge::CarEntry, lapRecord);
            if (std::memcmp(lap, records_[car], kLapRecord) == 0) continue;
            // The record is remembered before the tests below, so one that gives no row is not
            // looked at again until it changes. A record that is cleared to zeros and later
            // returns with its old bytes counts as new and gives a row.
            std::memcpy(records_[car], lap, kLapRecord);
            // An all-zero record holds no lap, and one with the lowest flag bit set is left out of
            // the table.
            if (std::all_of(lap, lap + kLapRecord, [](std::uint8_t b) { return b == 0; }) || (lap[bridge::lap::kFlags] & 1u) != 0) continue;
            const double time = bridge::loadAt<double>(entry, offsetof(bridge::CarEntry, lastLapTime));
            std::string fields[6];
            // Sessions are numbered from 1, as on the command line, while the car column keeps the
            // index in the block, which starts at 0.
            fields[0] = std::to_string(session + 1);
            fields[1] = std::to_string(car);
            fields[2] = blockText(std::span<const std::uint8_t>(entry + offsetof(bridge::CarEntry, driverEntry) + bridge::driver::kName,
                                                                bridge::driver::kNameSize));
            fields[3] = std::to_string(bridge::loadAt<std::uint32_t>(entry, offsetof(bridge::CarEntry, lapCount)));
            // Three decimals, so 83.4567 is written as 83.457. The time comes from the car's entry
            // and not from the record that was compared.
            appendNumber(fields[4], time, 3);
            fields[5] = static_cast<int>(car) == player ? "yes" : "no";
            appendCsvRecord(out_.buffer(), fields);
            out_.flushIfFull();
        }
    }

private:
    static constexpr std::size_t kCars = offsetof(bridge::BridgeBlock, cars);
    static constexpr std::size_t kCarsEnd = kCars + sizeof(bridge::CarEntry) * bridge::kCarCount;
    static constexpr std::size_t kLapRecord = sizeof(bridge::CarEntry::lapRecord);
    void copy(std::span<const std::uint8_t> image) {
        for (std::size_t car = 0; car < bridge::kCarCount; ++car)
            std::memcpy(records_[car], image.data() + kCars + sizeof(bridge::CarEntry) * car + offsetof(bridge::CarEntry, lapRecord), kLapRecord);
    }
    TextOut& out_;
    std::uint8_t records_[bridge::kCarCount][kLapRecord] = {};
};

// Record number 0 stands for the header, so numbered records start at 1 in the message.
std::string malformed(const std::string& path, const RecordingStream& stream) {
    const std::string where = stream.errorRecord() == 0 ? std::string("in its header")
                                                        : "in record " + std::to_string(stream.errorRecord());
    return fmt::format("{}: malformed recording at byte {} ({}): {}", path, stream.errorOffset(), where, stream.errorMessage());
}

std::string seconds(double value) { return fmt::format("{:.3f}", value); }

// Serves for one run. The program name, options, file system and console are held by reference and
// have to outlive it. kind_ and sessions_ are set by the first pass and read by everything in the
// second.
class Exporter {
public:
    Exporter(const std::string& program, const Options& options, FileSystem& files, Console& console)
        : program_(program), options_(options), files_(files), console_(console), outputs_(files) {}

    int run() {
        Failure failure;
        if (!runPasses(failure)) {
            // The progress line is wiped first so that the message starts on an empty line.
            // Outputs are discarded before the message is printed.
            progressClear();
            outputs_.discard();
            console_.err(program_ + ": " + failure.message + "\n");
            return failure.code;
        }
        return tools::code(Exit::Ok);
    }

private:
    void progressClear() {
        if (progress_) progress_->clear();
    }

    // A folder gets a message of its own. A missing file goes on to openRead on purpose, so that
    // the system's own text explains the failure.
    std::unique_ptr<ByteSource> open(Failure& failure) {
        switch (files_.kind(options_.input)) {
        case FileSystem::Kind::Folder:
            failure = {tools::code(Exit::FileAccess), options_.input + ": cannot be read: it is a folder, not a recording"};
            return nullptr;
        case FileSystem::Kind::Missing:
        case FileSystem::Kind::File: break;
        }
        std::string error;
        std::unique_ptr<ByteSource> source = files_.openRead(options_.input, error);
        if (!source) failure = {tools::code(Exit::FileAccess), options_.input + ": cannot be opened: " + error};
        return source;
    }

    // Malformed or a failed read: the failure to report.
    bool streamFault(RecordingStream::Step step, const RecordingStream& stream, Failure& failure) {
        if (step == RecordingStream::Step::ReadFailed)
            failure = {tools::code(Exit::FileAccess), options_.input + ": cannot be read: " + stream.readError()};
        else
            failure = {tools::code(Exit::BadRecording), malformed(options_.input, stream)};
        return false;
    }

    // Sets kind_, which the scanner, the clock and the channel map depend on, so it has to succeed
    // before any of them is built. It runs in both passes.
    bool openStream(RecordingStream& stream, Failure& failure) {
        const RecordingStream::Step step = stream.open();
        if (step != RecordingStream::Step::Image) return streamFault(step, stream, failure);
        const blocks::BlockInfo* block = knownBlock(stream.header());
        if (block == nullptr) {
            failure = {tools::code(Exit::BadRecording),
                       fmt::format("{}: a recording of block \"{}\" ({} bytes), neither \"Local\\HVKestro\" (11561) nor "
                                   "\"Local\\HVMOVENNATelemetry\" (1012)",
                                   options_.input, stream.header().blockName, stream.header().blockSize)};
            return false;
        }
        kind_ = block->kind;
        return true;
    }

    // No output is created before the second pass, so a bad recording, a wrong session number or
    // an existing target is reported without touching the disk.
    bool runPasses(Failure& failure) {
        // First pass: check everything and find the sessions.
        std::unique_ptr<ByteSource> source = open(failure);
        if (!source) return false;
        const std::uint64_t size = source->size();
        // Both passes read the whole file, hence twice its size: for 50 MB the first pass takes
        // the line to 50% and the second adds its bytes to the first 50 MB.
        progress_.emplace(console_, program_, 2 * size);
        RecordingStream first(*source);
        if (!openStream(first, failure)) return false;
        // Can only be tested once the header has been read, since the block's kind is not known
        // from the command line.
        if (!options_.laps.empty() && kind_ != BlockKind::Kestro) {
            failure = {tools::code(Exit::Usage), options_.input + ": --laps needs a recording of \"Local\\HVKestro\"; the MOVENNA block has no laps"};
            return false;
        }
        SessionScanner scanner(kind_, first.header().startUnixMicros);
        for (;;) {
            const RecordingStream::Step step = first.next();
            if (step == RecordingStream::Step::End) break;
            if (step != RecordingStream::Step::Image) return streamFault(step, first, failure);
            first.apply();
            if (!scanner.add(first.image(), first.micros())) {
                failure = {tools::code(Exit::BadRecording), options_.input + ": " + scanner.error()};
                return false;
            }
            progress_->update(first.bytesRead());
        }
        scanner.finish(first.endMicros());
        sessions_ = scanner.sessions();
        for (std::size_t i = 0; i < sessions_.size(); ++i) {
            // Tested for all sessions, even when --session picks another one. In the message,
            // 3.6e9 is the number of microseconds in an hour, so 720,000,000,000 microseconds read
            // as 200 hours.
            if (sessions_[i].endMicros - sessions_[i].startMicros > kMaxSessionMicros) {
                failure = {tools::code(Exit::BadRecording),
                           fmt::format("{}: session {} lasts {:.0f} hours; the exporter takes sessions of up to a week", options_.input,
                                       i + 1, static_cast<double>(sessions_[i].endMicros - sessions_[i].startMicros) / 3.6e9)};
                return false;
            }
        }
        if (options_.session && *options_.session > sessions_.size()) {
            failure = {tools::code(Exit::Usage), fmt::format("{}: --session {}: the recording holds {} session{}", options_.input,
                                                             *options_.session, sessions_.size(), sessions_.size() == 1 ? "" : "s")};
            return false;
        }
        if (!checkOutputs(failure)) return false;

        // Second pass: the same checks again (the file may have changed), the grids, the writers.
        std::unique_ptr<ByteSource> again = open(failure);
        if (!again) return false;
        RecordingStream second(*again);
        // The reading modes are set before the stream is opened. Changes are kept only when a lap
        // table is asked for, as nothing else reads them.
        second.readChecked();
        if (!options_.laps.empty()) second.keepChanges();
        if (!openStream(second, failure) || !export_(second, size, failure)) return false;
        progressClear();
        // Reached only after every output was written and closed. The summary lines are held back
        // until the renames have succeeded, so they never announce a file that was not delivered.
        if (!outputs_.commit(failure)) return false;
        for (const std::string& line : summary_) console_.out(line);
        return true;
    }

    [[nodiscard]] bool chosen(std::size_t session) const { return !options_.session || *options_.session == session + 1; }
    // A session picked with --session is written to the given name itself, even when the recording
    // holds several.
    [[nodiscard]] bool numbered() const { return !options_.session && sessions_.size() > 1; }

    // Has to name the same files as beginSession, endSession and export_ create, because the
    // overwrite test looks at these paths only. The index file is the log's path plus "x", so
    // "a.ld" brings "a.ldx".
    std::vector<std::string> finalPaths() const {
        std::vector<std::string> paths;
        if (options_.format != Format::None)
            for (std::size_t i = 0; i < sessions_.size(); ++i) {
                if (!chosen(i)) continue;
                paths.push_back(outputPath(options_.output, options_.format, i + 1, numbered()));
                if (options_.format == Format::Motec) paths.push_back(paths.back() + "x");
            }
        if (!options_.laps.empty()) paths.push_back(options_.laps);
        return paths;
    }

    bool checkOutputs(Failure& failure) {
        for (const std::string& path : finalPaths()) {
            const FileSystem::Kind kind = files_.kind(path);
            if (kind == FileSystem::Kind::Folder) {
                failure = {tools::code(Exit::FileAccess), path + ": cannot be written: it is a folder"};
                return false;
            }
            if (kind == FileSystem::Kind::File && !options_.overwrite) {
                failure = {tools::code(Exit::FileAccess), path + ": exists already; --overwrite replaces it"};
                return false;
            }
        }
        return true;
    }

    // What one session needs while it is written. The sinks keep references to the members above
    // them, so the object lives on the heap and is never copied or moved, and members are declared
    // before those that refer to them: destruction runs in reverse.
    struct Running {
        std::vector<ChannelDef> channels;
        std::optional<Resampler> resampler;
        std::optional<motec::Writer> writer;
        std::optional<MotecSink> motecSink;
        std::optional<TextOut> csv;
        std::optional<CsvSink> csvSink;
        OutputFile* file = nullptr;
        std::string path;
        GridSink* sink = nullptr;
    };

    bool beginSession(std::size_t index, std::unique_ptr<Running>& current, Failure& failure) {
        // The integrator starts afresh for every session, including those not written. A null
        // current afterwards means that this session has no log or table, and the callers skip it.
        track_.reset();
        current.reset();
        if (options_.format == Format::None || !chosen(index)) return true;
        current = std::make_unique<Running>();
        Running& run = *current;
        const Session& session = sessions_[index];
        const std::uint64_t length = session.logMicros;
        run.channels = channelMap(kind_, options_.rateHz);
        run.path = outputPath(options_.output, options_.format, index + 1, numbered());
        run.file = outputs_.create(run.path, failure);
        if (run.file == nullptr) return false;
        if (options_.format == Format::Motec) {
            run.resampler.emplace(run.channels, length, false, options_.rateHz);
            std::vector<motec::Channel> channels;
            for (const ChannelDef& def : run.channels) channels.push_back(def.channel);
            const std::vector<std::uint64_t> counts = run.resampler->sampleCounts();
            // The size is worked out from the sample counts before anything is written, so a log
            // too large for 32-bit offsets fails at once and not after gigabytes of output.
            if (motec::logSize(counts) > UINT32_MAX) {
                failure = {tools::code(Exit::Usage), fmt::format("{}: session {} at {} Hz makes a log of more than 4 GiB, more than the "
                                                                 "format holds; a lower --rate fits it",
                                                                 options_.input, index + 1, options_.rateHz)};
                return false;
            }
            // The writer rejects what it cannot store by throwing. The exception is turned into a
            // usage failure here, so it does not leave the exporter.
            try {
                run.writer.emplace(*run.file, session.info, std::move(channels), counts);
            } catch (const std::invalid_argument& refused) {
                failure = {tools::code(Exit::Usage), fmt::format("{}: session {}: {}", options_.input, index + 1, refused.what())};
                return false;
            }
            if (!run.writer->begin()) return writeFailed(run, failure);
            run.motecSink.emplace(*run.writer, *run.resampler);
            run.sink = &*run.motecSink;
        } else {
            run.resampler.emplace(run.channels, length, true, options_.rateHz);
            run.csv.emplace(run.file);
            run.csvSink.emplace(run.channels, options_.rateHz, *run.csv);
            run.sink = &*run.csvSink;
        }
        return true;
    }

    // A failed write reports no reason of its own, so the file is closed to obtain the system's
    // text, with a general phrase when there is none. The run's file and path must be those of the
    // file that failed.
    bool writeFailed(Running& run, Failure& failure) {
        std::string error;
        run.file->close(error);
        failure = {tools::code(Exit::FileAccess), run.path + std::string(kTempSuffix) + ": cannot be written: " +
                                                      (error.empty() ? std::string("the write failed") : error)};
        return false;
    }

    // The image has to be the last one of this session. finish can still send points to the sink,
    // so the writer is finished, or the buffer flushed, only after it.
    bool endSession(std::size_t index, std::span<const std::uint8_t> image, std::unique_ptr<Running>& current, Failure& failure) {
        if (!current) return true;
        Running& run = *current;
        const Session& session = sessions_[index];
        run.resampler->finish(image, track_, *run.sink);
        const double length = static_cast<double>(session.logMicros) / 1e6;
        if (run.writer) {
            if (!run.writer->finish()) return writeFailed(run, failure);
            if (!outputs_.close(run.file, failure)) return false;
            const Beacons laps = beacons(session);
            const std::string ldx = motec::ldxDocument(laps.laps, laps.fastest, session.info);
            OutputFile* file = outputs_.create(run.path + "x", failure);
            if (file == nullptr) return false;
            if (!file->writeAt(0, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(ldx.data()), ldx.size()))) {
                // Points the run at the index file, so that writeFailed closes that one and names
                // it in the message.
                run.file = file;
                run.path += "x";
                return writeFailed(run, failure);
            }
            if (!outputs_.close(file, failure)) return false;
            std::string line = fmt::format("{}: {} and {}x: {}", program_, run.path, run.path, session.info.session);
            if (!session.info.venue.empty()) line += " at " + session.info.venue;
            line += fmt::format(", {} s, {} lap beacon{}", seconds(length), laps.laps.size(), laps.laps.size() == 1 ? "" : "s");
            // Lap times are kept in milliseconds: 83456 is shown as 83.456 s.
            if (laps.fastest) line += ", fastest " + seconds(laps.laps[*laps.fastest].lapMillis / 1e3) + " s";
            summary_.push_back(line + "\n");
        } else {
            if (!run.csv->flush()) return writeFailed(run, failure);
            if (!outputs_.close(run.file, failure)) return false;
            summary_.push_back(fmt::format("{}: {}: {}, {} s, {} rows\n", program_, run.path, session.info.session, seconds(length),
                                           run.resampler->groups().front().count));
        }
        current.reset();
        return true;
    }

    // Both outputs share one walk through the records. The lap table spans the whole recording and
    // is opened once, while logs and tables come and go with their sessions.
    bool export_(RecordingStream& stream, std::uint64_t size, Failure& failure) {
        std::optional<TextOut> lapsOut;
        std::optional<LapTable> laps;
        OutputFile* lapsFile = nullptr;
        if (!options_.laps.empty()) {
            lapsFile = outputs_.create(options_.laps, failure);
            if (lapsFile == nullptr) return false;
            lapsOut.emplace(lapsFile);
            laps.emplace(*lapsOut);
        }
        std::unique_ptr<Running> run;
        std::size_t session = 0;
        std::uint64_t index = 0;
        std::uint64_t start = 0;
        LogClock clock(kind_);
        for (;;) {
            const RecordingStream::Step step = stream.next();
            if (step == RecordingStream::Step::End) break;
            if (step != RecordingStream::Step::Image) return streamFault(step, stream, failure);
            // The split of the first pass: the same file gives the same images (else the checksum
            // or the count at the end tells).
            const bool next = session + 1 < sessions_.size() && index == sessions_[session + 1].firstImage;
            if (index == 0 || next) {
                // The new record has been read but not yet applied, so the image still shows the
                // end of the old session. If session 2 starts at image 500, record 500 closes
                // session 1 here and is then applied as the first of session 2. The increment
                // passes the old index and leaves the new one for beginSession.
                if (next && !endSession(session++, stream.image(), run, failure)) return false;
                if (!beginSession(session, run, failure)) return false;
                start = sessions_[session].startMicros;
                clock.restart();
            }
            // The record's time is that of the sample it leaves in the image.
            std::uint8_t sample[sizeof(bridge::BridgeBlock::kind0Data)] = {};
            // Takes the bytes the record is about to store, without changing the image, because
            // the clock needs the new sample while the resampler below still needs the old state.
            // For the other kind the sample stays zero.
            if (kind_ == BlockKind::Kestro) stream.peek(offsetof(bridge::BridgeBlock, kind0Data), sample);
            // Time counts from the session's start. The min makes the unsigned subtraction stop at
            // zero: a record at 900 with a start of 1000 gives 0 and not a huge number.
            const std::uint64_t micros = clock.at(stream.micros() - std::min(stream.micros(), start), sample);
            // Must come before apply: the resampler is given the time of the new record together
            // with the image and the track as they were up to it.
            if (run) run->resampler->advance(micros, stream.image(), track_, *run->sink);
            stream.apply();
            clock.see(stream.image());
            if (kind_ == BlockKind::Kestro) {
                track_.update(stream.image());
                if (laps) {
                    // Every session's first image becomes the baseline, chosen or not. Later
                    // images give rows only in sessions that are to be exported.
                    if (index == sessions_[session].firstImage)
                        laps->learn(stream.image());
                    else if (chosen(session))
                        laps->update(stream.image(), stream.changed(), session);
                }
            }
            ++index;
            progress_->update(size + stream.bytesRead());
        }
        // Compares the number of records read with the first pass: a last session that starts at
        // image 500 and has 300 images requires 800. A file that lost or gained records in between
        // is refused here.
        if (index != sessions_.back().firstImage + sessions_.back().images) {
            failure = {tools::code(Exit::BadRecording), options_.input + ": the recording changed while it was read"};
            return false;
        }
        if (!endSession(session, stream.image(), run, failure)) return false;
        if (laps) {
            // The one place where a failed write of the lap table is noticed, since its rows are
            // flushed along the way without a look at the result.
            if (!lapsOut->flush()) {
                std::string error;
                lapsFile->close(error);
                failure = {tools::code(Exit::FileAccess), options_.laps + std::string(kTempSuffix) + ": cannot be written: " + error};
                return false;
            }
            if (!outputs_.close(lapsFile, failure)) return false;
            summary_.push_back(fmt::format("{}: {}: the lap table\n", program_, options_.laps));
        }
        return true;
    }

    const std::string& program_;
    const Options& options_;
    FileSystem& files_;
    Console& console_;
    Outputs outputs_;
    std::optional<Progress> progress_;
    BlockKind kind_ = BlockKind::Kestro;
    std::vector<Session> sessions_;
    TrackIntegrator track_;
    std::vector<std::string> summary_;
};

}  // namespace

// An extension already present is removed and put back in lower case, with the number in between:
// "run.LD" as session 2 of several gives "run-2.ld". A foreign extension is kept as part of the
// name, so "run.csv" for a motec log gives "run.csv.ld".
std::string outputPath(const std::string& output, Format format, std::size_t session, bool numbered) {
    const std::string_view extension = format == Format::Motec ? ".ld" : ".csv";
    std::string stem = endsWith(output, extension) ? output.substr(0, output.size() - extension.size()) : output;
    if (numbered) stem += "-" + std::to_string(session);
    return stem + std::string(extension);
}

// The result holds options only when there is work to do. Otherwise the exit code and the two
// texts say how to end, and printing them is left to the caller.
CommandLine parseCommandLine(const std::string& program, int argc, const char* const* argv) {
    CLI::App app{"Exports a recording made by HVInspect --record (of \"Local\\HVKestro\" or \"Local\\HVMOVENNATelemetry\") "
                 "as MoTeC i2 logs (.ld with its .ldx) or CSV, one file per session.",
                 program};
    tools::applyConvention(app);
    Options options;
    std::vector<std::string> to;
    app.add_option("file", options.input, "Recording to export")->required()->type_name("FILE.rec");
    app.add_option("--to", to, "What to write and where: motec OUT.ld (and OUT.ldx), or csv OUT.csv; several sessions give "
                               "OUT-1.ld, OUT-2.ld, ...")
        ->expected(2)
        ->type_name("FORMAT OUT");
    app.add_option("--laps", options.laps, "Also write every car's timed laps as CSV (Local\\HVKestro)")->type_name("OUT.csv");
    app.add_option("--rate", options.rateHz, "Samples a second of the fast channels (default 100; slow ones at most 10)")
        ->check(tools::InRange(1u, kMaxRateHz))
        ->type_name("HZ");
    app.add_option("--session", options.session, "Only session N (1 for the first), written to OUT itself")
        ->check(tools::InRange(1u, static_cast<std::uint32_t>(kMaxSessions)))
        ->type_name("N");
    app.add_flag("--overwrite", options.overwrite, "Replace output files that exist");

    CommandLine result;
    std::ostringstream out, err;
    // A value here means the program should end now with that code, and whatever was to be printed
    // has been collected in the two streams.
    if (const std::optional<int> exit = tools::parse(app, argc, argv, out, err)) {
        result.exitCode = *exit;
        result.out = out.str();
        result.err = err.str();
        return result;
    }
    const auto usage = [&](const std::string& message) {
        result.exitCode = tools::code(Exit::Usage);
        result.err = program + ": " + message + "\nRun with --help for more information.\n";
        return result;
    };
    // An option that was given has two values, so to is either empty or holds the format and the
    // name.
    if (!to.empty()) {
        if (to[0] == "motec")
            options.format = Format::Motec;
        else if (to[0] == "csv")
            options.format = Format::Csv;
        else
            return usage("--to: unknown format \"" + to[0] + "\" (motec or csv)");
        options.output = to[1];
        if (options.output.empty()) return usage("--to: an empty output name");
    }
    // The lap table alone is enough to run; the format then stays None and no session gets a file.
    if (options.format == Format::None && options.laps.empty()) return usage("nothing to write: give --to motec OUT.ld, --to csv OUT.csv or --laps OUT.csv");
    result.options = options;
    return result;
}

// The exporter lives for this one expression, so its references stay valid, and its destructor
// clears away temporary files even if an exception passes through.
int run(const std::string& program, const Options& options, FileSystem& files, Console& console) {
    return Exporter(program, options, files, console).run();
}

}  // namespace exporter
