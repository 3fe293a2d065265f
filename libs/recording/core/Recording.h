#pragma once
// A recording of a shared block: every change of its bytes with the time it was seen, in a
// compact file that a reader can check completely before it plays any of it back.
//
// Layout (integers little-endian; "varint" is unsigned LEB128, 7 bits a byte, low bits first):
//   header   8 bytes magic "HVREC\r\n\x1a", u16 format version (1), u32 block size,
//            i64 start time (microseconds since 1970-01-01 UTC), u8 name length N (1..64),
//            N bytes block name (printable ASCII)
//   'D'      one image: varint microseconds since the previous record (the first: since the
//            start), varint range count, then per range varint gap, varint length (at least 1)
//            and the range's bytes. A gap counts from the end of the previous range (the first
//            from offset 0); ranges lie inside the block. The first record is the whole image
//            as its differences from an all-zero block; every later one changes at least one byte.
//   'E'      the end, last in the file: varint microseconds since the previous record (when the
//            recording stopped), varint count of 'D' records, u32 CRC-32 (as zlib's crc32) of
//            every byte before this field.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace recording {

inline constexpr std::array<std::uint8_t, 8> kMagic{'H', 'V', 'R', 'E', 'C', '\r', '\n', 0x1A};
inline constexpr std::uint16_t kFormatVersion = 1;
inline constexpr std::size_t kMaxNameLength = 64;
inline constexpr std::uint32_t kMaxBlockSize = 1u << 20;  // far above both blocks; bounds a bad header's allocation
inline constexpr std::uint8_t kImageTag = 'D';
inline constexpr std::uint8_t kEndTag = 'E';

// CRC-32 with the reflected polynomial 0xEDB88320, continued from crc (0 to begin).
[[nodiscard]] std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) noexcept;

struct Header {
    std::string blockName;
    std::uint32_t blockSize = 0;
    std::int64_t startUnixMicros = 0;
    std::size_t size = 0;  // bytes of the header in the file: the first record starts here
};

struct Summary {
    Header header;
    std::uint64_t imageCount = 0;
    std::uint64_t lastImageMicros = 0;
    std::uint64_t endMicros = 0;  // when the recording stopped
};

struct FormatError {
    std::size_t offset = 0;  // byte of the file where the fault lies
    std::string message;
};

struct Validation {
    bool ok = false;
    Summary summary;    // when ok
    FormatError error;  // when not ok
};

// Checks the whole file: header, every record and range, the end record, the checksum and that
// nothing follows it. Reads nothing outside file.
[[nodiscard]] Validation validate(std::span<const std::uint8_t> file);

// The pieces of the format one at a time, for a reader that gets them as they are made (a live
// stream sends the header and each image record as a message of its own). validate() checks a
// file with these same functions. `container` names the bytes in messages ("the file", "the message").

struct HeaderCheck {
    bool ok = false;
    Header header;      // when ok; header.size is how many bytes it took
    FormatError error;  // when not ok, the offset from the first byte given
};
// Checks a header at the start of bytes; what follows it is not looked at.
[[nodiscard]] HeaderCheck checkHeader(std::span<const std::uint8_t> bytes, const char* container = "the file");

struct ImageRecordCheck {
    bool ok = false;
    std::size_t size = 0;       // bytes of the record, its tag included
    std::uint64_t micros = 0;   // its time: clock plus the record's own interval
    FormatError error;          // when not ok, the offset from the record's first byte
};
// Checks one 'D' record at the start of bytes against a block of blockSize bytes: first allows a
// record without ranges (the whole image of an all-zero block); clock is the time of the record
// before it (0 for the first). What follows the record is not looked at.
[[nodiscard]] ImageRecordCheck checkImageRecord(std::span<const std::uint8_t> bytes, std::uint32_t blockSize, bool first,
                                                std::uint64_t clock, const char* container = "the file");
struct Range {
    std::size_t offset = 0;
    std::size_t length = 0;
};
// Writes the ranges of a record that checkImageRecord accepted (for image's size) into image;
// when written is given, appends each range to it as well.
void applyImageRecord(std::span<const std::uint8_t> record, std::span<std::uint8_t> image, std::vector<Range>* written = nullptr);
// What the ranges of such a record write into [offset, offset + bytes.size()) of the image, put
// into bytes (the rest of bytes kept): a look at a few bytes of the image after the record.
void peekImageRecord(std::span<const std::uint8_t> record, std::uint32_t blockSize, std::size_t offset, std::span<std::uint8_t> bytes);

// Appends one 'D' record of image as its differences from previous (both the block's size), with
// intervalMicros since the record before it. Ranges closer than three bytes are merged.
void appendImageRecord(std::vector<std::uint8_t>& out, std::uint64_t intervalMicros, std::span<const std::uint8_t> image,
                       std::span<const std::uint8_t> previous);

// Builds a recording in memory, one record per change of the image.
class Writer {
public:
    // blockName: 1 to 64 printable ASCII characters; blockSize: 1 to kMaxBlockSize. Throws
    // std::invalid_argument otherwise.
    Writer(std::string_view blockName, std::uint32_t blockSize, std::int64_t startUnixMicros);

    // Appends the header to out. Call once, before the first add.
    void begin(std::vector<std::uint8_t>& out);
    // Appends a record when image (blockSize bytes) differs from the previous one; the first call
    // always writes one. Times are microseconds since the start; an earlier time than the last
    // counts as the last. Returns whether a record was written.
    bool add(std::uint64_t micros, std::span<const std::uint8_t> image, std::vector<std::uint8_t>& out);
    // Appends the end record. The recording is complete only after this and needs one image.
    void finish(std::uint64_t micros, std::vector<std::uint8_t>& out);

    [[nodiscard]] std::uint64_t imageCount() const noexcept { return imageCount_; }

private:
    void emit(std::vector<std::uint8_t>& out, std::size_t from);

    std::string name_;
    std::uint32_t blockSize_;
    std::int64_t start_;
    std::vector<std::uint8_t> previous_;
    std::uint64_t lastMicros_ = 0;
    std::uint64_t imageCount_ = 0;
    std::uint32_t crc_ = 0;
};

// Plays the records of a validated recording, one image at a time.
class Playback {
public:
    Playback(std::span<const std::uint8_t> file, const Summary& summary) noexcept;

    [[nodiscard]] bool done() const noexcept { return remaining_ == 0; }
    // Microseconds since the start of the next record. Only while !done().
    [[nodiscard]] std::uint64_t nextMicros() const noexcept { return nextMicros_; }
    // Writes the next record's ranges into image (the block's size) and moves on. Only while
    // !done(); the first record's ranges assume an all-zero image.
    void applyNext(std::span<std::uint8_t> image) noexcept;

private:
    void readTime() noexcept;

    std::span<const std::uint8_t> file_;
    std::size_t offset_;
    std::uint64_t remaining_;
    std::uint64_t nextMicros_ = 0;
};

}  // namespace recording
