#pragma once
// HVStream's receiver: connects to a sender's ws:// address, checks each message with the stream
// reader and writes what it changed into a block on this machine; the block is made with the
// first good whole image. When the sender goes away the block keeps its last image and the
// receiver connects again with a growing pause; every connection starts again from a header and
// a whole image. A bad message ends it, and once it has ended nothing of it is left pending, so
// the io_context's run() returns at once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "libs/blocks/Blocks.h"
#include "tools/stream/core/Access.h"
#include "tools/stream/net/Asio.h"

namespace stream::net {

// Where the received block goes: a named section, or a file that native readers map.
class BlockSink {
public:
    virtual ~BlockSink() = default;
    // At the stream's first good whole image: create or open the block. Empty to go on; otherwise the exit
    // code, the reason said already.
    virtual std::optional<int> open(const blocks::BlockInfo& block) = 0;
    // Bytes of the block at offset, from an image the reader checked; in ascending order. Empty
    // to go on; otherwise the exit code, the reason said already.
    virtual std::optional<int> write(std::size_t offset, std::span<const std::uint8_t> bytes) = 0;
};

struct ClientSettings {
    std::string urlText;  // for the messages
    StreamUrl url;
    std::chrono::milliseconds firstPause{500};
    std::chrono::milliseconds longestPause{8000};
    std::string recordPath;  // empty: no recording of what is received
    double statusSeconds = 0;  // between status lines; 0: none
};

class StreamClient {
public:
    using Say = std::function<void(const std::string&)>;
    using ShouldStop = std::function<bool()>;

    StreamClient(asio::io_context& io, ClientSettings settings, BlockSink& sink, Say say, ShouldStop shouldStop);
    ~StreamClient();
    StreamClient(const StreamClient&) = delete;
    StreamClient& operator=(const StreamClient&) = delete;

    void start();
    // Once the io_context's run() returned: the program's exit code.
    [[nodiscard]] int exitCode() const noexcept;
    [[nodiscard]] std::uint64_t images() const noexcept;

    // What the asynchronous handlers share, defined with them.
    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace stream::net
