/*
 * Parses MoTeC .ld and .ldx content strictly and keeps what a writer sends to a sink in memory, so
 * that tests can read it back. readLog() checks the layout first and returns channels that hold
 * offsets into the file; rawSamples() and values() then decode samples from the same bytes without
 * checking again, so they need a channel that readLog() accepted. readLdx() walks the tags with a
 * stack of open elements and picks out the beacons and lap details by their full path. Broken
 * input is reported through the returned result and its error text, not by an exception.
 */
#include "tests/export/MotecReader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <type_traits>

namespace motec_reader {

namespace {

// The layout as this reader knows it (see the writer's header for the description).
constexpr std::size_t kHead = 1762, kEvent = 1154, kVenue = 1100, kVehicle = 260, kRecord = 124;

// A stretch of the file that one part claims, with the end exclusive. The text names the part in
// error messages about overlaps.
struct Region {
    std::uint64_t at, size;
    std::string what;
};

// A view of the file that does not own it. Its reads do no bounds check, so holds() has to be
// asked for the range first.
class Bytes {
public:
    explicit Bytes(std::span<const std::uint8_t> file) : file_(file) {}
    // Compares with the room left instead of adding the two numbers, because the sum of a huge
    // offset and size could wrap round and seem to fit. The first test keeps the subtraction from
    // going below zero.
    [[nodiscard]] bool holds(std::uint64_t at, std::uint64_t size) const { return at <= file_.size() && size <= file_.size() - at; }
    template <class T>
    [[nodiscard]] T little(std::uint64_t at) const {
        // Built up byte by byte from the lowest, so the result does not depend on the machine's
        // own byte order: A4 81 0C 00 gives 0xC81A4.
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) v |= std::uint64_t{file_[static_cast<std::size_t>(at) + i]} << (8 * i);
        if constexpr (std::is_signed_v<T>) {
            using U = std::make_unsigned_t<T>;
            // Narrowed to the same width before the sign is read, so the two bytes FF FF become -1
            // as a 16-bit number and not 65535.
            return std::bit_cast<T>(static_cast<U>(v));
        } else {
            return static_cast<T>(v);
        }
    }
    // A NUL-padded Windows-1252 field as UTF-8.
    [[nodiscard]] std::string text(std::uint64_t at, std::size_t width) const {
        // Covers 0x80 to 0x9F, where Windows-1252 departs from Latin-1. The five bytes without a
        // character there become the replacement character U+FFFD.
        static constexpr std::array<char32_t, 32> kHigh{
            0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
            0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
        std::string out;
        for (std::size_t i = 0; i < width; ++i) {
            const std::uint8_t b = file_[static_cast<std::size_t>(at) + i];
            // A text that fills its field has no NUL, and then the width ends the loop.
            if (b == 0) break;
            // Outside the table a byte is its own code point: 0xEB is ë, while 0x80 is looked up
            // and gives the euro sign.
            const char32_t c = b < 0x80 ? b : b < 0xA0 ? kHigh[b - 0x80] : b;
            if (c < 0x80) {
                out.push_back(static_cast<char>(c));
            } else if (c < 0x800) {
                // Two bytes of UTF-8, so 0xEB becomes C3 AB. Three bytes below are the most
                // needed, since no entry of the table goes above 0xFFFF.
                out.push_back(static_cast<char>(0xC0 | (c >> 6)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            } else {
                out.push_back(static_cast<char>(0xE0 | (c >> 12)));
                out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
        return out;
    }
    [[nodiscard]] std::size_t size() const { return file_.size(); }

private:
    std::span<const std::uint8_t> file_;
};

// Decodes a 16-bit IEEE float. With exponent bits 0 the mantissa has no hidden leading bit, and
// with 31 the value is infinite or not a number. 0x3C00 has exponent 15 and mantissa 0, so it is
// 1024 times 2^-10, which is 1.
double half(std::uint16_t h) {
    const int exponent = (h >> 10) & 0x1F;
    const double mantissa = h & 0x3FF;
    double v = exponent == 0 ? std::ldexp(mantissa, -24)
               : exponent == 31 ? (mantissa == 0 ? HUGE_VAL : NAN)
                                : std::ldexp(mantissa + 1024, exponent - 25);
    return (h & 0x8000) != 0 ? -v : v;
}

LogRead fail(std::string error) {
    // Starts from an empty result, so whatever was parsed before the error is dropped and not
    // handed out half read.
    LogRead r;
    r.error = std::move(error);
    return r;
}

}  // namespace

// Returns the first channel of that name, or null. The pointer leads into this log's own list and
// does not outlive it.
const Channel* Log::find(std::string_view name) const {
    for (const Channel& c : channels) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

LogRead readLog(std::span<const std::uint8_t> file) {
    const Bytes b(file);
    // This one check covers the reads at fixed offsets below, the furthest of which ends at byte
    // 1636.
    if (!b.holds(0, kHead)) return fail("shorter than the header");
    if (b.little<std::uint32_t>(0) != 0x40) return fail("no 0x40 marker at 0");
    LogRead r;
    Header& h = r.log.header;
    // The start of the linked list of channel records; 0 means there is none.
    const auto metaAt = b.little<std::uint32_t>(8);
    const auto dataAt = b.little<std::uint32_t>(12);
    const auto eventAt = b.little<std::uint32_t>(36);
    h.deviceType = b.text(74, 8);
    h.channelCount = b.little<std::uint32_t>(86);
    h.date = b.text(94, 16);
    h.time = b.text(126, 16);
    h.driver = b.text(158, 64);
    h.vehicle = b.text(222, 64);
    h.venue = b.text(350, 64);
    h.shortComment = b.text(1572, 64);
    if (b.little<std::uint32_t>(1502) != 0xC81A4) return fail("no pro-logging mark at 1502");

    // Each part found is noted here with its extent, for the overlap check once the whole file has
    // been followed.
    std::vector<Region> regions{{0, kHead, "the header"}};
    // Offset 0 would be the header itself, so it counts as a missing block. The venue and vehicle
    // blocks are treated alike.
    if (eventAt == 0 || !b.holds(eventAt, kEvent)) return fail("the event block is outside the file");
    regions.push_back({eventAt, kEvent, "the event block"});
    h.event = b.text(eventAt, 64);
    h.session = b.text(eventAt + 64, 64);
    h.eventComment = b.text(eventAt + 128, 1024);
    // The last two bytes of the event block point to the venue block, and the last two of the
    // venue block to the vehicle block. Each pointer is read only after its block is known to fit.
    const auto venueAt = b.little<std::uint16_t>(eventAt + 1152);
    if (venueAt == 0 || !b.holds(venueAt, kVenue)) return fail("the venue block is outside the file");
    regions.push_back({venueAt, kVenue, "the venue block"});
    h.venueBlockName = b.text(venueAt, 64);
    const auto vehicleAt = b.little<std::uint16_t>(venueAt + 1098);
    if (vehicleAt == 0 || !b.holds(vehicleAt, kVehicle)) return fail("the vehicle block is outside the file");
    regions.push_back({vehicleAt, kVehicle, "the vehicle block"});
    h.vehicleBlockId = b.text(vehicleAt, 64);

    std::uint32_t previous = 0;
    std::uint32_t at = metaAt;
    while (at != 0) {
        // Also makes the walk end: records that linked back into a ring would otherwise be
        // followed for ever.
        if (r.log.channels.size() >= h.channelCount) return fail("more channel records than the header's count");
        if (!b.holds(at, kRecord)) return fail("channel record " + std::to_string(r.log.channels.size()) + " is outside the file");
        Channel c;
        c.recordAt = at;
        // The first record must hold 0 here, and each later one the offset of the record before
        // it.
        if (b.little<std::uint32_t>(at) != previous) return fail("channel record at " + std::to_string(at) + " does not point back at the one before");
        const auto next = b.little<std::uint32_t>(at + 4);
        c.samplesAt = b.little<std::uint32_t>(at + 8);
        c.count = b.little<std::uint32_t>(at + 12);
        c.recordNumber = b.little<std::uint16_t>(at + 16);
        c.type = b.little<std::uint16_t>(at + 18);
        c.sampleSize = b.little<std::uint16_t>(at + 20);
        c.rateHz = b.little<std::uint16_t>(at + 22);
        c.shift = b.little<std::int16_t>(at + 24);
        c.multiplier = b.little<std::int16_t>(at + 26);
        c.scale = b.little<std::int16_t>(at + 28);
        c.decimals = b.little<std::int16_t>(at + 30);
        c.name = b.text(at + 32, 32);
        c.shortName = b.text(at + 64, 8);
        c.unit = b.text(at + 72, 12);
        const bool known = (c.type == 0x07 && (c.sampleSize == 2 || c.sampleSize == 4)) ||
                           ((c.type == 0x00 || c.type == 0x03 || c.type == 0x05) && (c.sampleSize == 2 || c.sampleSize == 4));
        if (!known) return fail("channel " + c.name + " has an unknown sample type");
        // values() divides by the scale, so a zero must not get through.
        if (c.scale == 0) return fail("channel " + c.name + " has scale 0");
        if (c.rateHz == 0) return fail("channel " + c.name + " has rate 0");
        // Multiplied in 64 bits, because a 32-bit count times four can exceed 32 bits.
        const std::uint64_t bytes = std::uint64_t{c.count} * c.sampleSize;
        // The check that lets rawSamples() read later without looking at the file's size.
        if (!b.holds(c.samplesAt, bytes)) return fail("channel " + c.name + "'s samples are outside the file");
        regions.push_back({at, kRecord, "channel record " + c.name});
        // An empty channel claims no bytes. Its offset may equal that of the next channel's
        // samples, and a region of size zero sorted behind that one would look like an overlap.
        if (bytes != 0) regions.push_back({c.samplesAt, bytes, "channel " + c.name + "'s samples"});
        // Comes after the region texts, which still need the name that is moved away here.
        r.log.channels.push_back(std::move(c));
        previous = at;
        at = next;
    }
    // The loop stops at too many records; this catches too few.
    if (r.log.channels.size() != h.channelCount) return fail("the header counts " + std::to_string(h.channelCount) + " channels, the list has " + std::to_string(r.log.channels.size()));
    if (!r.log.channels.empty() && dataAt != r.log.channels.front().samplesAt) return fail("the header's sample offset is not the first channel's");

    // Once sorted by their start, comparing neighbours is enough to find any overlap.
    std::sort(regions.begin(), regions.end(), [](const Region& x, const Region& y) { return x.at < y.at; });
    for (std::size_t i = 1; i < regions.size(); ++i) {
        if (regions[i].at < regions[i - 1].at + regions[i - 1].size) return fail(regions[i].what + " overlaps " + regions[i - 1].what);
    }
    const Region& last = regions.back();
    // The last part must end exactly where the file does. Gaps between parts are not refused here;
    // coveredOnce() looks for those in the writes.
    if (last.at + last.size != b.size()) return fail("the file goes on after " + last.what);
    r.ok = true;
    return r;
}

std::vector<double> rawSamples(std::span<const std::uint8_t> file, const Channel& channel) {
    const Bytes b(file);
    std::vector<double> out;
    out.reserve(channel.count);
    for (std::uint32_t i = 0; i < channel.count; ++i) {
        // Widened to 64 bits before multiplying, as in readLog().
        const std::uint64_t at = channel.samplesAt + std::uint64_t{i} * channel.sampleSize;
        if (channel.isFloat()) {
            out.push_back(channel.sampleSize == 4 ? double{std::bit_cast<float>(b.little<std::uint32_t>(at))} : half(b.little<std::uint16_t>(at)));
        } else {
            out.push_back(channel.sampleSize == 4 ? static_cast<double>(b.little<std::int32_t>(at)) : static_cast<double>(b.little<std::int16_t>(at)));
        }
    }
    return out;
}

std::vector<double> values(std::span<const std::uint8_t> file, const Channel& channel) {
    std::vector<double> out = rawSamples(file, channel);
    // The order matters: scale and decimals apply to the raw number, then the shift is added, and
    // the multiplier acts on the sum. A raw 1234 with two decimals, scale and multiplier 1 and
    // shift 0 is 12.34.
    for (double& v : out) v = (v / channel.scale * std::pow(10.0, -channel.decimals) + channel.shift) * channel.multiplier;
    return out;
}

namespace {

struct Element {
    std::string name;
    // readLdx() looks attributes up with the subscript operator, which adds an empty text for one
    // that is absent. A missing attribute therefore reads as empty.
    std::map<std::string, std::string, std::less<>> attributes;
};

// Knows the five named entities of XML. Any other one, a numeric reference or an ampersand without
// a semicolon gives no result.
std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out.push_back(text[i]);
            continue;
        }
        const std::size_t end = text.find(';', i);
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view entity = text.substr(i + 1, end - i - 1);
        if (entity == "amp") out.push_back('&');
        else if (entity == "lt") out.push_back('<');
        else if (entity == "gt") out.push_back('>');
        else if (entity == "quot") out.push_back('"');
        else if (entity == "apos") out.push_back('\'');
        else return std::nullopt;
        // Lands on the semicolon, and the loop's own step then moves past it.
        i = end;
    }
    return out;
}

// "Name a="1" b="2"" (without the brackets and a closing slash) into an element.
std::optional<Element> parseTag(std::string_view tag) {
    Element e;
    std::size_t i = 0;
    while (i < tag.size() && tag[i] != ' ' && tag[i] != '\t' && tag[i] != '\r' && tag[i] != '\n') ++i;
    e.name = std::string(tag.substr(0, i));
    if (e.name.empty()) return std::nullopt;
    while (true) {
        while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\r' || tag[i] == '\n')) ++i;
        if (i == tag.size()) return e;
        const std::size_t eq = tag.find('=', i);
        // The equals sign must be followed at once by a double quote; single quotes and spaces in
        // that place are refused. The length is tested first so that a tag ending in the equals
        // sign is not read past its end.
        if (eq == std::string_view::npos || eq + 1 >= tag.size() || tag[eq + 1] != '"') return std::nullopt;
        const std::size_t close = tag.find('"', eq + 2);
        if (close == std::string_view::npos) return std::nullopt;
        auto value = unescape(tag.substr(eq + 2, close - eq - 2));
        if (!value) return std::nullopt;
        // Inserting fails when the name is already there, so an attribute given twice makes the
        // tag malformed.
        if (!e.attributes.emplace(std::string(tag.substr(i, eq - i)), std::move(*value)).second) return std::nullopt;
        i = close + 1;
    }
}

LdxRead ldxFail(std::string error) {
    LdxRead r;
    r.error = std::move(error);
    return r;
}

// The whole text has to be a number. std::stol stops quietly at the first odd character, so 3x
// would pass as 3 without the comparison of lengths; it throws when there are no digits or the
// value is out of range.
std::optional<long> number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::size_t used = 0;
    try {
        const long v = std::stol(text, &used);
        if (used != text.size()) return std::nullopt;
        return v;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

LdxRead readLdx(std::string_view xml) {
    LdxRead r;
    // The names of the elements open at this point, outermost first.
    std::vector<std::string> path;
    std::size_t i = 0;
    // Remembers that a root was seen, since the path is empty again once it has closed and a
    // second root would look like the first.
    bool root = false;
    while (true) {
        const std::size_t open = xml.find('<', i);
        // The text up to the next tag, or to the end of the document when no tag is left. Only
        // white space is allowed in it.
        const std::string_view between = xml.substr(i, open == std::string_view::npos ? std::string_view::npos : open - i);
        if (between.find_first_not_of(" \t\r\n") != std::string_view::npos) return ldxFail("text outside the elements");
        if (open == std::string_view::npos) break;
        // The first closing bracket ends the tag even inside quotes, so a value can hold one only
        // in escaped form.
        const std::size_t close = xml.find('>', open);
        if (close == std::string_view::npos) return ldxFail("an unclosed tag");
        std::string_view tag = xml.substr(open + 1, close - open - 1);
        i = close + 1;
        if (tag.starts_with("?xml")) {
            if (open != 0) return ldxFail("the declaration is not first");
            continue;
        }
        if (tag.starts_with('/')) {
            // Elements must close in the reverse order of opening, so the name has to match the
            // last one opened.
            if (path.empty() || path.back() != tag.substr(1)) return ldxFail("</" + std::string(tag.substr(1)) + "> closes nothing open");
            path.pop_back();
            continue;
        }
        const bool empty = tag.ends_with('/');
        if (empty) tag.remove_suffix(1);
        auto element = parseTag(tag);
        if (!element) return ldxFail("a malformed tag: <" + std::string(tag) + ">");
        if (path.empty()) {
            if (root || element->name != "LDXFile") return ldxFail("the root is not one LDXFile");
            root = true;
        }
        std::string where;
        // Elements are recognised by the whole path from the root, so one of the same name
        // elsewhere in the document is passed over.
        for (const std::string& p : path) where += p + "/";
        where += element->name;
        if (where == "LDXFile/Layers/Layer/MarkerBlock/MarkerGroup/Marker") {
            if (element->attributes["ClassName"] != "BCN") return ldxFail("a marker that is not a beacon");
            Beacon beacon;
            beacon.name = element->attributes["Name"];
            beacon.flags = element->attributes["Flags"];
            try {
                std::size_t used = 0;
                const std::string& t = element->attributes["Time"];
                beacon.micros = std::stod(t, &used);
                // std::stod accepts a number with text behind it, so the rest is checked by
                // length. An empty or missing time makes it throw, which the handler below turns
                // into an error.
                if (used != t.size()) return ldxFail("a beacon time with more after the number: " + t);
            } catch (...) {
                return ldxFail("a beacon without a time");
            }
            r.ldx.beacons.push_back(std::move(beacon));
        } else if (where == "LDXFile/Layers/Layer/MarkerBlock/MarkerGroup") {
            if (element->attributes["Name"] != "Beacons") return ldxFail("a marker group that is not the beacons");
        } else if (where == "LDXFile/Layers/Details/String") {
            const std::string& id = element->attributes["Id"];
            const std::string& value = element->attributes["Value"];
            // A count that is not a number leaves the field empty and does not fail the document.
            if (id == "Total Laps") r.ldx.totalLaps = number(value);
            if (id == "Fastest Time") r.ldx.fastestTime = value;
            if (id == "Fastest Lap") r.ldx.fastestLap = number(value);
        }
        // An element that closes itself has no closing tag to come, so it must not stay on the
        // stack.
        if (!empty) path.push_back(element->name);
    }
    if (!root) return ldxFail("no LDXFile element");
    if (!path.empty()) return ldxFail("<" + path.back() + "> is not closed");
    r.ok = true;
    return r;
}

bool MemorySink::writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
    // Counted before the failure check, so refused attempts are included and a test can see
    // whether the writer went on after a failure.
    const std::size_t index = writes++;
    if (failFromWrite && index >= *failFromWrite) return false;
    // Writes may come in any order. A gap before this one is filled with zeros until a later write
    // covers it, and coveredOnce() reports it if none does.
    if (bytes.size() < offset + data.size()) bytes.resize(static_cast<std::size_t>(offset + data.size()), 0);
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    largestWrite = std::max(largestWrite, data.size());
    // Only writes that succeeded are noted, in the order they came.
    ranges.push_back({offset, data.size()});
    return true;
}

bool MemorySink::coveredOnce() const {
    // Sorts a copy, because the tests rely on the ranges staying in the order of writing.
    std::vector<Range> sorted = ranges;
    std::sort(sorted.begin(), sorted.end(), [](const Range& a, const Range& b) { return a.offset < b.offset; });
    std::uint64_t end = 0;
    for (const Range& r : sorted) {
        // Each range must start where the one before ended: 0 to 10 followed by 10 to 15 passes, a
        // start at 12 is a gap and one at 8 an overlap.
        if (r.offset != end) return false;
        end += r.size;
    }
    return end == bytes.size();
}

}  // namespace motec_reader
