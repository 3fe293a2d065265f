#pragma once
// A stream client after its WebSocket handshake: its own bounded queue, one write and one read
// at a time. A queue that overflows is dropped and the client starts again from a whole image,
// so a slow client costs only its own bytes and never gets a gap. A client that asked for frames
// starts (and starts again) at a frame boundary, so every frame it gets begins where its image ends.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "libs/wire/StreamSource.h"
#include "tools/stream/net/Asio.h"

namespace stream::net {

struct ServerState;

class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
public:
    // rate: frames a second, 0 for every change as it comes.
    WebSocketSession(std::shared_ptr<ServerState> server, beast::tcp_stream stream, std::uint64_t id, std::string peer, unsigned rate);

    // Answers the upgrade request; the client is attached to the server once that is done.
    void accept(http::request<http::empty_body> request);
    // A change, a frame or a heartbeat for this client. Nothing while it waits for its start.
    void push(const Message& message);
    // A header and the whole current image: a frame client's start at a frame boundary.
    void start();
    // The closing handshake, for the sender's own end.
    void close();
    // Drops the client when a write has waited for it the idle time: it has stopped reading.
    void dropIfStalled(std::chrono::steady_clock::time_point now);

    [[nodiscard]] std::uint64_t id() const noexcept { return id_; }
    [[nodiscard]] const std::string& peer() const noexcept { return peer_; }
    [[nodiscard]] unsigned rate() const noexcept { return rate_; }
    // A frame client before its start, or after its queue was dropped, until the next frame boundary.
    [[nodiscard]] bool waiting() const noexcept { return waiting_; }

private:
    void onAccept(const beast::error_code& ec);
    void pump();
    void read();
    void drop(const beast::error_code& ec);
    void drop(const std::string& reason);

    std::shared_ptr<ServerState> server_;
    websocket::stream<beast::tcp_stream> ws_;
    ClientQueue queue_;
    beast::flat_buffer incoming_;  // one message of the client's at a time, bounded
    std::chrono::steady_clock::time_point writeSince_;
    std::uint64_t id_;
    std::string peer_;
    std::uint64_t sent_ = 0;
    unsigned rate_;
    bool waiting_ = false;
    bool open_ = false;
};

}  // namespace stream::net
