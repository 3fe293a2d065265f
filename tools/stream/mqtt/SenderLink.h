#pragma once
// The publisher's connection to the stream's sender (HVStream.exe serve): a WebSocket client on
// Boost.Beast that hands on each binary message as it arrives. Runs on the caller's
// io_context; every handler is called on that context's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace boost::asio {
class io_context;
}

namespace streammqtt {

struct SenderAddress {
    std::string host;
    std::uint16_t port = 80;
    std::string target;  // the path and the query, as sent in the request line: "/stream?token=..."
};

struct SenderAddressResult {
    std::optional<SenderAddress> address;
    std::string error;
};

// Parses "ws://HOST[:PORT]/PATH[?QUERY]".
[[nodiscard]] SenderAddressResult parseSenderAddress(std::string_view text);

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
    SenderLink(boost::asio::io_context& io, SenderAddress address, SenderHandlers handlers);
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
    SenderAddress address_;
    SenderHandlers handlers_;
    std::shared_ptr<Connection> connection_;
};

}  // namespace streammqtt
