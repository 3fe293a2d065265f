#pragma once
// A recording read front to back through a window of bounded size, with the same checks as
// recording::validate (the header, each record by the format's own record check, the end record,
// the checksum computed as the bytes go by, nothing after the end), so a recording of any length
// is read in constant memory. A fault names the record and the byte of the file where it lies.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "libs/recording/core/Recording.h"

namespace exporter {

// The format's CRC-32 (recording::crc32), computed sixteen bytes at a time.
[[nodiscard]] std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) noexcept;

// Where the recording's bytes come from, in order.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Fills the front of into; 0 at the end. Sets error (and returns 0) when the read failed.
    virtual std::size_t read(std::span<std::uint8_t> into, std::string& error) = 0;
    // The whole length when known (for a progress line), else 0.
    [[nodiscard]] virtual std::uint64_t size() const { return 0; }
};

// A source over bytes in memory (tests, the fuzz target).
class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}
    std::size_t read(std::span<std::uint8_t> into, std::string& error) override;
    [[nodiscard]] std::uint64_t size() const override { return bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

class RecordingStream {
public:
    enum class Step {
        Image,      // the next image is in image(); its time is micros()
        End,        // the end record was read and the whole file checked
        Malformed,  // error() says where and what
        ReadFailed  // the source failed; readError() says why
    };

    // The header's block size bounds the window: the format's check of a record of a block of that
    // size decides within it, so a window that size decides every record as the whole file would.
    explicit RecordingStream(ByteSource& source);

    // For a second pass over a file the first pass checked whole: each image record is only
    // walked to find its end and kept inside the block; the checksum, the count and the end are
    // checked as before, so a file that changed between the passes is still refused.
    void readChecked() noexcept { checked_ = true; }

    // Reads and checks the header. Malformed (or ReadFailed) when it is not a recording.
    Step open();
    [[nodiscard]] const recording::Header& header() const noexcept { return header_; }

    // Reads the next record. Image: its time is micros(), and image() still shows the block
    // before it until apply().
    Step next();
    void apply();
    // The bytes at offset of the image as they will be after apply(), for a look ahead.
    void peek(std::size_t offset, std::span<std::uint8_t> bytes) const;

    [[nodiscard]] std::span<const std::uint8_t> image() const noexcept { return image_; }
    // The ranges the last image record wrote, once asked for (before the first record).
    void keepChanges() noexcept { keepChanges_ = true; }
    [[nodiscard]] std::span<const recording::Range> changed() const noexcept { return changed_; }
    [[nodiscard]] std::uint64_t micros() const noexcept { return clock_; }
    [[nodiscard]] std::uint64_t imageCount() const noexcept { return images_; }
    [[nodiscard]] std::uint64_t endMicros() const noexcept { return endMicros_; }  // after End
    [[nodiscard]] std::uint64_t bytesRead() const noexcept { return consumed_; }

    // Where the fault lies: the byte of the file, the record (1 for the first after the header;
    // 0 for the header itself) and what is wrong.
    [[nodiscard]] std::uint64_t errorOffset() const noexcept { return errorOffset_; }
    [[nodiscard]] std::uint64_t errorRecord() const noexcept { return errorRecord_; }
    [[nodiscard]] const std::string& errorMessage() const noexcept { return errorMessage_; }

private:
    // Makes at least want bytes available from the cursor, or all there are. False on a read fault.
    bool fill(std::size_t want);
    [[nodiscard]] std::span<const std::uint8_t> available() const noexcept {
        return std::span<const std::uint8_t>(window_).subspan(cursor_, filled_ - cursor_);
    }
    void consume(std::size_t count);
    Step fail(std::uint64_t offsetInWindow, std::string message);
    Step readEnd();

    std::size_t pending_ = 0;  // size of a checked image record not applied yet
    bool checked_ = false;
    bool keepChanges_ = false;

    ByteSource& source_;
    std::vector<std::uint8_t> window_;
    std::size_t cursor_ = 0;  // next unread byte of the window
    std::size_t filled_ = 0;  // bytes of the window holding file data
    bool sourceDone_ = false;
    std::uint64_t consumed_ = 0;  // file offset of the cursor
    std::uint32_t crc_ = 0;       // of every byte before the cursor
    std::size_t maxRecord_ = 0;

    recording::Header header_;
    std::vector<std::uint8_t> image_;
    std::vector<recording::Range> changed_;
    std::uint64_t clock_ = 0;
    std::uint64_t images_ = 0;
    std::uint64_t endMicros_ = 0;

    std::uint64_t errorOffset_ = 0;
    std::uint64_t errorRecord_ = 0;
    std::string errorMessage_;
    std::string readError_;

public:
    [[nodiscard]] const std::string& readError() const noexcept { return readError_; }
};

}  // namespace exporter
