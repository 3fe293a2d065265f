/*
 * Writes a log in the .ld layout through a sink and builds the XML document that goes beside it.
 * The Writer constructor checks the channels and gives each one a fixed region of the file,
 * begin() writes the header blocks and channel records, add() turns values into scaled integers
 * and buffers them per channel, and finish() flushes what is left and tells whether the log is
 * whole. A failed write or a misplaced sample sets a flag that stays set, so callers may ignore
 * single samples and judge by finish(). ldxDocument() is independent of the Writer and works from
 * lap times alone.
 */
#include "tools/export/core/MotecLog.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace exporter::motec {

namespace {

using namespace layout;

constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFFu;  // every offset in the file is 32 bits
constexpr double kRawMax = 2147483647.0;
constexpr double kRawMin = -2147483648.0;

// Indexed by a channel's decimals, so an index must lie in 0..kMaxDecimals; the constructor checks
// that and the two range functions clamp to it.
constexpr std::array<double, kMaxDecimals + 1> kPowersOfTen{1, 10, 100, 1e3, 1e4, 1e5, 1e6};

// Lowest byte first, whatever the host's byte order: 0x1F44 as 32 bits becomes 44 1F 00 00. A
// negative value is sign-extended by the cast, so its low bytes are its two's complement form. The
// caller must leave sizeof(T) bytes after at.
template <class T>
void putLittle(std::span<std::uint8_t> out, std::size_t at, T value) {
    const auto bits = static_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) out[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// Windows-1252 bytes 0x80..0x9F by the code point they stand for (0: unassigned).
constexpr std::array<char32_t, 32> kCp1252High{
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

// ASCII and 0xA0..0xFF have the same number in both sets; only 0x80..0x9F needs the table. The
// zero entries are skipped there so that U+0000 does not match an unassigned slot.
std::uint8_t toCp1252(char32_t c) {
    if (c >= 0x20 && c < 0x7F) return static_cast<std::uint8_t>(c);
    if (c >= 0xA0 && c <= 0xFF) return static_cast<std::uint8_t>(c);
    for (std::size_t i = 0; i < kCp1252High.size(); ++i) {
        if (kCp1252High[i] != 0 && kCp1252High[i] == c) return static_cast<std::uint8_t>(0x80 + i);
    }
    return '?';  // control characters and what the code page lacks
}

// The text's UTF-8 as Windows-1252, one byte a character; a byte that is not UTF-8 becomes '?'.
std::string cp1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<std::uint8_t>(utf8[i]);
        std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
        // The lead byte gives its low bits and each following byte adds six. E2 82 AC starts as 2,
        // becomes 0x82, then 0x20AC, which toCp1252 turns into byte 0x80.
        char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
        bool good = length != 0 && i + length <= utf8.size();
        for (std::size_t k = 1; good && k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(utf8[i + k]);
            good = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3Fu);
        }
        constexpr std::array<char32_t, 5> kSmallest{0, 0, 0x80, 0x800, 0x10000};
        // Refuses a character spelled with more bytes than it needs, a surrogate, and anything
        // above U+10FFFF. C0 80 decodes to 0, below the 0x80 that two bytes must reach.
        if (good && (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) good = false;
        if (!good) {
            out.push_back('?');
            // Only the one byte is skipped, so decoding picks up again at the next valid lead
            // byte. A text cut off after E2 82 gives two question marks.
            ++i;
            continue;
        }
        out.push_back(static_cast<char>(toCp1252(c)));
        i += length;
    }
    return out;
}

// Cutting after the conversion counts characters, not UTF-8 bytes, and cannot split one. The rest
// of the field is left untouched, so the padding relies on the caller having zeroed the buffer.
void putText(std::span<std::uint8_t> out, std::size_t at, std::size_t width, std::string_view utf8) {
    const std::string text = cp1252(utf8);
    const std::size_t n = std::min(width, text.size());
    for (std::size_t i = 0; i < n; ++i) out[at + i] = static_cast<std::uint8_t>(text[i]);
}

std::uint64_t channelsEnd(std::size_t channelCount) { return kChannelsAt + kChannelSize * static_cast<std::uint64_t>(channelCount); }

// With factor 100, 123.456 scales to 12345.6 and is stored as 12346. The limits are tested before
// the cast because converting an out-of-range double to an integer is undefined; infinities end at
// the limits too.
std::int32_t toRaw(double value, double factor) {
    if (std::isnan(value)) return 0;
    const double scaled = std::round(value * factor);
    if (scaled >= kRawMax) return std::numeric_limits<std::int32_t>::max();
    if (scaled <= kRawMin) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(scaled);
}

}  // namespace

double lowestStored(const Channel& channel) noexcept {
    // Must choose the decimals as the constructor does for Lane::factor, or the reported range
    // would differ from where toRaw clamps. Two decimals give -21474836.48. The clamp keeps the
    // index valid for a channel no Writer has checked.
    const int decimals = channel.integral ? 0 : std::clamp(channel.decimals, 0, kMaxDecimals);
    return kRawMin / kPowersOfTen[static_cast<std::size_t>(decimals)];
}

double highestStored(const Channel& channel) noexcept {
    const int decimals = channel.integral ? 0 : std::clamp(channel.decimals, 0, kMaxDecimals);
    return kRawMax / kPowersOfTen[static_cast<std::size_t>(decimals)];
}

std::uint64_t logSize(std::span<const std::uint64_t> sampleCounts) noexcept {
    std::uint64_t size = channelsEnd(sampleCounts.size());
    for (const std::uint64_t count : sampleCounts) {
        // Tests by division before multiplying, so the sum cannot wrap round to a small size. The
        // saturated result is far above kMaxFileSize, so the constructor refuses it.
        if (count > (std::numeric_limits<std::uint64_t>::max() - size) / kSampleSize) return std::numeric_limits<std::uint64_t>::max();
        size += count * kSampleSize;
    }
    return size;
}

Writer::Writer(ByteSink& sink, SessionInfo info, std::vector<Channel> channels, std::vector<std::uint64_t> sampleCounts)
    : sink_(sink), info_(std::move(info)), channels_(std::move(channels)) {
    if (sampleCounts.size() != channels_.size()) throw std::invalid_argument("motec log: one sample count per channel");
    for (const Channel& channel : channels_) {
        if (channel.rateHz < 1 || channel.rateHz > kMaxRateHz) throw std::invalid_argument("motec log: a channel's rate is outside 1..65535 Hz");
        if (channel.decimals < 0 || channel.decimals > kMaxDecimals) throw std::invalid_argument("motec log: a channel's decimals are outside 0..6");
    }
    // This bound is what makes the later casts of offsets and sample counts to 32 bits lossless.
    if (logSize(sampleCounts) > kMaxFileSize) throw std::invalid_argument("motec log: more than 4 GiB of samples");

    lanes_.resize(channels_.size());
    // Regions lie back to back after the records. Two channels with 10 and 5 samples start at 4276
    // + 2 * 124 = 4524 and at 4564, and the file ends at 4584, the same as logSize().
    std::uint64_t at = channelsEnd(channels_.size());
    for (std::size_t i = 0; i < channels_.size(); ++i) {
        Lane& lane = lanes_[i];
        lane.samplesAt = at;
        lane.count = sampleCounts[i];
        lane.factor = channels_[i].integral ? 1.0 : kPowersOfTen[static_cast<std::size_t>(channels_[i].decimals)];
        // A channel with fewer than kBufferSamples samples gets a buffer of exactly its count, so
        // its last sample fills it and triggers the flush in add().
        lane.buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(lane.count, kBufferSamples)) * kSampleSize);
        at += lane.count * kSampleSize;
    }
}

// After the first failure the sink is not called again, and every later call returns false.
bool Writer::write(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (failed_) return false;
    if (!sink_.writeAt(offset, bytes)) failed_ = true;
    return !failed_;
}

bool Writer::begin() {
    // A second call writes nothing and also makes finish() fail.
    if (begun_) {
        misused_ = true;
        return false;
    }
    begun_ = true;
    const std::size_t count = channels_.size();
    const std::uint64_t firstSamples = channelsEnd(count);

    // One zeroed buffer covers the header and the event, venue and vehicle blocks, everything
    // before the first channel record; fields not set below stay zero.
    std::vector<std::uint8_t> head(kChannelsAt, 0);
    const std::span<std::uint8_t> h(head);
    putLittle<std::uint32_t>(h, 0, kMarker);
    putLittle<std::uint32_t>(h, kFirstChannelAt, count == 0 ? 0u : static_cast<std::uint32_t>(kChannelsAt));
    putLittle<std::uint32_t>(h, kFirstSamplesAt, static_cast<std::uint32_t>(firstSamples));
    putLittle<std::uint32_t>(h, kEventPointerAt, static_cast<std::uint32_t>(kEventAt));
    putLittle<std::uint16_t>(h, kConstantsAt, 1);
    putLittle<std::uint16_t>(h, kConstantsAt + 2, 0x4240);
    putLittle<std::uint16_t>(h, kConstantsAt + 4, 0x000F);
    putLittle<std::uint32_t>(h, kSerialAt, 0x1F44);
    putText(h, kDeviceTypeAt, 8, "ADL");
    putLittle<std::uint16_t>(h, kDeviceVersionAt, 420);
    putLittle<std::uint16_t>(h, kDeviceVersionAt + 2, 0xADB0);
    putLittle<std::uint32_t>(h, kChannelCountAt, static_cast<std::uint32_t>(count));
    // The date and time as the logger writes them; a field out of its range is written as given.
    putText(h, kDateAt, kDateWidth, fmt::format("{:02}/{:02}/{:04}", info_.day, info_.month, info_.year));
    putText(h, kTimeAt, kTimeWidth, fmt::format("{:02}:{:02}:{:02}", info_.hour, info_.minute, info_.second));
    putText(h, kDriverAt, kHeaderTextWidth, info_.driver);
    putText(h, kVehicleIdAt, kHeaderTextWidth, info_.vehicle);
    putText(h, kVenueNameAt, kHeaderTextWidth, info_.venue);
    putLittle<std::uint32_t>(h, kProLoggingAt, 0x000C81A4);
    putText(h, kShortCommentAt, kHeaderTextWidth, info_.shortComment);

    // The blocks form a chain: the header points to the event, the event to the venue, the venue
    // to the vehicle. Venue and vehicle texts therefore appear both here and in the header.
    putText(h, kEventAt + kEventNameAt, kHeaderTextWidth, info_.event);
    putText(h, kEventAt + kSessionAt, kHeaderTextWidth, info_.session);
    putLittle<std::uint16_t>(h, kEventAt + kVenuePointerAt, static_cast<std::uint16_t>(kVenueAt));
    putText(h, kVenueAt, kHeaderTextWidth, info_.venue);
    putLittle<std::uint16_t>(h, kVenueAt + kVehiclePointerAt, static_cast<std::uint16_t>(kVehicleAt));
    putText(h, kVehicleAt, kHeaderTextWidth, info_.vehicle);
    if (!write(0, head)) return false;

    std::array<std::uint8_t, kChannelSize> record{};
    for (std::size_t i = 0; i < count; ++i) {
        // The record is reused, and putText does not clear the tail of a field, so without this a
        // short name would keep letters of the longer one before it.
        record.fill(0);
        const std::span<std::uint8_t> r(record);
        const Channel& channel = channels_[i];
        const Lane& lane = lanes_[i];
        const std::uint64_t at = kChannelsAt + kChannelSize * i;
        // With three channels the records sit at 4276, 4400 and 4524; the middle one stores 4276
        // as previous and 4524 as next.
        putLittle<std::uint32_t>(r, kPreviousAt, i == 0 ? 0u : static_cast<std::uint32_t>(at - kChannelSize));
        putLittle<std::uint32_t>(r, kNextAt, i + 1 == count ? 0u : static_cast<std::uint32_t>(at + kChannelSize));
        putLittle<std::uint32_t>(r, kSamplesAt, static_cast<std::uint32_t>(lane.samplesAt));
        putLittle<std::uint32_t>(r, kCountAt, static_cast<std::uint32_t>(lane.count));
        putLittle<std::uint16_t>(r, kNumberAt, static_cast<std::uint16_t>(kFirstRecordNumber + i));
        putLittle<std::uint16_t>(r, kTypeAt, kTypeInteger);
        putLittle<std::uint16_t>(r, kSampleSizeAt, kSampleSize);
        putLittle<std::uint16_t>(r, kRateAt, static_cast<std::uint16_t>(channel.rateHz));
        putLittle<std::int16_t>(r, kShiftAt, 0);
        putLittle<std::int16_t>(r, kMultiplierAt, 1);
        putLittle<std::int16_t>(r, kScaleAt, 1);
        // Has to agree with Lane::factor, since a reader divides by this power of ten to undo the
        // scaling in toRaw.
        putLittle<std::int16_t>(r, kDecimalsAt, static_cast<std::int16_t>(channel.integral ? 0 : channel.decimals));
        putText(r, kNameAt, kNameWidth, channel.name);
        putText(r, kShortNameAt, kShortNameWidth, channel.shortName);
        putText(r, kUnitAt, kUnitWidth, channel.unit);
        if (!write(at, record)) return false;
    }
    return true;
}

void Writer::flush(Lane& lane) {
    const std::uint64_t pending = lane.added - lane.flushed;
    if (pending == 0) return;
    const std::size_t bytes = static_cast<std::size_t>(pending) * kSampleSize;
    // The result is not needed here: a failure stays in failed_ and finish() reports it.
    write(lane.samplesAt + lane.flushed * kSampleSize, std::span<const std::uint8_t>(lane.buffer).first(bytes));
    // Advances even when the write failed, so the next sample goes to slot 0 and add() cannot run
    // past the buffer.
    lane.flushed = lane.added;
}

void Writer::add(std::size_t channel, double value) {
    // The index is tested before lanes_ is read with it. A channel with a count of 0 is turned
    // away here as well, so its empty buffer is never written to.
    if (!begun_ || channel >= lanes_.size() || lanes_[channel].added >= lanes_[channel].count) {
        misused_ = true;
        return;
    }
    Lane& lane = lanes_[channel];
    // Samples wait at the front of the buffer, so the slot is the number not yet flushed.
    const std::size_t slot = static_cast<std::size_t>(lane.added - lane.flushed);
    putLittle<std::int32_t>(lane.buffer, slot * kSampleSize, toRaw(value, lane.factor));
    ++lane.added;
    if ((slot + 1) * kSampleSize == lane.buffer.size()) flush(lane);
}

bool Writer::finish() {
    if (!begun_) return false;
    bool complete = !misused_;
    for (Lane& lane : lanes_) {
        // Lanes are flushed even when the log is already known to be incomplete, so the samples
        // taken still reach the sink unless a write has failed.
        flush(lane);
        complete = complete && lane.added == lane.count;
    }
    return complete && !failed_;
}

std::string ldxDocument(std::span<const Lap> laps, std::optional<std::size_t> fastestLap, const SessionInfo& /*info: the .ld's header carries it*/) {
    // Beacon times, and for each lap the index of the beacon that ends it (none when left out).
    std::vector<std::uint64_t> beacons;
    // Entries stay empty for laps that get no beacon, which the fastest-lap lookup below depends
    // on.
    std::vector<std::optional<std::size_t>> ends(laps.size());
    for (std::size_t i = 0; i < laps.size(); ++i) {
        const std::uint64_t end = laps[i].endMicros;
        const std::uint64_t length = std::uint64_t{laps[i].lapMillis} * 1000;
        std::uint64_t at = end;
        if (length != 0) {  // a lap the game did not time ends where the log saw it end
            // For a first lap of 90000 ms ending at 100000000, the start beacon goes to 10000000.
            // If the lap began within kLapJoinMicros of the log's start, no such beacon is added
            // and the lap counts from 0.
            if (beacons.empty() && end > length + kLapJoinMicros) beacons.push_back(end - length);
            const std::uint64_t joined = (beacons.empty() ? 0 : beacons.back()) + length;
            // After a beacon at 100000000, a lap of 90500 ms seen to end at 190500400 is placed at
            // 190500000, as 400 is within the limit. The larger value comes first in the
            // subtraction because the numbers are unsigned.
            if ((joined > end ? joined - end : end - joined) <= kLapJoinMicros) at = joined;
        }
        // Keeps beacon times above zero and strictly rising.
        if (at == 0 || (!beacons.empty() && at <= beacons.back())) continue;
        ends[i] = beacons.size();
        beacons.push_back(at);
    }

    std::string out;
    const auto line = [&out](int depth, std::string_view text) {
        out.append(static_cast<std::size_t>(depth), ' ');
        out.append(text);
        out.append("\r\n");
    };
    line(0, R"(<?xml version="1.0"?>)");
    line(0, R"(<LDXFile Locale="English_United Kingdom.1252" DefaultLocale="C" Version="1.6">)");
    line(1, "<Layers>");
    line(2, "<Layer>");
    line(3, "<MarkerBlock>");
    line(4, R"(<MarkerGroup Name="Beacons" Index="3">)");
    for (std::size_t b = 0; b < beacons.size(); ++b) {
        // Seventeen digits after the point are enough to give back the exact double.
        line(5, fmt::format(R"(<Marker Version="100" ClassName="BCN" Name="Manual.{}" Flags="77" Time="{:.17e}"/>)", b + 1,
                            static_cast<double>(beacons[b])));
    }
    line(4, "</MarkerGroup>");
    line(3, "</MarkerBlock>");
    line(3, "<RangeBlock/>");
    line(2, "</Layer>");
    line(2, "<Details>");
    // n beacons cut the log into n + 1 stretches, the last one being what follows the final
    // beacon.
    line(3, fmt::format(R"(<String Id="Total Laps" Value="{}"/>)", beacons.size() + 1));
    if (fastestLap && *fastestLap < laps.size() && ends[*fastestLap]) {
        const std::uint32_t ms = laps[*fastestLap].lapMillis;
        // 83456 ms reads 1:23.456.
        line(3, fmt::format(R"(<String Id="Fastest Time" Value="{}:{:02}.{:03}"/>)", ms / 60000, ms / 1000 % 60, ms % 1000));
        // The beacon with index b ends stretch b + 1. If a start beacon was added, the first lap
        // ends at index 1 and is number 2, so the lap's own index would not do here.
        line(3, fmt::format(R"(<String Id="Fastest Lap" Value="{}"/>)", *ends[*fastestLap] + 1));
    }
    line(2, "</Details>");
    line(1, "</Layers>");
    line(0, "</LDXFile>");
    return out;
}

}  // namespace exporter::motec
