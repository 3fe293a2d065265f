#pragma once
// The publisher's connection to the stream's sender (HVStream.exe serve): a WebSocket client on
// Boost.Beast that hands on each binary message as it arrives, unchanged, for the publisher to
// check and forward (the receiver's stream::net::StreamClient writes what a message changed into
// a block instead). Runs on the caller's
// io_context; every handler is called on that context's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tools/stream/core/Access.h"

namespace boost::asio {
class io_context;
}

namespace stream::mqtt {

struct SenderHandlers {
    std::function<void()> opened;
    // One message; false ends the connection (the stream is bad).
    std::function<bool(std::span<const std::uint8_t>)> message;
    // The connection could not be made, or ended; why in words (empty when message() returned
    // false: the caller knows why). Not called after close().
    std::function<void(const std::string& why)> closed;
};

class SenderLink {
public:
    // address: as parsed by stream::parseStreamUrl, the same ws:// addresses hvstream receive takes.
    SenderLink(boost::asio::io_context& io, stream::StreamUrl address, SenderHandlers handlers);
    ~SenderLink();
    SenderLink(const SenderLink&) = delete;
    SenderLink& operator=(const SenderLink&) = delete;

    // Connects and reads until the connection ends (then closed()). One connection at a time.
    void open();
    // Ends the connection without calling closed().
    void close();

private:
    struct Connection;
    boost::asio::io_context& io_;
    stream::StreamUrl address_;
    SenderHandlers handlers_;
    std::shared_ptr<Connection> connection_;
};

}  // namespace stream::mqtt
