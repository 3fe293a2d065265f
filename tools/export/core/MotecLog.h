#pragma once
// MoTeC i2 logs: the .ld file of samples and the .ldx beside it with the lap beacons.
//
// The .ld format has no published description; the layout below is the one the open readers and
// writers of the format agree on. Integers little-endian, texts Windows-1252 padded with NULs (a
// text may fill its field), offsets from the start of the file. Fields not listed are zero.
//
//   header    0     1762 bytes
//     0    u32  0x40, the format's marker
//     8    u32  offset of the first channel record
//     12   u32  offset of the first channel's samples
//     36   u32  offset of the event block
//     64   u16  1, u16 0x4240, u16 0x000F   constants every reader expects
//     70   u32  device serial (0x1F44)
//     74   8    device type ("ADL")
//     82   u16  device version (420), u16 0xADB0
//     86   u32  channel count
//     94   16   date "dd/mm/yyyy"
//     126  16   time "hh:mm:ss"
//     158  64   driver
//     222  64   vehicle id
//     350  64   venue
//     1502 u32  0x000C81A4 (the logger's "pro logging" mark)
//     1572 64   short comment
//   event     1762  1154 bytes: 0 event (64), 64 session (64), 128 comment (1024), 1152 u16 venue block offset
//   venue     2916  1100 bytes: 0 venue (64), 1098 u16 vehicle block offset
//   vehicle   4016  260 bytes:  0 vehicle id (64), 192 u32 weight, 196 type (32), 228 comment (32)
//   channels  4276  one 124-byte record per channel, in order, a doubly linked list:
//     0    u32  previous record (0 for the first)     4   u32  next record (0 for the last)
//     8    u32  offset of the samples                  12  u32  sample count
//     16   u16  record number (0x2EE1 + index)        18  u16  sample type: 0x07 float; 0x00, 0x03, 0x05 integer
//     20   u16  sample size in bytes (2 or 4)         22  u16  rate in Hz
//     24   i16  shift   26 i16 multiplier   28 i16 scale   30 i16 decimal places
//     32   32   name    64 8 short name      72 12 unit
//   samples   after the records, each channel's samples one after another, in channel order.
//
// A stored sample r stands for (r / scale * 10^-decimals + shift) * multiplier. This writer keeps
// shift 0, multiplier 1 and scale 1 (where readers disagree on how shift and multiplier combine,
// those values make them agree) and stores every channel as 32-bit integers with its decimals:
// the value is r * 10^-decimals, exact to the channel's decimals for |value| up to
// 2147483647 * 10^-decimals (with 6 decimals, 2147.483647), clamped beyond.
//
// The .ldx is XML that i2 reads beside the .ld: a "Beacons" marker group with one marker per lap
// line crossing (time in microseconds from the first sample) and a Details list with Total Laps,
// Fastest Time and Fastest Lap. i2 makes a lap of the stretch before the first beacon, of each
// stretch between two, and of the one after the last, numbered from 1.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace exporter::motec {

namespace layout {
inline constexpr std::uint32_t kMarker = 0x40;
inline constexpr std::size_t kHeaderSize = 1762;
inline constexpr std::size_t kEventSize = 1154;
inline constexpr std::size_t kVenueSize = 1100;
inline constexpr std::size_t kVehicleSize = 260;
inline constexpr std::size_t kChannelSize = 124;

inline constexpr std::size_t kEventAt = kHeaderSize;
inline constexpr std::size_t kVenueAt = kEventAt + kEventSize;
inline constexpr std::size_t kVehicleAt = kVenueAt + kVenueSize;
inline constexpr std::size_t kChannelsAt = kVehicleAt + kVehicleSize;

// Header fields: offset and, for texts, width.
inline constexpr std::size_t kFirstChannelAt = 8, kFirstSamplesAt = 12, kEventPointerAt = 36;
inline constexpr std::size_t kConstantsAt = 64, kSerialAt = 70, kDeviceTypeAt = 74, kDeviceVersionAt = 82;
inline constexpr std::size_t kChannelCountAt = 86;
inline constexpr std::size_t kDateAt = 94, kDateWidth = 16, kTimeAt = 126, kTimeWidth = 16;
inline constexpr std::size_t kDriverAt = 158, kVehicleIdAt = 222, kVenueNameAt = 350, kHeaderTextWidth = 64;
inline constexpr std::size_t kProLoggingAt = 1502, kShortCommentAt = 1572;

// Event, venue and vehicle blocks, from their own start.
inline constexpr std::size_t kEventNameAt = 0, kSessionAt = 64, kEventCommentAt = 128, kEventCommentWidth = 1024;
inline constexpr std::size_t kVenuePointerAt = 1152, kVehiclePointerAt = 1098;
inline constexpr std::size_t kVehicleWeightAt = 192, kVehicleTypeAt = 196, kVehicleCommentAt = 228, kVehicleTextWidth = 32;

// A channel record, from its start.
inline constexpr std::size_t kPreviousAt = 0, kNextAt = 4, kSamplesAt = 8, kCountAt = 12, kNumberAt = 16;
inline constexpr std::size_t kTypeAt = 18, kSampleSizeAt = 20, kRateAt = 22;
inline constexpr std::size_t kShiftAt = 24, kMultiplierAt = 26, kScaleAt = 28, kDecimalsAt = 30;
inline constexpr std::size_t kNameAt = 32, kNameWidth = 32, kShortNameAt = 64, kShortNameWidth = 8;
inline constexpr std::size_t kUnitAt = 72, kUnitWidth = 12;

inline constexpr std::uint16_t kFirstRecordNumber = 0x2EE1;
inline constexpr std::uint16_t kTypeFloat = 0x07, kTypeInteger = 0x05;
inline constexpr std::uint16_t kSampleSize = 4;  // every channel: 32-bit integers

static_assert(kVenueAt == 2916 && kVehicleAt == 4016 && kChannelsAt == 4276);
static_assert(kShortCommentAt + kHeaderTextWidth <= kHeaderSize && kProLoggingAt + 4 <= kShortCommentAt);
static_assert(kVenueNameAt + kHeaderTextWidth <= kProLoggingAt);
static_assert(kEventCommentAt + kEventCommentWidth == kVenuePointerAt && kVenuePointerAt + 2 == kEventSize);
static_assert(kVehiclePointerAt + 2 == kVenueSize);
static_assert(kVehicleCommentAt + kVehicleTextWidth == kVehicleSize);
static_assert(kUnitAt + kUnitWidth + 40 == kChannelSize);
// The event block points at the venue block and the venue block at the vehicle block in 16 bits.
static_assert(kVehicleAt <= 0xFFFF);
}  // namespace layout

// Where the log's bytes go. Writes land at absolute offsets, so every channel's samples can be
// written into their own place while the recording is read once, in order.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    // false when the bytes could not be written (the writer then fails)
    virtual bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
};

struct Channel {
    std::string name;       // i2's conventional name where it has one ("Ground Speed"), at most 32 chars
    std::string shortName;  // at most 8 chars
    std::string unit;       // i2's unit text ("km/h", "rpm", "G", "deg", "%", "s", "m", "l", "C"), at most 12 chars
    std::uint32_t rateHz;   // steady sample rate of this channel (>= 1)
    int decimals;           // decimal places that keep the block's precision (0..6)
    bool integral;          // whole numbers only (gear, lap number): stored as an integer type
};

struct SessionInfo {
    std::string driver;       // the player's driver entry
    std::string vehicle;
    std::string venue;        // the track
    std::string session;      // the session's name ("Race", "Practice"...)
    std::string shortComment; // e.g. the tool and block
    std::string event;        // may be empty
    // local date and time of the session's start
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Largest rate a channel record holds (16 bits).
inline constexpr std::uint32_t kMaxRateHz = 0xFFFF;
inline constexpr int kMaxDecimals = 6;

// The smallest and largest value a channel stores, in its unit (beyond them add() clamps).
[[nodiscard]] double lowestStored(const Channel& channel) noexcept;
[[nodiscard]] double highestStored(const Channel& channel) noexcept;

// Bytes of the whole .ld for these channels and counts (what a sink must hold).
[[nodiscard]] std::uint64_t logSize(std::span<const std::uint64_t> sampleCounts) noexcept;

// Writes one .ld log. sampleCounts[i] is the exact number of samples channel i will get (the
// program knows it from its first pass), so the layout is fixed before the first sample.
// Memory stays bounded: each channel's samples are buffered a little and written into place.
// Throws std::invalid_argument when the channels cannot be written: counts not one per channel,
// a rate outside 1..kMaxRateHz, decimals outside 0..kMaxDecimals, more than 4 GiB of file.
// Texts are written as Windows-1252 (what i2 shows), cut to their fields.
class Writer {
public:
    Writer(ByteSink& sink, SessionInfo info, std::vector<Channel> channels, std::vector<std::uint64_t> sampleCounts);
    // Writes the header and the channel list. false when the sink failed.
    [[nodiscard]] bool begin();
    // The next sample of channel `channel`, in time order for that channel, in the channel's unit.
    // Values are rounded to the channel's decimals and clamped to what its stored type holds.
    // Halves round away from zero; a NaN is stored as 0. A channel index out of range, a sample
    // beyond the channel's count or one before begin() is not written and makes finish() fail.
    void add(std::size_t channel, double value);
    // Flushes. true only when every channel got exactly its count and every write succeeded.
    [[nodiscard]] bool finish();

private:
    static constexpr std::size_t kBufferSamples = 1024;
    struct Lane {
        std::uint64_t samplesAt = 0;  // offset of the channel's first sample
        std::uint64_t count = 0;      // samples it gets
        std::uint64_t added = 0;      // samples add() took
        std::uint64_t flushed = 0;    // samples written to the sink
        double factor = 1;            // 10^decimals
        std::vector<std::uint8_t> buffer;  // kBufferSamples samples, allocated once
    };
    bool write(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    void flush(Lane& lane);

    ByteSink& sink_;
    SessionInfo info_;
    std::vector<Channel> channels_;
    std::vector<Lane> lanes_;
    bool begun_ = false;
    bool failed_ = false;    // a write failed: nothing more is written
    bool misused_ = false;   // a sample went nowhere
};

// The .ldx beside the log: one beacon per completed lap, at microseconds since the log's first
// sample, in order; fastestLap is the 0-based index of the lap i2 marks as the fastest.
struct Lap {
    std::uint64_t endMicros;    // when the lap ended, on the log's time axis
    std::uint32_t lapMillis;    // the game's own lap time
};
// So that i2's lap table shows the game's times, a beacon follows the one before it by the lap's
// game time wherever that lands within kLapJoinMicros of endMicros (on the game's clock they
// differ by the millisecond's rounding; more only in a damaged recording); elsewhere it stands at endMicros. A first lap that began
// after the log's start gets a beacon at its start too, so the time before it is a lap of its own.
// A lap that does not end after the beacon before it is left out.
inline constexpr std::uint64_t kLapJoinMicros = 50'000;
[[nodiscard]] std::string ldxDocument(std::span<const Lap> laps, std::optional<std::size_t> fastestLap, const SessionInfo& info);

}  // namespace exporter::motec
