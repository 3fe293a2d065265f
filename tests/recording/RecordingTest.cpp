// The recording format: what the writer produces plays back to the same images at the same
// times, its records stay small, and every kind of damaged file is refused with the offset.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "libs/recording/core/Recording.h"

using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint32_t kSize = 300;

struct Step {
    std::uint64_t micros;
    Bytes image;
};

Bytes imageWith(std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes, Bytes base = Bytes(kSize, 0)) {
    for (const auto& [at, value] : bytes) base.at(at) = value;
    return base;
}

// The calls must keep this order: begin writes the header, add one record for each changed image,
// finish the end record. The result of add is dropped, so a step equal to the one before leaves no
// record and shows up only as a shorter list on playback.
Bytes record(const std::vector<Step>& steps, std::uint64_t endMicros, const char* name = "Local\\Test") {
    recording::Writer writer(name, kSize, 1'700'000'000'000'000);
    Bytes file;
    writer.begin(file);
    for (const Step& step : steps) writer.add(step.micros, step.image, file);
    writer.finish(endMicros, file);
    return file;
}

// Every image the file plays, with its time.
std::vector<Step> playAll(const Bytes& file) {
    const recording::Validation checked = recording::validate(file);
    EXPECT_TRUE(checked.ok) << "offset " << checked.error.offset << ": " << checked.error.message;
    std::vector<Step> played;
    // EXPECT lets the test go on, so a refused file gives an empty list and the caller's size
    // assertion stops the test.
    if (!checked.ok) return played;
    recording::Playback playback(file, checked.summary);
    // A record holds only the ranges that differ from the image before, so one buffer has to live
    // through the whole loop. It starts all zero, the state the first record is applied to.
    Bytes image(checked.summary.header.blockSize, 0);
    while (!playback.done()) {
        const std::uint64_t micros = playback.nextMicros();
        playback.applyNext(image);
        played.push_back({micros, image});
    }
    return played;
}

TEST(RecordingCrc, MatchesTheStandardCheckValue) {
    const std::string text = "123456789";
    // The well-known CRC-32 check value for these nine digits: another polynomial, bit order or
    // final inversion would miss it.
    EXPECT_EQ(recording::crc32({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}), 0xCBF43926u);
    // Continued in two pieces gives the same.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    EXPECT_EQ(recording::crc32({bytes + 4, 5}, recording::crc32({bytes, 4})), 0xCBF43926u);
}

TEST(RecordingRoundTrip, PlaysBackEveryChangeAtItsTime) {
    Bytes many(kSize, 0);
    for (std::size_t i = 0; i < kSize; i += 2) many[i] = 0xAA;  // 150 ranges: a count above 127
    // Records store the time since the one before: 9,000,000,000 - 2,500 = 8,999,997,500 needs 34
    // bits, so its varint takes five bytes of seven bits each.
    const std::vector<Step> steps{
        {0, imageWith({{0, 1}, {kSize - 1, 2}})},         // both ends of the block
        {1000, imageWith({{0, 1}, {kSize - 1, 2}, {5, 7}})},
        {1000, imageWith({{0, 1}, {kSize - 1, 3}, {5, 7}})},  // same time as the one before
        {2500, imageWith({{0, 0}, {kSize - 1, 3}, {5, 7}})},  // back to zero is a change too
        {9'000'000'000, many},                                // a time that needs a long varint
        {9'000'000'001, Bytes(kSize, 0xFF)},                  // every byte
    };
    const Bytes file = record(steps, 9'500'000'000);
    const std::vector<Step> played = playAll(file);
    ASSERT_EQ(played.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(played[i].micros, steps[i].micros) << "image " << i;
        EXPECT_EQ(played[i].image, steps[i].image) << "image " << i;
    }
    const recording::Validation checked = recording::validate(file);
    EXPECT_EQ(checked.summary.header.blockName, "Local\\Test");
    EXPECT_EQ(checked.summary.header.blockSize, kSize);
    EXPECT_EQ(checked.summary.header.startUnixMicros, 1'700'000'000'000'000);
    EXPECT_EQ(checked.summary.imageCount, steps.size());
    EXPECT_EQ(checked.summary.lastImageMicros, 9'000'000'001u);
    EXPECT_EQ(checked.summary.endMicros, 9'500'000'000u);
}

TEST(RecordingRoundTrip, AnUnchangedImageAndAnEarlierTimeAddNothingNew) {
    recording::Writer writer("B", kSize, 0);
    Bytes file;
    writer.begin(file);
    EXPECT_TRUE(writer.add(500, Bytes(kSize, 0), file));  // the first image is written even when all zero
    // Nothing is written and the time 600 is forgotten too: the next image is held at 500, not at
    // 600.
    EXPECT_FALSE(writer.add(600, Bytes(kSize, 0), file));
    EXPECT_TRUE(writer.add(400, imageWith({{9, 9}}), file));  // earlier than the last: held at 500
    // An end before the last image is raised to it as well, so endMicros comes out as 500 rather
    // than 100.
    writer.finish(100, file);
    const std::vector<Step> played = playAll(file);
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0].micros, 500u);
    EXPECT_EQ(played[1].micros, 500u);
    EXPECT_EQ(writer.imageCount(), 2u);
    EXPECT_EQ(recording::validate(file).summary.endMicros, 500u);
}

// What one record costs, by the changes it holds: short unchanged gaps are carried along.
TEST(RecordingSize, RecordsHoldOnlyTheChangedRanges) {
    struct Case {
        const char* what;
        Bytes next;
        std::size_t recordBytes;  // tag, time (1 byte here), count, then gap, length and bytes per range
    };
    // Each next image keeps byte 100 at 1, so that byte is no change and adds nothing to the
    // sizes.
    const Bytes base = imageWith({{100, 1}});
    // An unchanged byte carried inside a range costs one byte, while a new range costs two, its
    // gap and its length. So offsets 10 and 12 share one range of three bytes and the record takes
    // 3 + 5 = 8 bytes; split, it would take 9. The first gap counts from the block's start: 250 is
    // above 127 and needs two varint bytes.
    const std::vector<Case> cases{
        {"one byte", imageWith({{10, 5}}, base), 1 + 1 + 1 + (1 + 1 + 1)},
        {"two bytes two apart: one range", imageWith({{10, 5}, {12, 5}}, base), 1 + 1 + 1 + (1 + 1 + 3)},
        {"two bytes three apart: two ranges", imageWith({{10, 5}, {13, 5}}, base), 1 + 1 + 1 + 2 * (1 + 1 + 1)},
        {"a gap of 200 takes a two-byte varint", imageWith({{250, 5}}, base), 1 + 1 + 1 + (2 + 1 + 1)},
    };
    for (const Case& c : cases) {
        recording::Writer writer("B", kSize, 0);
        Bytes file;
        writer.begin(file);
        writer.add(0, base, file);
        const std::size_t before = file.size();
        // A time of 100 is below 128 and so stays within the single byte that recordBytes counts.
        writer.add(100, c.next, file);
        EXPECT_EQ(file.size() - before, c.recordBytes) << c.what;
    }
}

TEST(RecordingWriter, RefusesNamesAndSizesTheFormatCannotHold) {
    // Names run from 1 to 64 printable characters and blocks from 1 to kMaxBlockSize bytes. The
    // length and size cases sit just past a limit; the last line takes both upper limits at once.
    EXPECT_THROW(recording::Writer("", kSize, 0), std::invalid_argument);
    EXPECT_THROW(recording::Writer(std::string(65, 'x'), kSize, 0), std::invalid_argument);
    EXPECT_THROW(recording::Writer("tab\there", kSize, 0), std::invalid_argument);
    EXPECT_THROW(recording::Writer("B", 0, 0), std::invalid_argument);
    EXPECT_THROW(recording::Writer("B", recording::kMaxBlockSize + 1, 0), std::invalid_argument);
    EXPECT_NO_THROW(recording::Writer(std::string(64, 'x'), recording::kMaxBlockSize, 0));
}

// A good two-image file to damage: header 33 bytes ("Local\Test" is 10), then the records.
Bytes goodFile() { return record({{0, imageWith({{3, 1}})}, {20, imageWith({{3, 2}})}}, 30); }
// Magic at 0, version at 8, block size at 10, start time at 14, name length at 22, name at 23. The
// header cases edit these offsets directly, and a name of another length in goodFile would shift
// the records.
constexpr std::size_t kHeaderSize = 8 + 2 + 4 + 8 + 1 + 10;

// Writes the checksum again after an edit, so that the fault under test is the one found.
Bytes resealed(Bytes file) {
    // The checksum covers the bytes before itself and sits in the last four, lowest byte first.
    // Both places count from the end, so an edit that changes the length works too, but the file
    // must have at least four bytes.
    const std::uint32_t crc = recording::crc32(std::span<const std::uint8_t>(file).first(file.size() - 4));
    for (int i = 0; i < 4; ++i) file[file.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    return file;
}

TEST(RecordingValidate, RefusesEachFaultAtItsOffset) {
    const Bytes good = goodFile();
    ASSERT_TRUE(recording::validate(good).ok);
    // The records: D(0) t=0 count=1 gap=3 len=1 byte | D t=20 count=1 gap=3 len=1 byte | E t=10 count=2 crc.
    const std::size_t first = kHeaderSize, second = first + 6, end = second + 6;
    // With first at 33, second at 39 and end at 45 the file is 52 bytes long. The cases address
    // single fields by these offsets, so a change of layout should stop here rather than damage
    // the wrong byte.
    ASSERT_EQ(good.size(), end + 3 + 4);
    struct Case {
        const char* what;
        std::function<Bytes()> make;
        std::size_t offset;
        const char* text;
    };
    // The inner lambda captures by copy, so it stays usable after edit has returned. reseal is
    // false where the fault is found before the checksum, or where the mismatch is itself the
    // fault under test.
    auto edit = [&](std::size_t at, std::uint8_t value, bool reseal = true) {
        return [=] {
            Bytes file = good;
            file[at] = value;
            return reseal ? resealed(file) : file;
        };
    };
    auto withHeader = [&](std::function<void(Bytes&)> change) {
        return [=] {
            Bytes file = good;
            change(file);
            return file;
        };
    };
    const std::vector<Case> cases{
        {"empty file", [] { return Bytes{}; }, 0, "ends inside the header"},
        {"wrong magic", edit(0, 'X', false), 0, "wrong magic"},
        {"short text file", [] { return Bytes{'h', 'i', '\n'}; }, 0, "wrong magic"},
        {"later version", edit(8, 2, false), 8, "format version 2"},
        {"block size 0", withHeader([](Bytes& f) { std::memset(f.data() + 10, 0, 4); }), 10, "block size 0"},
        {"block size above the limit", withHeader([](Bytes& f) { f[13] = 0x7F; }), 10, "is outside 1 to"},
        {"name length 0", edit(22, 0, false), 22, "name length 0"},
        {"name length past the file", withHeader([](Bytes& f) { f.resize(25); }), 23, "ends inside the block name"},
        {"control byte in the name", edit(24, '\n', false), 24, "not printable"},
        {"unknown record type", edit(second, 'Z'), second, "unknown record type 90"},
        {"range past the block", [&] {
             Bytes file = good;
             // 0xFF gives 127 and a continuation bit, 0x7F gives 127 << 7 = 16256, together 16383.
             // The gap now takes over the old length byte as well; the offset reported is where
             // the range starts.
             file[second + 3] = 0xFF;  // gap 16383
             file[second + 4] = 0x7F;
             return resealed(file);
         }, second + 3, "past the block"},
        {"range of length 0", edit(second + 4, 0), second + 3, "length 0"},
        {"later image without change", [&] {
             Bytes file = good;
             file[second + 2] = 0;  // count 0, then drop the range's three bytes
             // This keeps the end record right behind the count, so the zero count is the fault
             // found and not a misread record. Only a first image may change nothing.
             file.erase(file.begin() + static_cast<std::ptrdiff_t>(second + 3), file.begin() + static_cast<std::ptrdiff_t>(second + 6));
             return resealed(file);
         }, second + 2, "changes no byte"},
        {"range count beyond the file", edit(second + 2, 0x7F), second + 2, "exceeds what the file holds"},
        {"varint longer than 64 bits", [&] {
             Bytes file = good;
             std::memset(file.data() + second + 1, 0xFF, 11);
             return file;
         }, second + 1, "does not fit 64 bits"},
        // Ten bytes hold 70 bits: the last may carry bit 63 only, or the value wraps to a small one.
        {"ten-byte varint above 64 bits", [&] {
             Bytes file = good;
             file[second + 1] = 0x80;  // the second image's time, 20, becomes 9 x 0x80 and 0x02
             const Bytes longer{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02};
             file.insert(file.begin() + static_cast<std::ptrdiff_t>(second + 2), longer.begin(), longer.end());
             return resealed(file);
         }, second + 1, "does not fit 64 bits"},
        {"end count too high", edit(end + 2, 3), end + 2, "counts 3 images, the file holds 2"},
        {"end count too low", edit(end + 2, 1), end + 2, "counts 1 images, the file holds 2"},
        {"a changed byte", edit(first + 5, 9, false), end + 3, "checksum mismatch"},
        {"bytes after the end", [&] {
             Bytes file = good;
             // The checksum stays right, so the extra byte is the only fault, reported at 52, the
             // first offset past the end record.
             file.push_back(0);
             return file;
         }, good.size(), "1 bytes follow the end record"},
        {"no end record", [&] { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(end)); }, end,
         "after 2 images without its end record"},
        {"end record of an empty recording", [&] {
             // The end record follows the header at once: time 0, count 0 and four bytes of room
             // that resealed fills.
             Bytes file(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(first));
             for (std::uint8_t b : {std::uint8_t{'E'}, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0},
                                    std::uint8_t{0}, std::uint8_t{0}})
                 file.push_back(b);
             return resealed(file);
         }, first, "holds no image"},
    };
    for (const Case& c : cases) {
        const recording::Validation checked = recording::validate(c.make());
        EXPECT_FALSE(checked.ok) << c.what;
        EXPECT_EQ(checked.error.offset, c.offset) << c.what << ": " << checked.error.message;
        EXPECT_THAT(checked.error.message, HasSubstr(c.text)) << c.what;
    }
}

TEST(RecordingValidate, EveryCutOfAGoodFileIsTruncatedWithinIt) {
    const Bytes good = goodFile();
    for (std::size_t length = 0; length < good.size(); ++length) {
        // Each prefix from 0 to 51 bytes is tried as a view on good. The first bytes of the right
        // magic have to count as truncated, whereas other bytes in their place are a wrong magic.
        const recording::Validation checked = recording::validate(std::span<const std::uint8_t>(good).first(length));
        EXPECT_FALSE(checked.ok) << length;
        EXPECT_LE(checked.error.offset, length) << length;
        EXPECT_THAT(checked.error.message, HasSubstr("truncated")) << length << ": " << checked.error.message;
    }
}

void putVarint(Bytes& out, std::uint64_t value) {
    for (; value >= 0x80; value >>= 7) out.push_back(static_cast<std::uint8_t>(value | 0x80));
    out.push_back(static_cast<std::uint8_t>(value));
}

// A 'D' record: its interval, then each range as (gap, one byte).
Bytes oneByteRanges(std::uint64_t micros, std::uint64_t count, const std::vector<std::uint64_t>& gaps) {
    Bytes out{'D'};
    putVarint(out, micros);
    putVarint(out, count);
    for (const std::uint64_t gap : gaps) {
        putVarint(out, gap);
        putVarint(out, 1);
        out.push_back(0x5A);
    }
    return out;
}

// The edges of one record's numbers: a range count at what its bytes can hold and one above it,
// a gap that would wrap an offset past 2^64 back into the block, a time that would wrap the clock.
TEST(RecordingRecord, HoldsItsNumbersToTheirBoundsAtTheEdges) {
    struct Case {
        const char* what;
        Bytes record;
        std::uint64_t clock;  // of the record before
        std::size_t offset;   // of the fault; npos: the record is good
        const char* text;
    };
    constexpr std::size_t kGood = std::string::npos;
    // Ranges take three bytes at least: four of them in twelve bytes, never five.
    const Bytes four = oneByteRanges(5, 4, {0, 1, 1, 1});
    Bytes five = four;
    five[2] = 5;
    // After a range that ends at 11, a gap of 2^64 - 8 would put the next one at 3.
    const Bytes wrapping = oneByteRanges(5, 2, {10, ~std::uint64_t{0} - 7});
    // More ranges than the block has bytes, with bytes enough behind them for every range: the
    // block's size decides, not what the bytes hold.
    Bytes beyondBlock = oneByteRanges(5, kSize + 1, std::vector<std::uint64_t>(kSize + 1, 0));
    const std::vector<Case> cases{
        {"as many ranges as its bytes hold", four, 0, kGood, ""},
        {"more ranges than the block has bytes", beyondBlock, 0, 2, "range count 301 exceeds the block's 300 bytes"},
        {"one range more than its bytes hold", five, 0, 2, "range count 5 exceeds what the message holds"},
        {"a gap that wraps past 2^64", wrapping, 0, 6, "a range reaches past the block"},
        {"the last microsecond of the clock", oneByteRanges(7, 1, {0}), ~std::uint64_t{0} - 7, kGood, ""},
        {"a time that wraps past 2^64", oneByteRanges(8, 1, {0}), ~std::uint64_t{0} - 7, 1, "runs past 2^64 microseconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const recording::ImageRecordCheck checked = recording::checkImageRecord(c.record, kSize, false, c.clock, "the message");
        if (c.offset == kGood) {
            EXPECT_TRUE(checked.ok) << checked.error.message;
            EXPECT_EQ(checked.size, c.record.size());
            continue;
        }
        EXPECT_FALSE(checked.ok);
        EXPECT_EQ(checked.error.offset, c.offset) << checked.error.message;
        EXPECT_THAT(checked.error.message, HasSubstr(c.text));
    }
}

// A block name is printable ASCII, space to '~' both included, in the writer and in the reader.
TEST(RecordingHeader, TakesEveryPrintableNameByteAndNoOther) {
    for (const int byte : {0x1F, 0x20, 0x41, 0x7E, 0x7F}) {
        SCOPED_TRACE(static_cast<int>(byte));
        const bool printable = byte >= 0x20 && byte <= 0x7E;
        const std::string name = std::string("Local\\a") + static_cast<char>(byte);
        if (!printable) {
            EXPECT_THROW(recording::Writer(name, kSize, 0), std::invalid_argument);
        } else {
            Bytes header;
            recording::Writer(name, kSize, 0).begin(header);
            const recording::HeaderCheck checked = recording::checkHeader(header);
            EXPECT_TRUE(checked.ok) << checked.error.message;
            EXPECT_EQ(checked.header.blockName, name);
        }
        // The reader on its own, with a header whose last name byte is this one.
        Bytes header;
        recording::Writer("Local\\ab", kSize, 0).begin(header);
        header.back() = static_cast<std::uint8_t>(byte);
        const recording::HeaderCheck checked = recording::checkHeader(header);
        EXPECT_EQ(checked.ok, printable) << checked.error.message;
        if (!printable) {
            EXPECT_THAT(checked.error.message, HasSubstr("not printable"));
        }
    }
}

}  // namespace
