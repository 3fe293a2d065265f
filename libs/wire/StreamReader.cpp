/*
 * Follows a sender's block by taking its stream one message at a time. accept() picks a handler
 * from the stage the stream has reached and the message's first byte: a header leads to a whole
 * image, and that opens the way for changes, frames and heartbeats. Each handler checks its
 * message to the end before it writes to the image, then leaves the written ranges in changes_,
 * which hold until the next message. Bad input goes through fail(), and nothing here clears that
 * state, so a new connection needs a new reader.
 */
#include "libs/wire/StreamReader.h"

#include <algorithm>
#include <cassert>

namespace stream {

namespace {
constexpr const char* kContainer = "the message";
// A record takes at least three bytes (tag, time, count), which bounds a frame's count.
constexpr std::size_t kSmallestRecord = 3;

// An unsigned LEB128 value at bytes[at]; false when the bytes end inside it or it does not fit 64 bits.
bool readVarint(std::span<const std::uint8_t> bytes, std::size_t& at, std::uint64_t& value) noexcept {
    value = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
        if (at >= bytes.size()) return false;
        const std::uint8_t byte = bytes[at++];
        // Nine bytes give 63 bits, so the tenth, at shift 63, may add only bit 0; more would be
        // shifted out unnoticed.
        if (shift == 63 && (byte & 0x7Fu) > 1) return false;
        // The lowest seven bits come first: AC 02 gives 0x2C + (2 << 7) = 300.
        value |= static_cast<std::uint64_t>(byte & 0x7Fu) << shift;
        if ((byte & 0x80u) == 0) return true;
    }
    // The tenth byte still announced another one.
    return false;
}
}  // namespace

// takeHeader() keeps the result in block_ and compares it by address, which works only while
// blockInfo() gives the same lasting object for a kind.
const blocks::BlockInfo* knownBlock(std::string_view name, std::uint32_t size) noexcept {
    for (const blocks::BlockKind kind : {blocks::BlockKind::Kestro, blocks::BlockKind::Movenna}) {
        const blocks::BlockInfo& info = blocks::blockInfo(kind);
        if (name == info.name && size == info.size) return &info;
    }
    return nullptr;
}

std::string describe(const Fault& fault) {
    return "message " + std::to_string(fault.message) + ", byte " + std::to_string(fault.offset) + ": " + fault.text;
}

StreamReader::StreamReader(const blocks::BlockInfo* expected) : expected_(expected) {}

StreamReader::Step StreamReader::accept(std::span<const std::uint8_t> message) {
    // Returning before the count keeps messages_ at the number of the bad message.
    if (faulted_) return Step::Fault;
    ++messages_;
    // Must come first, as the tests below read message[0].
    if (message.empty()) return fail(0, "an empty message");
    // A header starts with 'H'; a record with its tag. A header is welcome at any point after
    // the first whole image: it restarts the stream.
    if (expect_ == Expect::Header || (expect_ == Expect::Change && message[0] == recording::kMagic[0])) return takeHeader(message);
    // The stage is past Header here, so block_ is set, which the handlers below rely on.
    if (message[0] == kFrameTag || message[0] == kHeartbeatTag) {
        if (expect_ == Expect::WholeImage)
            return fail(0, message[0] == kFrameTag ? "a frame where the whole image belongs" : "a heartbeat where the whole image belongs");
        return message[0] == kFrameTag ? takeFrame(message) : takeBeat(message);
    }
    return takeImage(message);
}

// Leaves image_ and clock_ alone, so the last good image can still be read; only the list of
// changes is emptied, since this step wrote nothing.
StreamReader::Step StreamReader::fail(std::size_t offset, std::string text) {
    faulted_ = true;
    fault_ = {messages_, offset, std::move(text)};
    changes_.clear();
    return Step::Fault;
}

StreamReader::Step StreamReader::takeHeader(std::span<const std::uint8_t> message) {
    const recording::HeaderCheck checked = recording::checkHeader(message, kContainer);
    if (!checked.ok) return fail(checked.error.offset, checked.error.message);
    const recording::Header& header = checked.header;
    if (header.size != message.size())
        return fail(header.size, std::to_string(message.size() - header.size) + " bytes follow the header in its message");
    // The name is the last part of the header, so a 40-byte header with a 12-byte name puts the
    // fault at byte 28.
    const std::size_t nameAt = header.size - header.blockName.size();
    const blocks::BlockInfo* named = knownBlock(header.blockName, header.blockSize);
    if (named == nullptr)
        return fail(nameAt, "block \"" + header.blockName + "\" of " + std::to_string(header.blockSize) +
                                " bytes is not one of the two known blocks (\"Local\\HVKestro\" of 11561, "
                                "\"Local\\HVMOVENNATelemetry\" of 1012)");
    // Once a header has been taken its block binds the stream; expected_ matters only for the
    // first one.
    const blocks::BlockInfo* wanted = block_ != nullptr ? block_ : expected_;
    if (wanted != nullptr && named != wanted)
        return fail(nameAt, "the stream now carries \"" + header.blockName + "\", not \"" + std::string(wanted->name) + "\"");
    // Done once: a later header can only name the same block, so the buffers already fit.
    if (block_ == nullptr) {
        block_ = named;
        image_.assign(named->size, 0);
        scratch_.assign(named->size, 0);
        // No record names more ranges than its bytes allow, and none more than a third of the block;
        // a frame's changes are runs of written bytes with a byte between them, at most half of it.
        changes_.reserve(named->size / 2 + 1);
        recordRanges_.reserve(named->size / 3 + 1);
        written_.assign(named->size, 0);
    }
    // The image, its count and its clock stay as they are, so image() goes on showing the old
    // block until the new whole image replaces it.
    header_ = header;
    expect_ = Expect::WholeImage;
    changes_.clear();
    return Step::Header;
}

StreamReader::Step StreamReader::takeImage(std::span<const std::uint8_t> message) {
    assert(block_ != nullptr);
    const bool whole = expect_ == Expect::WholeImage;
    const auto size = static_cast<std::uint32_t>(block_->size);
    // A whole image's time counts from the sender's start, as the first record of a recording does.
    const recording::ImageRecordCheck checked = recording::checkImageRecord(message, size, whole, whole ? 0 : clock_, kContainer);
    if (!checked.ok) return fail(checked.error.offset, checked.error.message);
    if (checked.size != message.size())
        return fail(checked.size, std::to_string(message.size() - checked.size) + " bytes follow the record in its message");

    changes_.clear();
    if (whole) {
        // The record holds only differences from zeros, and after an earlier swap scratch_ still
        // contains an old image.
        std::fill(scratch_.begin(), scratch_.end(), std::uint8_t{0});
        recording::applyImageRecord(message, scratch_);
        // The swap exchanges the buffers, so a span taken from image() before this step now shows
        // scratch_; callers must fetch it again.
        image_.swap(scratch_);
        changes_.push_back({0, image_.size()});
        expect_ = Expect::Change;
    } else {
        recording::applyImageRecord(message, image_, &changes_);
    }
    clock_ = checked.micros;
    ++images_;
    return Step::Image;
}

StreamReader::Step StreamReader::takeFrame(std::span<const std::uint8_t> message) {
    const auto size = static_cast<std::uint32_t>(block_->size);
    std::size_t at = 1;
    std::uint64_t count = 0;
    if (!readVarint(message, at, count)) return fail(1, "the frame's record count is cut off or does not fit 64 bits");
    if (count == 0) return fail(1, "a frame of no records");
    // Dividing avoids the overflow that count * 3 could have. With 8 bytes left at most 2 records
    // fit, so a huge count is refused before the loop.
    if (count > (message.size() - at) / kSmallestRecord)
        return fail(1, "record count " + std::to_string(count) + " exceeds what the frame holds (truncated)");
    // Every record is checked before the image takes any: a frame is taken whole or not at all.
    const std::size_t first = at;
    // Runs ahead of clock_ through the check, each record's time building on the one before;
    // clock_ itself moves only when the whole frame is taken.
    std::uint64_t clock = clock_;
    for (std::uint64_t i = 0; i < count; ++i) {
        const recording::ImageRecordCheck checked = recording::checkImageRecord(message.subspan(at), size, false, clock, kContainer);
        if (!checked.ok)
            return fail(at + checked.error.offset,
                        "record " + std::to_string(i + 1) + " of the frame's " + std::to_string(count) + ": " + checked.error.message);
        clock = checked.micros;
        at += checked.size;
    }
    if (at != message.size()) return fail(at, std::to_string(message.size() - at) + " bytes follow the frame's last record");

    std::fill(written_.begin(), written_.end(), std::uint8_t{0});
    at = first;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Only the length is wanted here. The times were checked in the first pass, so the clock
        // passed is a plain 0.
        const std::size_t length = recording::checkImageRecord(message.subspan(at), size, false, 0, kContainer).size;
        recordRanges_.clear();
        recording::applyImageRecord(message.subspan(at, length), image_, &recordRanges_);
        at += length;
        // Flags merge what several records wrote: ranges {4, 2} and {5, 3} set bytes 4 to 7 and
        // come out below as the single range {4, 4}, in ascending order.
        for (const Range& range : recordRanges_) std::fill_n(written_.begin() + static_cast<std::ptrdiff_t>(range.offset), range.length, std::uint8_t{1});
    }
    changes_.clear();
    for (std::size_t i = 0; i < written_.size();) {
        if (written_[i] == 0) {
            ++i;
            continue;
        }
        const std::size_t begin = i;
        while (i < written_.size() && written_[i] != 0) ++i;
        changes_.push_back({begin, i - begin});
    }
    clock_ = clock;
    // Counts each record as an image, though the caller sees one step.
    images_ += count;
    ++frames_;
    return Step::Image;
}

StreamReader::Step StreamReader::takeBeat(std::span<const std::uint8_t> message) {
    std::size_t at = 1;
    std::uint64_t micros = 0;
    if (!readVarint(message, at, micros)) return fail(1, "the heartbeat's time is cut off or does not fit 64 bits");
    if (at != message.size()) return fail(at, std::to_string(message.size() - at) + " bytes follow the heartbeat");
    // Compared with the last image only; an equal time is accepted.
    if (micros < clock_)
        return fail(1, "a heartbeat at " + std::to_string(micros) + " us, before the last record's " + std::to_string(clock_) + " us");
    changes_.clear();
    // Kept apart from clock_, because the next record's time counts from the last record and not
    // from a heartbeat.
    beat_ = micros;
    ++beats_;
    return Step::Beat;
}

}  // namespace stream
