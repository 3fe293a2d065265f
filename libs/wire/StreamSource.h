#pragma once
// The sending end of a live stream of a block: from successive images of the block it makes the
// messages a client gets — the header, the whole current image as a first record (exactly as a
// recording begins), and one change record per change — and keeps, per client, a bounded queue.
// Every client shares the same change records; each message is made once.
//
// Besides the recording's pieces, two messages of the stream's own (integers as in a recording):
//   'F' frame      varint record count N (at least 1), then N 'D' records back to back, each timed
//                  from the record before it (the first from the last one the client took): every
//                  change since the client's last frame, applied by a receiver as one step, so its
//                  block is exact at every frame boundary and never shows half a frame
//   'K' heartbeat  varint microseconds since the sender's start, not before the last record's
//                  time: the sender is there and the block has not changed since that record
// Nothing follows either within its message. Neither goes into a recording.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace stream {

using Message = std::shared_ptr<const std::vector<std::uint8_t>>;

class StreamSource {
public:
    // blockName and blockSize as for recording::Writer; startUnixMicros goes into the header and
    // every record's time counts from it.
    StreamSource(std::string_view blockName, std::uint32_t blockSize, std::int64_t startUnixMicros);

    [[nodiscard]] const Message& header() const noexcept { return header_; }
    [[nodiscard]] bool hasImage() const noexcept { return hasImage_; }

    // Takes the block's image (its size) at micros since the start. Returns the change record
    // when it differs from the image before, else nothing; the first image returns nothing, as no
    // client holds an image to change yet.
    Message update(std::uint64_t micros, std::span<const std::uint8_t> image);

    // The current image as a whole-image record (its time since the start): what a new or
    // restarted client gets after the header. Made once per change. Only once hasImage().
    [[nodiscard]] const Message& wholeImage();

    // A heartbeat at micros since the start (an earlier time than the last record's counts as that).
    [[nodiscard]] Message heartbeat(std::uint64_t micros) const;

private:
    std::uint32_t blockSize_;
    Message header_;
    std::vector<std::uint8_t> current_;
    std::vector<std::uint8_t> zeros_;
    std::uint64_t lastMicros_ = 0;
    bool hasImage_ = false;
    Message whole_;  // of current_, or empty once it changed
};

// Collects the change records of one frame period and makes them one frame, which every client
// at that rate shares.
class FrameBuilder {
public:
    void add(const Message& change) { pending_.push_back(change); }
    [[nodiscard]] bool empty() const noexcept { return pending_.empty(); }
    // The frame of every change added since the last take; nullptr when there was none.
    [[nodiscard]] Message take();
    // Forgets what was added: a client that starts again gets a whole image that holds it.
    void clear() noexcept { pending_.clear(); }

private:
    std::vector<Message> pending_;
};

// One client's messages waiting to be sent, bounded in bytes so that a slow or stuck client
// never holds more than that. When a message does not fit, everything not yet being written is
// dropped and the client starts again from a header and a whole image, as a new client does.
class ClientQueue {
public:
    enum class Push { Queued, Dropped };

    // maxBytes: the bound; at least a header and a whole image must fit.
    explicit ClientQueue(std::size_t maxBytes) noexcept : maxBytes_(maxBytes) {}

    // The first messages of a client, and what a client gets again after Dropped.
    void begin(const Message& header, const Message& wholeImage);
    // Adds a change record. When it does not fit, the queue is emptied (but for a message being
    // written) and the caller must begin() again with a whole image that includes the change.
    [[nodiscard]] Push push(const Message& change);

    // The message to write next, marked as being written; nullptr while one is being written or
    // when nothing waits.
    [[nodiscard]] const Message* startWrite() noexcept;
    // The message startWrite gave is written: it leaves the queue.
    void finishWrite() noexcept;

    [[nodiscard]] std::size_t bytes() const noexcept { return bytes_; }
    [[nodiscard]] std::size_t size() const noexcept { return queue_.size(); }
    [[nodiscard]] bool writing() const noexcept { return writing_; }
    // How often the queue was dropped.
    [[nodiscard]] std::uint64_t drops() const noexcept { return drops_; }

private:
    void append(const Message& message);

    std::size_t maxBytes_;
    std::deque<Message> queue_;
    std::size_t bytes_ = 0;
    bool writing_ = false;  // queue_.front() is being written
    std::uint64_t drops_ = 0;
};

}  // namespace stream
