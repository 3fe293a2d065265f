#pragma once
// The receiving end of a live stream of a block: each message is one piece of the recording
// format (libs/recording/core/Recording.h) — a header, then a 'D' record that is the whole image
// as its differences from an all-zero block, then one 'D' record per change. A header may come
// again later on the same connection (the sender restarts a client that fell behind); a whole
// image follows it. Every message is checked completely before any byte of the image changes, and
// only the two known blocks, at their own sizes, are accepted. The first bad message ends the
// stream: the reader keeps its last good image and takes nothing more.
//
// Two messages of the stream are not pieces of a recording (see StreamSource.h for their layout):
// a frame ('F'), every change record since the last frame in one message for a client that asked
// for frames, taken as one step; and a heartbeat ('K'), the sender's clock when nothing changed for
// a while, which changes nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "libs/blocks/Blocks.h"
#include "libs/recording/core/Recording.h"

namespace stream {

inline constexpr std::uint8_t kFrameTag = 'F';
inline constexpr std::uint8_t kHeartbeatTag = 'K';

// The block a header names, when it is one of the two known blocks at its own size.
[[nodiscard]] const blocks::BlockInfo* knownBlock(std::string_view name, std::uint32_t size) noexcept;

struct Fault {
    std::uint64_t message = 0;  // which message of the stream, from 1
    std::size_t offset = 0;     // byte of that message where the fault lies
    std::string text;
};

// "message 3, byte 5: a range reaches past the block's 1012 bytes"
[[nodiscard]] std::string describe(const Fault& fault);

class StreamReader {
public:
    enum class Step {
        Header,  // a header was taken: a whole image comes next
        Image,   // an image was applied (a record, or every record of a frame); changes() says which bytes it wrote
        Beat,    // a heartbeat: the sender is there and the block did not change; nothing was changed
        Fault,   // this message or an earlier one was bad; nothing was changed
    };
    using Range = recording::Range;

    // expected: the block this stream must carry (a receiver that reconnects keeps its block);
    // nullptr takes either known block.
    explicit StreamReader(const blocks::BlockInfo* expected = nullptr);

    Step accept(std::span<const std::uint8_t> message);

    [[nodiscard]] const blocks::BlockInfo* block() const noexcept { return block_; }
    // The last header taken.
    [[nodiscard]] const recording::Header& header() const noexcept { return header_; }
    [[nodiscard]] bool hasImage() const noexcept { return images_ != 0; }
    // The last good image, the block's size; empty before the first whole image.
    [[nodiscard]] std::span<const std::uint8_t> image() const noexcept {
        return hasImage() ? std::span<const std::uint8_t>(image_) : std::span<const std::uint8_t>();
    }
    // The bytes of image() the last Image step wrote, in ascending order: all of it for a whole image.
    [[nodiscard]] std::span<const Range> changes() const noexcept { return changes_; }
    [[nodiscard]] std::uint64_t images() const noexcept { return images_; }
    [[nodiscard]] std::uint64_t messages() const noexcept { return messages_; }
    // Microseconds since the sender's start of the last image.
    [[nodiscard]] std::uint64_t lastMicros() const noexcept { return clock_; }
    // Microseconds since the sender's start of the last heartbeat, or of the last image when that came later.
    [[nodiscard]] std::uint64_t senderMicros() const noexcept { return std::max(clock_, beat_); }
    // Frames and heartbeats taken.
    [[nodiscard]] std::uint64_t frames() const noexcept { return frames_; }
    [[nodiscard]] std::uint64_t beats() const noexcept { return beats_; }
    [[nodiscard]] bool faulted() const noexcept { return faulted_; }
    [[nodiscard]] const Fault& fault() const noexcept { return fault_; }

private:
    enum class Expect { Header, WholeImage, Change };

    Step fail(std::size_t offset, std::string text);
    Step takeHeader(std::span<const std::uint8_t> message);
    Step takeImage(std::span<const std::uint8_t> message);
    Step takeFrame(std::span<const std::uint8_t> message);
    Step takeBeat(std::span<const std::uint8_t> message);

    const blocks::BlockInfo* expected_;
    const blocks::BlockInfo* block_ = nullptr;
    Expect expect_ = Expect::Header;
    recording::Header header_;
    std::vector<std::uint8_t> image_;
    std::vector<std::uint8_t> scratch_;  // a whole image is built here, so a bad one leaves image_ alone
    std::vector<Range> changes_;
    std::vector<Range> recordRanges_;  // one record of a frame at a time
    std::vector<std::uint8_t> written_;  // bytes a frame wrote, one flag each
    std::uint64_t clock_ = 0;
    std::uint64_t beat_ = 0;
    std::uint64_t images_ = 0;
    std::uint64_t frames_ = 0;
    std::uint64_t beats_ = 0;
    std::uint64_t messages_ = 0;
    bool faulted_ = false;
    Fault fault_;
};

}  // namespace stream
