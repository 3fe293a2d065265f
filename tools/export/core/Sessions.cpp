/*
 * Finds the sessions in a stream of block images, puts each on a log time axis and collects the
 * player's laps. SessionScanner::add takes every image in order: the splitter decides whether a
 * session begins, the clock times the record, and note reads the texts and the player's lap
 * record. A new session first closes the one before it, and finish closes the last, so a session's
 * log length holds only after that. beacons then turns a closed session's crossings into laps.
 */
#include "tools/export/core/Sessions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "bridge/core/BridgeBlock.h"
#include "plugin/publisher/TelemetryBlock.h"

namespace exporter {

namespace {

using bridge::BridgeBlock;
using bridge::CarEntry;
using bridge::loadAt;

constexpr std::size_t kSessionInfo = offsetof(BridgeBlock, sessionInfo);
constexpr std::size_t kWeekend = offsetof(BridgeBlock, weekendInfo);

// The cast would turn a negative car into a huge offset, so callers rule that out first.
std::size_t carAt(int car) { return offsetof(BridgeBlock, cars) + sizeof(CarEntry) * static_cast<std::size_t>(car); }

bool allZero(const std::uint8_t* bytes, std::size_t size) {
    return std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; });
}

std::string trimmed(std::string text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    std::size_t front = 0;
    while (front < text.size() && blank(text[front])) ++front;
    return text.substr(front);
}

// The session's entry in the weekend's list ("Practice 10 min, Race 2 laps"), counted from 1.
std::string sessionName(const std::string& sessions, std::int32_t num) {
    // For "Practice, Race" and num 2 the first comma moves begin to 9 and the second round returns
    // "Race". A num past the list, below 1 or at an empty entry gives "Session" and the number.
    if (num >= 1) {
        std::size_t begin = 0;
        for (std::int32_t i = 1;; ++i) {
            const std::size_t comma = sessions.find(',', begin);
            if (i == num) {
                std::string item = trimmed(sessions.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
                if (!item.empty()) return item;
                break;
            }
            // Without this stop npos + 1 would wrap to 0 and the scan would start over at the
            // front of the list.
            if (comma == std::string::npos) break;
            begin = comma + 1;
        }
    }
    return "Session " + std::to_string(num);
}

}  // namespace

std::string blockText(std::span<const std::uint8_t> field) {
    std::string out;
    for (const std::uint8_t byte : field) {
        if (byte == 0) break;
        if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte < 0xA0)) {
            out += ' ';
        } else if (byte < 0x80) {
            out += static_cast<char>(byte);
        } else {
            // Latin-1 from 0xA0 up takes two bytes in UTF-8: 0xE9 becomes 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return trimmed(out);
}

// Remembers what it saw, so it must be given each image once and in order; a second call with the
// same image returns false.
bool SessionSplitter::startsSession(std::span<const std::uint8_t> image) noexcept {
    if (kind_ == BlockKind::Kestro) {
        const auto num = loadAt<std::int32_t>(image.data(), kSessionInfo + bridge::session::kNum);
        const auto cookie = loadAt<std::int32_t>(image.data(), kSessionInfo + bridge::session::kCookie);
        // A full reset zeroes the marks; the same pair coming back after it is the same session.
        if (num == 0 && cookie == 0) return false;
        if (marked_ && num == num_ && cookie == cookie_) return false;
        // The first pair only marks the session already open. Of the pairs (1,7), (0,0), (1,7),
        // (2,7) only the last returns true.
        const bool starts = marked_;
        marked_ = true;
        num_ = num;
        cookie_ = cookie;
        return starts;
    }
    const bool active = loadAt<std::int32_t>(image.data(), offsetof(plugin::TelemetryBlock, vehicleActive)) != 0;
    const std::uint32_t count = loadAt<std::uint32_t>(image.data(), offsetof(plugin::TelemetryBlock, updateCount));
    // A spawn after a despawn, or a new mapping whose count starts again while the old one was
    // still active when the recorder looked.
    const bool starts = marked_ && active && (!active_ || count < count_);
    // Stays set through a despawn, so the first spawn of a recording is no split but the next one
    // is.
    if (active) marked_ = true;
    active_ = active;
    count_ = count;
    return starts;
}

// held_ is kept on purpose: at() compares the new session's first sample with it to tell a
// leftover of the session before from a fresh one.
void LogClock::restart() noexcept {
    paused_ = false;
    timed_ = false;
    last_ = log_ = runLog_ = 0;
    game_ = runGame_ = 0;
}

std::uint64_t LogClock::onRun(double seconds) const noexcept {
    // Within a run the log is the run's start plus the game's time since, so rounding adds up nowhere.
    const double since = (seconds - runGame_) * 1e6;
    // The limit is applied before the conversion, so a huge game time never reaches llround. With
    // last_ at 6400000 it is 6400000 + 100000 + 250000 = 6750000.
    const double limit = static_cast<double>(ahead(last_));
    const double at = static_cast<double>(runLog_) + since;
    // Written as a negation so that a NaN also ends up at 0.
    if (!(at > 0)) return 0;
    return at >= limit ? ahead(last_) : static_cast<std::uint64_t>(std::llround(at));
}

std::uint64_t LogClock::at(std::uint64_t micros, std::span<const std::uint8_t> sample) noexcept {
    micros = std::max(micros, last_);
    const std::uint64_t wall = micros - last_;
    last_ = micros;
    if (kind_ != BlockKind::Kestro) return log_ = micros;
    const bool none = allZero(sample.data(), sample.size());
    // Must be compared before held_ is overwritten below.
    const bool held = std::memcmp(sample.data(), held_, sizeof held_) == 0;
    std::memcpy(held_, sample.data(), sizeof held_);
    const double seconds = loadAt<double>(sample.data(), bridge::kind0::kSampleTime);
    if (!timed_) {
        // paused_ still describes the image before this record, which is the one that held during
        // the time now being added.
        if (!paused_) log_ += wall;
        if (none || held || !std::isfinite(seconds)) return log_;
        timed_ = true;
        // The first game time opens a run at the log's present place, so the game's absolute value
        // does not matter.
        game_ = runGame_ = seconds;
        runLog_ = log_;
        return log_;
    }
    if (none || !std::isfinite(seconds) || seconds == game_) return log_;
    if (seconds < game_) {
        // A clock that jumps back: a run of its own from where the log stands.
        game_ = runGame_ = seconds;
        runLog_ = log_;
        return log_;
    }
    game_ = seconds;
    const std::uint64_t next = onRun(seconds);
    // A jump too far forward is cut and a new run starts at the cut, so later samples add only
    // their own steps. At micros 1000000 the log can stand at 1265625 at most.
    if (next >= ahead(micros)) {
        runGame_ = seconds;
        runLog_ = log_ = std::max(log_, ahead(micros));
        return log_;
    }
    log_ = std::max(log_, next);
    return log_;
}

void LogClock::see(std::span<const std::uint8_t> image) noexcept {
    if (kind_ == BlockKind::Kestro) paused_ = image[offsetof(BridgeBlock, gamePaused)] != 0;
}

std::uint64_t LogClock::end(std::uint64_t micros) noexcept {
    micros = std::max(micros, last_);
    if (kind_ != BlockKind::Kestro) return log_ = micros;
    // The time since the last record is added up to the same lead limit; the inner max keeps the
    // log from shrinking when it already stands beyond that limit.
    if (!paused_) log_ = std::min(log_ + (micros - last_), std::max(log_, ahead(micros)));
    last_ = micros;
    return log_;
}

std::uint64_t LogClock::game(double seconds) const noexcept {
    // More than a second from the last sample, the moment may belong to another run of the clock,
    // so it is not measured on this one.
    if (!timed_ || !std::isfinite(seconds) || std::fabs(seconds - game_) > 1.0) return log_;
    return onRun(seconds);
}

SessionScanner::SessionScanner(BlockKind kind, std::int64_t start) noexcept
    : kind_(kind), start_(start), splitter_(kind), clock_(kind) {}

bool SessionScanner::add(std::span<const std::uint8_t> image, std::uint64_t micros) {
    // On the very first image the splitter is not asked here; it gets that image further down, so
    // that it still sees every image once.
    if (sessions_.empty() || splitter_.startsSession(image)) {
        if (sessions_.size() == kMaxSessions) {
            error_ = "the recording holds more than " + std::to_string(kMaxSessions) + " sessions";
            return false;
        }
        if (!sessions_.empty()) {
            sessions_.back().endMicros = micros;
            // The clock must be ended before restart() below clears it. It counts from the
            // session's own start, hence the subtraction.
            sessions_.back().logMicros = clock_.end(micros - sessions_.back().startMicros);
            crossings_ += sessions_.back().crossings.size();
        }
        clock_.restart();
        Session session;
        session.firstImage = images_;
        session.startMicros = micros;
        session.info.shortComment = kind_ == BlockKind::Kestro ? "Local\\HVKestro" : "Local\\HVMOVENNATelemetry";
        // The cap keeps an extreme time from turning negative in the cast.
        setLocalTime(session.info, start_ + static_cast<std::int64_t>(std::min<std::uint64_t>(micros, INT64_MAX / 2)));
        if (kind_ == BlockKind::Movenna) {
            session.info.session = "Session " + std::to_string(sessions_.size() + 1);
            session.info.driver = "Player";
            session.info.vehicle = "Movenna";
        }
        sessions_.push_back(std::move(session));
        // The first image of a session (the first of all, or after the split) primes its laps.
        if (sessions_.size() == 1) splitter_.startsSession(image);
        lastPlayer_ = -1;
    }
    Session& session = sessions_.back();
    ++session.images;
    ++images_;
    (void)clock_.at(micros - session.startMicros, image.subspan(offsetof(BridgeBlock, kind0Data), sizeof(BridgeBlock::kind0Data)));
    // Comes after at(), which needs the pause state from before this record.
    clock_.see(image);
    // Comes after the clock has taken this image's sample, because note places a crossing relative
    // to that sample.
    if (kind_ == BlockKind::Kestro) note(image, session);
    if (crossings_ + session.crossings.size() > kMaxCrossings) {
        error_ = "the recording holds more than " + std::to_string(kMaxCrossings) + " laps of the player";
        return false;
    }
    return true;
}

void SessionScanner::note(std::span<const std::uint8_t> image, Session& session) {
    const std::uint8_t* block = image.data();
    // The texts change seldom: they are read again only when their bytes did.
    const auto differs = [](std::vector<std::uint8_t>& seen, const std::uint8_t* bytes, std::size_t size) {
        if (seen.size() == size && std::memcmp(seen.data(), bytes, size) == 0) return false;
        seen.assign(bytes, bytes + size);
        return true;
    };
    // A new session starts with blank details, so its first image is read in full even when the
    // bytes equal those of the session before.
    const bool fresh = session.images == 1;
    // Both comparisons run before the test below; joined by || directly, the second could be
    // skipped and its stored copy would go stale.
    const bool weekend = differs(weekend_, block + kWeekend, sizeof(BridgeBlock::weekendInfo));
    const bool marks = differs(sessionInfo_, block + kSessionInfo, sizeof(BridgeBlock::sessionInfo));
    if (weekend || marks || fresh) {
        const std::string track = blockText(image.subspan(kWeekend + bridge::weekend::kTrack, bridge::weekend::kTrackSize));
        if (!track.empty()) session.info.venue = track;
        const std::string sessions = blockText(image.subspan(kWeekend + bridge::weekend::kSessions, bridge::weekend::kSessionsSize));
        const auto num = loadAt<std::int32_t>(block, kSessionInfo + bridge::session::kNum);
        // Without the game's session number, the session's place in the recording names it.
        if (num >= 1)
            session.info.session = sessionName(sessions, num);
        else if (session.info.session.empty())
            session.info.session = "Session " + std::to_string(sessions_.size());
    }

    const int player = playerCar(image);
    if (player < 0) {
        // Forgetting the car makes the next image with a player count as a first look, so an old
        // lap record is not taken for a crossing.
        lastPlayer_ = -1;
        return;
    }
    const std::size_t car = carAt(player);
    const bool entry = differs(driver_, block + car, 1 + sizeof(CarEntry::driverEntry));
    if (entry || player != lastPlayer_ || fresh) {
        if (block[car + offsetof(CarEntry, driverPresent)] != 0) {
            const std::string name =
                blockText(image.subspan(car + offsetof(CarEntry, driverEntry) + bridge::driver::kName, bridge::driver::kNameSize));
            // An empty name, like an absent driver, leaves the last known one in place.
            if (!name.empty()) session.info.driver = name;
        }
        session.info.vehicle = "Car " + std::to_string(player);
    }

    const std::uint8_t* lap = block + car + offsetof(CarEntry, lapRecord);
    // Taken before lastPlayer_ is updated, just as changed is taken before lastLap_ is.
    const bool seen = player == lastPlayer_;
    lastPlayer_ = player;
    const bool changed = std::memcmp(lap, lastLap_, sizeof lastLap_) != 0;
    std::memcpy(lastLap_, lap, sizeof lastLap_);
    // A reset zeroes the record; a zero record is no crossing. The first look at a car only
    // learns what it held before.
    if (!seen || !changed || allZero(lap, sizeof lastLap_)) return;
    Crossing crossing;
    // At the crossing's own game time, on the clock of the sample the image holds.
    crossing.micros = clock_.game(loadAt<double>(lap, bridge::lap::kTime));
    // Keeps the crossings in time order, which lets beacons stop at the first one past the end.
    if (!session.crossings.empty()) crossing.micros = std::max(crossing.micros, session.crossings.back().micros);
    crossing.lap = loadAt<std::uint32_t>(lap, bridge::lap::kLap);
    crossing.timed = (lap[bridge::lap::kFlags] & 1u) == 0;
    crossing.lapTime = loadAt<double>(block, car + offsetof(CarEntry, lastLapTime));
    // Refuses NaN, infinity, zero and negative times. The upper bound keeps the milliseconds below
    // 10^9, so they fit the 32 bits beacons uses.
    if (crossing.timed && !(std::isfinite(crossing.lapTime) && crossing.lapTime > 0 && crossing.lapTime < 1e6)) crossing.timed = false;
    session.crossings.push_back(crossing);
}

void SessionScanner::finish(std::uint64_t endMicros) {
    if (sessions_.empty()) return;
    Session& last = sessions_.back();
    // An end before the session's start would make the subtraction below wrap.
    last.endMicros = std::max(endMicros, last.startMicros);
    last.logMicros = clock_.end(last.endMicros - last.startMicros);
}

Beacons beacons(const Session& session) {
    Beacons out;
    const std::uint64_t length = session.logMicros;
    std::uint64_t previous = 0;
    std::uint32_t fastestMillis = 0;
    for (const Crossing& crossing : session.crossings) {
        // The log has no place for a crossing after its end, and those that follow are no earlier.
        if (crossing.micros > length) break;
        // A crossing without a lap time (an out lap) is a lap of its own, as long as the log saw it.
        const auto millis = crossing.timed ? static_cast<std::uint32_t>(std::llround(crossing.lapTime * 1e3))
                                           : static_cast<std::uint32_t>((std::max(crossing.micros, previous) - previous + 500) / 1000);
        // An untimed crossing at 95000000 gives a lap of 95000 ms that cannot be fastest; a timed
        // one of 90.0 s after it gives 90000 ms and sets fastest to 1. On a tie the earlier lap
        // stays.
        if (crossing.timed && (!out.fastest || millis < fastestMillis)) {
            out.fastest = out.laps.size();
            fastestMillis = millis;
        }
        out.laps.push_back({crossing.micros, millis});
        previous = crossing.micros;
    }
    return out;
}

void setLocalTime(motec::SessionInfo& info, std::int64_t unixMicros) {
    // Whole seconds only; the fraction is dropped.
    const std::time_t seconds = static_cast<std::time_t>(unixMicros / 1000000);
    std::tm local{};
#ifdef _WIN32
    // The Windows call takes its arguments in the opposite order to the POSIX one. If either
    // fails, info keeps its old date and time.
    if (localtime_s(&local, &seconds) != 0) return;
#else
    if (localtime_r(&seconds, &local) == nullptr) return;
#endif
    // std::tm counts years from 1900 and months from 0.
    info.year = local.tm_year + 1900;
    info.month = local.tm_mon + 1;
    info.day = local.tm_mday;
    info.hour = local.tm_hour;
    info.minute = local.tm_min;
    info.second = local.tm_sec;
}

}  // namespace exporter
