#pragma once
// A stream client after its WebSocket handshake: its own bounded queue, one write and one read
// at a time. A queue that overflows is dropped and the client starts again from a whole image,
// so a slow client costs only its own bytes and never gets a gap.

#include <cstdint>
#include <memory>
#include <string>

#include "libs/wire/StreamSource.h"
#include "tools/stream/net/Asio.h"

namespace stream::net {

struct ServerState;

class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
public:
    WebSocketSession(std::shared_ptr<ServerState> server, beast::tcp_stream stream, std::uint64_t id, std::string peer);

    // Answers the upgrade request; the client is attached to the server once that is done.
    void accept(http::request<http::empty_body> request);
    // A change for this client.
    void push(const Message& change);
    // The closing handshake, for the sender's own end.
    void close();

    [[nodiscard]] std::uint64_t id() const noexcept { return id_; }
    [[nodiscard]] const std::string& peer() const noexcept { return peer_; }

private:
    void onAccept(const beast::error_code& ec);
    void pump();
    void read();
    void drop(const beast::error_code& ec);

    std::shared_ptr<ServerState> server_;
    websocket::stream<beast::tcp_stream> ws_;
    ClientQueue queue_;
    beast::flat_buffer incoming_;
    std::uint64_t id_;
    std::string peer_;
    std::uint64_t sent_ = 0;
    bool open_ = false;
};

}  // namespace stream::net
