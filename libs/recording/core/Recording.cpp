/*
 * Writes, checks and plays back recordings of a block as a chain of differences between images.
 * Writer keeps the last image, appends what changed and carries a running checksum over the bytes
 * it emits. On the reading side the header and record functions parse through a Cursor, which
 * stops at the first fault; validate() walks a whole file with them. Applying, peeking and
 * Playback rely on that check having passed and only assert it. Records must be applied in file
 * order, starting from an all-zero image, because each one holds only its changes.
 */
#include "libs/recording/core/Recording.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace recording {

namespace {

// Entry i is what eight single-bit steps, low bit first, make of byte i, so crc32() needs one
// look-up per byte. For example, 0x80 shifts down to 1 in seven steps and the eighth gives
// 0xEDB88320.
constexpr std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = makeCrcTable();

// Ranges closer than this are written as one: a new range costs at least two bytes of gap and
// length, so repeating up to two unchanged bytes never makes the record longer.
constexpr std::size_t kMergeGap = 2;
// A varint of a 64-bit value takes at most ten bytes.
constexpr std::size_t kMaxVarintBytes = 10;

// Holds for signed and unsigned char alike: a byte above 0x7E fails the upper test, or the lower
// one where char is signed and the byte turns negative.
bool printableName(std::string_view name) {
    return !name.empty() && name.size() <= kMaxNameLength &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// Low seven bits go first, and the top bit marks that more follow. 300 gives 0xAC, then 300 >> 7 =
// 2 gives 0x02. Zero still takes one byte.
void putVarint(std::vector<std::uint8_t>& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

// Shifting the value makes the byte order independent of the machine. A negative start time is
// sign-extended by the cast and keeps its two's complement bytes.
template <class T>
void putLittle(std::vector<std::uint8_t>& out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
}

// Reads a file front to back; the first fault stops it and keeps its offset and text.
class Cursor {
public:
    // The offset must not lie past the end of the file, or left() would wrap to a huge count. The
    // container text is kept as a pointer and must outlive the cursor.
    explicit Cursor(std::span<const std::uint8_t> file, std::size_t offset = 0, const char* container = "the file") noexcept
        : file_(file), offset_(offset), container_(container) {}

    [[nodiscard]] std::size_t offset() const noexcept { return offset_; }
    [[nodiscard]] std::size_t left() const noexcept { return file_.size() - offset_; }
    [[nodiscard]] bool failed() const noexcept { return error_.has_value(); }
    // Only after failed() returned true; the optional is empty until then.
    [[nodiscard]] const FormatError& error() const noexcept { return *error_; }

    [[nodiscard]] const char* container() const noexcept { return container_; }
    // For bytes that another check has already measured; the bound is only asserted.
    void skip(std::size_t count) noexcept {
        assert(count <= left());
        offset_ += count;
    }

    // Returns false so that a caller can report and leave in one statement. A later fault never
    // replaces the first.
    bool fail(std::size_t at, std::string message) {
        if (!error_) error_ = FormatError{at, std::move(message)};
        return false;
    }

    // Hands out a view into the file, not a copy, so it is valid only as long as the file's bytes.
    // Comparing count with left() avoids an offset + count that could overflow. On failure the
    // offset stays where it was.
    bool bytes(std::size_t count, std::span<const std::uint8_t>& out, const char* what) {
        if (failed()) return false;
        if (count > left()) return fail(offset_, std::string(container_) + " ends inside " + what + " (truncated)");
        out = file_.subspan(offset_, count);
        offset_ += count;
        return true;
    }

    template <class T>
    bool little(T& value, const char* what) {
        std::span<const std::uint8_t> raw;
        if (!bytes(sizeof(T), raw, what)) return false;
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::uint64_t>(raw[i]) << (8 * i);
        value = static_cast<T>(v);
        return true;
    }

    // Undoes putVarint: 0xAC 0x02 gives 44 + (2 << 7) = 300. Faults are reported at the varint's
    // first byte, not at the byte where reading stopped.
    bool varint(std::uint64_t& value, const char* what) {
        if (failed()) return false;
        const std::size_t start = offset_;
        value = 0;
        for (std::size_t i = 0;; ++i) {
            if (offset_ >= file_.size()) return fail(start, std::string(container_) + " ends inside " + what + " (truncated)");
            const std::uint8_t byte = file_[offset_++];
            const std::uint64_t bits = byte & 0x7Fu;
            // The tenth byte holds bit 63 only.
            if (i == kMaxVarintBytes - 1 && bits > 1) return fail(start, std::string(what) + " does not fit 64 bits");
            value |= bits << (7 * i);
            if ((byte & 0x80u) == 0) return true;
            // A tenth byte that still announces another must end here: the next shift would be 70
            // bits, which is undefined for a 64-bit value.
            if (i == kMaxVarintBytes - 1) return fail(start, std::string(what) + " does not fit 64 bits");
        }
    }

private:
    std::span<const std::uint8_t> file_;
    std::size_t offset_;
    const char* container_;
    std::optional<FormatError> error_;
};

bool readHeader(Cursor& in, Header& header) {
    // A short file of other bytes is no recording at all rather than a truncated one.
    const std::size_t present = std::min(in.left(), kMagic.size());
    std::span<const std::uint8_t> magic;
    in.bytes(present, magic, "the header");
    // Only the bytes present are compared, so "HVX" is reported as wrong magic, while "HVR" or an
    // empty input passes here and is reported as truncated below.
    if (!std::equal(magic.begin(), magic.end(), kMagic.begin())) return in.fail(0, "not a block recording (wrong magic bytes)");
    if (present < kMagic.size()) return in.fail(0, std::string(in.container()) + " ends inside the header (truncated)");
    std::uint16_t version = 0;
    const std::size_t versionAt = in.offset();
    if (!in.little(version, "the header")) return false;
    if (version != kFormatVersion)
        return in.fail(versionAt, "format version " + std::to_string(version) + " is not the supported version 1");
    const std::size_t sizeAt = in.offset();
    if (!in.little(header.blockSize, "the header")) return false;
    if (header.blockSize == 0 || header.blockSize > kMaxBlockSize)
        return in.fail(sizeAt, "block size " + std::to_string(header.blockSize) + " is outside 1 to " + std::to_string(kMaxBlockSize));
    if (!in.little(header.startUnixMicros, "the header")) return false;
    std::uint8_t nameLength = 0;
    const std::size_t nameAt = in.offset();
    if (!in.little(nameLength, "the header")) return false;
    if (nameLength == 0 || nameLength > kMaxNameLength)
        return in.fail(nameAt, "block name length " + std::to_string(nameLength) + " is outside 1 to 64");
    std::span<const std::uint8_t> name;
    if (!in.bytes(nameLength, name, "the block name")) return false;
    // Copies the characters, so the header stays usable after the file's bytes are gone.
    header.blockName.assign(name.begin(), name.end());
    // The extra 1 steps over the length byte, so the error points at the offending character
    // itself.
    for (std::size_t i = 0; i < name.size(); ++i)
        if (name[i] < 0x20 || name[i] > 0x7E) return in.fail(nameAt + 1 + i, "the block name holds a byte that is not printable ASCII");
    header.size = in.offset();
    return true;
}

// Reads the ranges of one image record, handing each to onRange(offset, bytes).
template <class OnRange>
bool readRanges(Cursor& in, std::uint32_t blockSize, bool first, OnRange&& onRange) {
    // Ranges are handed over as they are read, so a fault in a later range comes after earlier
    // ones were already delivered. This is why checkImageRecord first runs it with a callback that
    // does nothing, and only accepted records are applied.
    const std::size_t countAt = in.offset();
    std::uint64_t count = 0;
    if (!in.varint(count, "a range count")) return false;
    // No ranges means no difference from the image before. Only the first record may say so, for a
    // block that was all zero.
    if (count == 0 && !first) return in.fail(countAt, "an image record after the first changes no byte");
    // Ranges do not overlap and hold a byte each: a block has at most one a byte. Checked before
    // the bytes held, so a reader that holds only the longest record a block allows (not the
    // whole file) judges a record as a reader of the whole file does.
    if (count > blockSize)
        return in.fail(countAt, "range count " + std::to_string(count) + " exceeds the block's " + std::to_string(blockSize) + " bytes");
    // Each range takes at least three bytes (gap, length, one byte), which bounds the count.
    if (count > in.left() / 3)
        return in.fail(countAt, "range count " + std::to_string(count) + " exceeds what " + in.container() + " holds (truncated)");
    std::uint64_t end = 0;  // of the previous range
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t rangeAt = in.offset();
        std::uint64_t gap = 0, length = 0;
        if (!in.varint(gap, "a range's gap") || !in.varint(length, "a range's length")) return false;
        if (length == 0) return in.fail(rangeAt, "a range of length 0");
        // The order of the tests keeps the arithmetic from wrapping: gap and length are bounded
        // before they are added or subtracted. In a block of 16 with end 8 and gap 4, length 4
        // passes (12 > 12 is false) and length 5 fails (12 > 11).
        if (gap > blockSize || length > blockSize - gap || end + gap > blockSize - length)
            return in.fail(rangeAt, "a range reaches past the block's " + std::to_string(blockSize) + " bytes");
        std::span<const std::uint8_t> bytes;
        if (!in.bytes(static_cast<std::size_t>(length), bytes, "a range's bytes")) return false;
        onRange(static_cast<std::size_t>(end + gap), bytes);
        end += gap + length;
    }
    return true;
}

// Turns a record's interval into a time since the start by adding it to clock. The test comes
// before the addition, so clock never wraps and is unchanged on failure.
bool addTime(Cursor& in, std::uint64_t& clock, const char* what) {
    const std::size_t at = in.offset();
    std::uint64_t delta = 0;
    if (!in.varint(delta, what)) return false;
    if (delta > UINT64_MAX - clock) return in.fail(at, "the recording's time runs past 2^64 microseconds");
    clock += delta;
    return true;
}

}  // namespace

HeaderCheck checkHeader(std::span<const std::uint8_t> bytes, const char* container) {
    HeaderCheck result;
    Cursor in(bytes, 0, container);
    result.ok = readHeader(in, result.header);
    if (!result.ok) result.error = in.error();
    return result;
}

ImageRecordCheck checkImageRecord(std::span<const std::uint8_t> bytes, std::uint32_t blockSize, bool first, std::uint64_t clock,
                                  const char* container) {
    ImageRecordCheck result;
    Cursor in(bytes, 0, container);
    std::uint8_t tag = 0;
    if (!in.little(tag, "a record")) {
        result.error = in.error();
        return result;
    }
    // An end record gets its own message because it is valid in a file, just not where the caller
    // expects an image.
    if (tag != kImageTag) {
        result.error = {0, tag == kEndTag ? std::string("an end record where an image record belongs")
                                          : "unknown record type " + std::to_string(tag)};
        return result;
    }
    // Works on a copy of the clock; the caller takes over micros only when ok is set.
    result.micros = clock;
    if (!addTime(in, result.micros, "an image's time") || !readRanges(in, blockSize, first, [](std::size_t, auto) {})) {
        result.error = in.error();
        return result;
    }
    result.ok = true;
    result.size = in.offset();
    return result;
}

// Bytes outside the ranges are left alone, so image must already hold the state after the previous
// record. The interval is read only to get past it. Ranges are appended to written in ascending
// order, without clearing what it held.
void applyImageRecord(std::span<const std::uint8_t> record, std::span<std::uint8_t> image, std::vector<Range>* written) {
    Cursor in(record, 1);  // past the tag
    std::uint64_t delta = 0;
    in.varint(delta, "an image's time");
    // Checked already: the first record's permission of no ranges changes nothing here.
    readRanges(in, static_cast<std::uint32_t>(image.size()), true, [&](std::size_t at, std::span<const std::uint8_t> bytes) {
        std::memcpy(image.data() + at, bytes.data(), bytes.size());
        if (written != nullptr) written->push_back({at, bytes.size()});
    });
    assert(!in.failed());
}

void peekImageRecord(std::span<const std::uint8_t> record, std::uint32_t blockSize, std::size_t offset, std::span<std::uint8_t> bytes) {
    Cursor in(record, 1);  // past the tag
    std::uint64_t delta = 0;
    in.varint(delta, "an image's time");
    readRanges(in, blockSize, true, [&](std::size_t at, std::span<const std::uint8_t> written) {
        // Cuts the range down to the part inside the window. A range at 10 of 6 bytes and a window
        // at 12 of 8 bytes give 12 to 16: four bytes, from index 2 of the range to index 0 of the
        // window. Without overlap, from is not below to and nothing is copied.
        const std::size_t from = std::max(at, offset), to = std::min(at + written.size(), offset + bytes.size());
        if (from < to) std::memcpy(bytes.data() + (from - offset), written.data() + (from - at), to - from);
    });
    assert(!in.failed());
}

void appendImageRecord(std::vector<std::uint8_t>& out, std::uint64_t intervalMicros, std::span<const std::uint8_t> image,
                       std::span<const std::uint8_t> previous) {
    assert(image.size() == previous.size());
    // Changed runs, merged across short unchanged gaps; walked twice, to write the count first.
    auto forEachRun = [&](auto&& onRun) {
        // The open run is [begin, end), where end is one past its last changed byte. It is handed
        // over only when a change too far away starts a new run, or after the last byte.
        std::size_t begin = 0, end = 0;
        bool open = false;
        for (std::size_t i = 0; i < image.size(); ++i) {
            if (image[i] == previous[i]) continue;
            // Changes at 5 and 8 are two unchanged bytes apart (8 - 6 = 2) and become one range of
            // length 4. Changes at 5 and 9 are three apart and stay separate.
            if (open && i - end <= kMergeGap) {
                end = i + 1;
                continue;
            }
            if (open) onRun(begin, end);
            begin = i;
            end = i + 1;
            open = true;
        }
        if (open) onRun(begin, end);
    };
    // The count is a varint of varying length placed before the ranges, so it must be known before
    // the first range is written.
    std::size_t runs = 0;
    forEachRun([&](std::size_t, std::size_t) { ++runs; });

    out.push_back(kImageTag);
    putVarint(out, intervalMicros);
    putVarint(out, runs);
    std::size_t previousEnd = 0;
    forEachRun([&](std::size_t begin, std::size_t end) {
        // Runs [5, 9) and [20, 21) are written as gap 5, length 4, then gap 11, length 1;
        // readRanges adds the gaps up again.
        putVarint(out, begin - previousEnd);
        putVarint(out, end - begin);
        out.insert(out.end(), image.begin() + static_cast<std::ptrdiff_t>(begin), image.begin() + static_cast<std::ptrdiff_t>(end));
        previousEnd = end;
    });
}

// The inversion at the start undoes the one at the end of an earlier call, so feeding pieces in
// order gives the same result as one call over all the bytes. Writer::emit depends on this.
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) noexcept {
    crc = ~crc;
    for (std::uint8_t byte : bytes) crc = kCrcTable[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

Validation validate(std::span<const std::uint8_t> file) {
    Validation result;
    Cursor in(file);
    Summary& summary = result.summary;
    auto failed = [&] {
        result.error = in.error();
        return result;
    };
    const HeaderCheck header = checkHeader(file);
    if (!header.ok) {
        result.error = header.error;
        return result;
    }
    summary.header = header.header;
    in.skip(header.header.size);

    std::uint64_t clock = 0;
    for (;;) {
        const std::size_t recordAt = in.offset();
        std::uint8_t tag = 0;
        if (in.left() == 0) {
            in.fail(recordAt, "the file ends after " + std::to_string(summary.imageCount) + " images without its end record (truncated)");
            return failed();
        }
        // Looks at the tag without consuming it, because checkImageRecord expects the record to
        // start with it.
        if (file[recordAt] == kImageTag) {
            const ImageRecordCheck image = checkImageRecord(file.subspan(recordAt), summary.header.blockSize, summary.imageCount == 0, clock);
            if (!image.ok) {
                // The record check counts from the record's own first byte; adding recordAt makes
                // it an offset in the file.
                result.error = {recordAt + image.error.offset, image.error.message};
                return result;
            }
            in.skip(image.size);
            clock = image.micros;
            ++summary.imageCount;
            summary.lastImageMicros = clock;
            continue;
        }
        in.little(tag, "a record");
        if (tag != kEndTag) {
            in.fail(recordAt, "unknown record type " + std::to_string(tag));
            return failed();
        }
        if (!addTime(in, clock, "the end record's time")) return failed();
        summary.endMicros = clock;
        const std::size_t countAt = in.offset();
        std::uint64_t count = 0;
        if (!in.varint(count, "the end record's image count")) return failed();
        if (count != summary.imageCount) {
            in.fail(countAt, "the end record counts " + std::to_string(count) + " images, the file holds " +
                                 std::to_string(summary.imageCount));
            return failed();
        }
        // A count of 0 passes the comparison above when the file holds no image record, so it
        // needs this test of its own.
        if (count == 0) {
            in.fail(recordAt, "the recording holds no image");
            return failed();
        }
        const std::size_t crcAt = in.offset();
        std::uint32_t stored = 0;
        if (!in.little(stored, "the end record's checksum")) return failed();
        // Covers everything up to the stored value, including the end record's tag, time and
        // count, just as finish() computes it.
        if (stored != crc32(file.first(crcAt))) {
            in.fail(crcAt, "checksum mismatch: the bytes before this offset are not the ones recorded");
            return failed();
        }
        if (in.left() != 0) {
            in.fail(in.offset(), std::to_string(in.left()) + " bytes follow the end record");
            return failed();
        }
        result.ok = true;
        return result;
    }
}

Writer::Writer(std::string_view blockName, std::uint32_t blockSize, std::int64_t startUnixMicros)
    : name_(blockName), blockSize_(blockSize), start_(startUnixMicros) {
    if (!printableName(blockName)) throw std::invalid_argument("a block name is 1 to 64 printable ASCII characters");
    if (blockSize == 0 || blockSize > kMaxBlockSize) throw std::invalid_argument("block size outside 1 to 2^20");
    // The first image is compared with zeros, which is the state a player has to start from.
    previous_.assign(blockSize, 0);
}

void Writer::begin(std::vector<std::uint8_t>& out) {
    const std::size_t from = out.size();
    out.insert(out.end(), kMagic.begin(), kMagic.end());
    putLittle(out, kFormatVersion);
    putLittle(out, blockSize_);
    putLittle(out, start_);
    out.push_back(static_cast<std::uint8_t>(name_.size()));
    out.insert(out.end(), name_.begin(), name_.end());
    emit(out, from);
}

bool Writer::add(std::uint64_t micros, std::span<const std::uint8_t> image, std::vector<std::uint8_t>& out) {
    assert(image.size() == blockSize_);
    // The first image is written even when it equals the zeros in previous_; that gives the one
    // record allowed to have no ranges.
    if (imageCount_ != 0 && std::memcmp(image.data(), previous_.data(), blockSize_) == 0) return false;

    const std::size_t from = out.size();
    // Keeps the subtraction below from wrapping: after a record at 500, a time of 480 counts as
    // 500 and is written as interval 0.
    micros = std::max(micros, lastMicros_);
    appendImageRecord(out, micros - lastMicros_, image, previous_);

    // Only after the record is built, since the differences are taken against the old contents.
    std::memcpy(previous_.data(), image.data(), blockSize_);
    lastMicros_ = micros;
    ++imageCount_;
    emit(out, from);
    return true;
}

void Writer::finish(std::uint64_t micros, std::vector<std::uint8_t>& out) {
    const std::size_t from = out.size();
    out.push_back(kEndTag);
    micros = std::max(micros, lastMicros_);
    putVarint(out, micros - lastMicros_);
    putVarint(out, imageCount_);
    emit(out, from);
    // Appended after emit(), so the checksum does not include itself.
    putLittle(out, crc_);
}

// Sums only the bytes from index from onward, so a caller may empty out between calls. Bytes that
// bypass this function would make the stored checksum wrong.
void Writer::emit(std::vector<std::uint8_t>& out, std::size_t from) {
    crc_ = crc32(std::span<const std::uint8_t>(out).subspan(from), crc_);
}

// Keeps a view of the file, whose bytes must outlive the playback. The summary must come from
// validating that same file; its header size locates the first record.
Playback::Playback(std::span<const std::uint8_t> file, const Summary& summary) noexcept
    : file_(file), offset_(summary.header.size), remaining_(summary.imageCount) {
    if (remaining_ != 0) readTime();
}

// Adds the next record's interval to the running time without an overflow test, as validate()
// already checked the sum. offset_ stays on the tag for applyNext().
void Playback::readTime() noexcept {
    Cursor in(file_, offset_ + 1);  // past the tag
    std::uint64_t delta = 0;
    in.varint(delta, "an image's time");
    nextMicros_ += delta;
}

void Playback::applyNext(std::span<std::uint8_t> image) noexcept {
    assert(!done());
    // Validated already, so the record's own check only finds where it ends.
    const ImageRecordCheck record = checkImageRecord(file_.subspan(offset_), static_cast<std::uint32_t>(image.size()), true, 0);
    assert(record.ok);
    // Only the changes are written, so the caller must pass the same image, unmodified, on each
    // call.
    applyImageRecord(file_.subspan(offset_, record.size), image);
    offset_ += record.size;
    // After the last image offset_ rests on the end record, whose time is not read; nextMicros_
    // keeps the last image's time.
    if (--remaining_ != 0) readTime();
}

}  // namespace recording
