#pragma once
// The sessions of a recording and the player's laps in each, found in a first pass over it.
//
// A session of Local\HVKestro is a run of the bridge's session information (number and cookie):
// it begins where they change to a new pair. A session of Local\HVMOVENNATelemetry is one spawned
// vehicle: it begins where the block turns active again after a despawn, or where a new mapping
// starts its count afresh. What comes before the first session's marks belongs to it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/export/core/Channels.h"
#include "tools/export/core/MotecLog.h"

namespace exporter {

// The log's time axis, one per session, fed every record of it in order.
//
// For Local\HVKestro it is the game's own clock, the sample's game time: a record stands at the
// game time of the sample the image holds after it, so an event between samples takes the time of
// the sample before it, and a lap in the log lasts what the game timed, whatever the game's clock
// and the recording's drift apart and however long the game was paused. The log follows the
// game's steps within a run of its clock: a clock that stands stands, one that jumps back stands
// there and goes on from its new value, a time that is no number counts nothing, and the log is
// never more than 1/64 and a quarter of a second ahead of the recording's time (a hostile jump
// forward is cut there). Where the block has no game time of the session (before its first
// sample: an all-zero one, or the one the block still held from the session before) and after the
// last record, the recording's time stands in, less the stretches the block said the game was
// paused. Local\HVMOVENNATelemetry has no game clock: there the log's time is the recording's.
class LogClock {
public:
    explicit LogClock(BlockKind kind) noexcept : kind_(kind) {}
    // A new session: its clock starts at the first sample other than the one the block held.
    void restart() noexcept;
    // A record at micros (since the session's start) whose image holds sample (the bytes of the
    // sample's payload) after it: its time on the log's axis.
    [[nodiscard]] std::uint64_t at(std::uint64_t micros, std::span<const std::uint8_t> sample) noexcept;
    // The image after that record.
    void see(std::span<const std::uint8_t> image) noexcept;
    // The session ends at micros: the log's length.
    [[nodiscard]] std::uint64_t end(std::uint64_t micros) noexcept;
    // A moment of the game's clock (seconds) near the last sample, on the log's axis; the last
    // record's time where there is no game time or the moment is far from it.
    [[nodiscard]] std::uint64_t game(double seconds) const noexcept;

private:
    [[nodiscard]] static std::uint64_t ahead(std::uint64_t micros) noexcept { return micros + micros / 64 + 250000; }
    [[nodiscard]] std::uint64_t onRun(double seconds) const noexcept;

    BlockKind kind_;
    bool paused_ = false;
    bool timed_ = false;         // the session has a game time
    std::uint64_t last_ = 0;     // the last record's micros
    std::uint64_t log_ = 0;      // and its time on the log
    double game_ = 0;            // the last sample's game time
    std::uint64_t runLog_ = 0;   // where the current run of the game's clock began on the log
    double runGame_ = 0;         // and on the game's clock
    std::uint8_t held_[20] = {}; // the sample the block held before
};

// One crossing of the line by the player's car.
struct Crossing {
    std::uint64_t micros = 0;  // on the log's axis: the game's time of the crossing
    std::uint32_t lap = 0;     // the game's lap field
    bool timed = false;        // the crossing gives a lap time
    double lapTime = 0;        // the game's lap time, seconds
};

struct Session {
    std::uint64_t firstImage = 0;   // index of its first image in the recording
    std::uint64_t startMicros = 0;  // since the recording's start
    std::uint64_t endMicros = 0;    // where the next session starts, or the recording ends
    std::uint64_t logMicros = 0;    // the log's length, on its time axis
    std::uint64_t images = 0;
    motec::SessionInfo info;
    std::vector<Crossing> crossings;
};

// Guards against a damaged or hostile recording that changes its marks at every image, so that
// what the first pass keeps stays small (a crossing every minute for 70 days is 100,000).
inline constexpr std::size_t kMaxSessions = 1000;
inline constexpr std::size_t kMaxCrossings = 100000;  // in all sessions together

// Tells where sessions begin, one image after the other.
class SessionSplitter {
public:
    explicit SessionSplitter(BlockKind kind) noexcept : kind_(kind) {}
    // True when image (the block after the next record) begins a session other than the first.
    bool startsSession(std::span<const std::uint8_t> image) noexcept;

private:
    BlockKind kind_;
    bool marked_ = false;  // the current session has its marks
    std::int32_t num_ = 0, cookie_ = 0;
    bool active_ = false;
    std::uint32_t count_ = 0;
};

// The first pass: sessions, their details and the player's crossings.
class SessionScanner {
public:
    SessionScanner(BlockKind kind, std::int64_t recordingStartUnixMicros) noexcept;
    // Every image in order, with its time since the recording's start. False when the recording
    // holds more sessions or crossings than any real one does (error() says which).
    bool add(std::span<const std::uint8_t> image, std::uint64_t micros);
    // After the last image; endMicros is when the recording stopped.
    void finish(std::uint64_t endMicros);

    [[nodiscard]] const std::vector<Session>& sessions() const noexcept { return sessions_; }
    [[nodiscard]] const std::string& error() const noexcept { return error_; }

private:
    void note(std::span<const std::uint8_t> image, Session& session);

    BlockKind kind_;
    std::int64_t start_;
    SessionSplitter splitter_;
    LogClock clock_;
    std::vector<Session> sessions_;
    std::uint64_t images_ = 0;
    std::size_t crossings_ = 0;  // of the sessions before the last
    int lastPlayer_ = -1;
    std::uint8_t lastLap_[20] = {};
    std::vector<std::uint8_t> weekend_, sessionInfo_, driver_;  // as last read
    std::string error_;
};

// The laps of a session's .ldx: one per crossing, at the log's time of it, with the game's
// lap time (a crossing without one, an out lap, with the time the log saw it take); the .ldx
// places the beacons so that i2 shows the game's times. fastest is the index of the shortest
// timed lap.
struct Beacons {
    std::vector<motec::Lap> laps;
    std::optional<std::size_t> fastest;
};
[[nodiscard]] Beacons beacons(const Session& session);

// Local date and time (of the machine) of a moment given as microseconds since 1970 UTC.
void setLocalTime(motec::SessionInfo& info, std::int64_t unixMicros);

// A text field of a block: the bytes up to the first zero, as Latin-1 in UTF-8 without control characters.
[[nodiscard]] std::string blockText(std::span<const std::uint8_t> field);

}  // namespace exporter
