#include "tools/export/core/RecordingStream.h"

#include <algorithm>
#include <cstring>

namespace exporter {

namespace {

constexpr std::size_t kMaxHeader = recording::kMagic.size() + 2 + 4 + 8 + 1 + recording::kMaxNameLength;
constexpr std::size_t kReadChunk = 1 << 20;
constexpr std::size_t kMaxVarintBytes = 10;
// The end record: tag, two varints, the checksum.
constexpr std::size_t kMaxEndRecord = 1 + 2 * kMaxVarintBytes + 4;

// The longest stretch the format's record check reads before it accepts or refuses a record of a
// block of blockSize bytes: tag, time and count, then at most blockSize + 1 ranges (each moves the
// end by at least one byte), each two varints of at most ten bytes and its bytes (blockSize in
// all). A record that does not end within it is refused inside it, so a window of this size
// decides every record as the whole file would.
std::size_t longestRecordCheck(std::uint32_t blockSize) {
    return 1 + 2 * kMaxVarintBytes + (static_cast<std::size_t>(blockSize) + 1) * (2 * kMaxVarintBytes + 1) + blockSize;
}

struct Varint {
    bool ok = false;
    std::uint64_t value = 0;
    std::size_t size = 0;
    std::string message;
};

// A varint at the start of bytes, checked as the format's reader checks it.
Varint readVarint(std::span<const std::uint8_t> bytes, const char* what) {
    Varint out;
    for (std::size_t i = 0;; ++i) {
        if (i >= bytes.size()) {
            out.message = std::string("the file ends inside ") + what + " (truncated)";
            return out;
        }
        const std::uint8_t byte = bytes[i];
        const std::uint64_t bits = byte & 0x7Fu;
        if (i == kMaxVarintBytes - 1 && (bits > 1 || (byte & 0x80u) != 0)) {
            out.message = std::string(what) + " does not fit 64 bits";
            return out;
        }
        out.value |= bits << (7 * i);
        if ((byte & 0x80u) == 0) {
            out.ok = true;
            out.size = i + 1;
            return out;
        }
    }
}

// Sixteen tables of the same CRC, so sixteen bytes take sixteen lookups with no dependency chain
// between them: the checksum the format's crc32 gives, at several times its speed.
struct CrcTables {
    std::uint32_t t[16][256];
    constexpr CrcTables() : t{} {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int bit = 0; bit < 8; ++bit) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (std::uint32_t i = 0; i < 256; ++i)
            for (int k = 1; k < 16; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
    }
};
constexpr CrcTables kCrc;

// Where an image record ends and its time step, without the checks: 0 for a record that does
// not end inside bytes or writes outside the block.
struct Walk {
    std::size_t size = 0;
    std::uint64_t micros = 0;
};
Walk walkRecord(std::span<const std::uint8_t> bytes, std::uint32_t blockSize) {
    const std::uint8_t* p = bytes.data() + 1;
    const std::uint8_t* const end = bytes.data() + bytes.size();
    // A varint of at most ten bytes inside [p, end), or false.
    const auto next = [&](std::uint64_t& value) {
        value = 0;
        for (unsigned shift = 0; shift < 70; shift += 7) {
            if (p == end) return false;
            const std::uint8_t byte = *p++;
            value |= static_cast<std::uint64_t>(byte & 0x7Fu) << (shift < 64 ? shift : 0);
            if ((byte & 0x80u) == 0) return true;
        }
        return false;
    };
    Walk walk;
    std::uint64_t count = 0, reach = 0;
    if (!next(walk.micros) || !next(count) || count > blockSize) return {};
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t gap = 0, length = 0;
        if (!next(gap) || !next(length) || length == 0 || gap > blockSize || length > blockSize - gap || reach + gap > blockSize - length ||
            length > static_cast<std::uint64_t>(end - p))
            return {};
        p += length;
        reach += gap + length;
    }
    walk.size = static_cast<std::size_t>(p - bytes.data());
    return walk;
}

}  // namespace

std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) noexcept {
    crc = ~crc;
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    while (n >= 16) {
        const std::uint32_t lo = crc ^ (static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
        crc = kCrc.t[15][lo & 0xFFu] ^ kCrc.t[14][(lo >> 8) & 0xFFu] ^ kCrc.t[13][(lo >> 16) & 0xFFu] ^ kCrc.t[12][lo >> 24] ^
              kCrc.t[11][p[4]] ^ kCrc.t[10][p[5]] ^ kCrc.t[9][p[6]] ^ kCrc.t[8][p[7]] ^ kCrc.t[7][p[8]] ^ kCrc.t[6][p[9]] ^
              kCrc.t[5][p[10]] ^ kCrc.t[4][p[11]] ^ kCrc.t[3][p[12]] ^ kCrc.t[2][p[13]] ^ kCrc.t[1][p[14]] ^ kCrc.t[0][p[15]];
        p += 16;
        n -= 16;
    }
    while (n-- > 0) crc = kCrc.t[0][(crc ^ *p++) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

std::size_t MemorySource::read(std::span<std::uint8_t> into, std::string&) {
    const std::size_t count = std::min(into.size(), bytes_.size() - at_);
    if (count != 0) std::memcpy(into.data(), bytes_.data() + at_, count);
    at_ += count;
    return count;
}

RecordingStream::RecordingStream(ByteSource& source) : source_(source) { window_.resize(kMaxHeader + kReadChunk); }

bool RecordingStream::fill(std::size_t want) {
    if (filled_ - cursor_ >= want || sourceDone_) return true;
    // Keep the unread bytes at the front, then read until the window holds enough.
    if (cursor_ != 0) {
        std::memmove(window_.data(), window_.data() + cursor_, filled_ - cursor_);
        filled_ -= cursor_;
        cursor_ = 0;
    }
    while (filled_ < want && !sourceDone_) {
        const std::size_t room = window_.size() - filled_;
        const std::size_t got = source_.read(std::span<std::uint8_t>(window_).subspan(filled_, room), readError_);
        if (!readError_.empty()) return false;
        if (got == 0) sourceDone_ = true;
        filled_ += got;
    }
    return true;
}

void RecordingStream::consume(std::size_t count) {
    crc_ = crc32(std::span<const std::uint8_t>(window_).subspan(cursor_, count), crc_);
    cursor_ += count;
    consumed_ += count;
}

RecordingStream::Step RecordingStream::fail(std::uint64_t offsetInWindow, std::string message) {
    errorOffset_ = consumed_ + offsetInWindow;
    errorRecord_ = header_.size == 0 ? 0 : images_ + 1;
    errorMessage_ = std::move(message);
    return Step::Malformed;
}

RecordingStream::Step RecordingStream::open() {
    if (!fill(kMaxHeader)) return Step::ReadFailed;
    const recording::HeaderCheck check = recording::checkHeader(available());
    if (!check.ok) return fail(check.error.offset, check.error.message);
    header_ = check.header;
    consume(header_.size);
    image_.assign(header_.blockSize, 0);
    // The window grows to its size at the first record, so a header a caller refuses costs nothing.
    maxRecord_ = longestRecordCheck(header_.blockSize);
    return Step::Image;
}

void RecordingStream::apply() {
    if (pending_ == 0) return;
    changed_.clear();
    recording::applyImageRecord(available().first(pending_), image_, keepChanges_ ? &changed_ : nullptr);
    consume(pending_);
    pending_ = 0;
}

void RecordingStream::peek(std::size_t offset, std::span<std::uint8_t> bytes) const {
    std::memcpy(bytes.data(), image_.data() + offset, bytes.size());
    if (pending_ != 0) recording::peekImageRecord(available().first(pending_), header_.blockSize, offset, bytes);
}

RecordingStream::Step RecordingStream::next() {
    apply();
    if (window_.size() < maxRecord_ + kReadChunk) window_.resize(maxRecord_ + kReadChunk);
    if (!fill(maxRecord_)) return Step::ReadFailed;
    const std::span<const std::uint8_t> bytes = available();
    if (bytes.empty())
        return fail(0, "the file ends after " + std::to_string(images_) + " images without its end record (truncated)");
    if (bytes[0] == recording::kImageTag) {
        if (checked_) {
            // Read once and checked whole already: only where the record ends and its time. Should
            // the file have changed since, the checksum at the end says so.
            const Walk walk = walkRecord(bytes, header_.blockSize);
            if (walk.size == 0 || walk.micros > UINT64_MAX - clock_) return fail(0, "the recording changed while it was read");
            pending_ = walk.size;
            clock_ += walk.micros;
            ++images_;
            return Step::Image;
        }
        const recording::ImageRecordCheck record =
            recording::checkImageRecord(bytes, header_.blockSize, images_ == 0, clock_);
        if (!record.ok) return fail(record.error.offset, record.error.message);
        pending_ = record.size;
        clock_ = record.micros;
        ++images_;
        return Step::Image;
    }
    if (bytes[0] != recording::kEndTag) return fail(0, "unknown record type " + std::to_string(bytes[0]));
    return readEnd();
}

RecordingStream::Step RecordingStream::readEnd() {
    const std::span<const std::uint8_t> bytes = available().first(std::min(available().size(), kMaxEndRecord));
    std::size_t at = 1;
    const Varint time = readVarint(bytes.subspan(at), "the end record's time");
    if (!time.ok) return fail(at, time.message);
    if (time.value > UINT64_MAX - clock_) return fail(at, "the recording's time runs past 2^64 microseconds");
    endMicros_ = clock_ + time.value;
    at += time.size;
    const Varint count = readVarint(bytes.subspan(at), "the end record's image count");
    if (!count.ok) return fail(at, count.message);
    if (count.value != images_)
        return fail(at, "the end record counts " + std::to_string(count.value) + " images, the file holds " + std::to_string(images_));
    if (count.value == 0) return fail(0, "the recording holds no image");
    at += count.size;
    if (bytes.size() - at < 4) return fail(at, "the file ends inside the end record's checksum (truncated)");
    consume(at);
    std::uint32_t stored = 0;
    for (std::size_t i = 0; i < 4; ++i) stored |= static_cast<std::uint32_t>(window_[cursor_ + i]) << (8 * i);
    if (stored != crc_) return fail(0, "checksum mismatch: the bytes before this offset are not the ones recorded");
    consume(4);
    // Nothing may follow the end record.
    if (!fill(1)) return Step::ReadFailed;
    if (filled_ != cursor_) {
        std::uint64_t extra = filled_ - cursor_;
        // Count the rest without keeping it.
        for (;;) {
            cursor_ = filled_ = 0;
            sourceDone_ = false;
            if (!fill(window_.size())) return Step::ReadFailed;
            if (filled_ == 0) break;
            extra += filled_;
        }
        errorOffset_ = consumed_;
        errorRecord_ = images_ + 1;
        errorMessage_ = std::to_string(extra) + " bytes follow the end record";
        return Step::Malformed;
    }
    return Step::End;
}

}  // namespace exporter
