#include "tools/stream/net/WebSocketSession.h"

#include <fmt/format.h>

#include "tools/stream/net/ServerState.h"

namespace stream::net {

WebSocketSession::WebSocketSession(std::shared_ptr<ServerState> server, beast::tcp_stream stream, std::uint64_t id, std::string peer,
                                   unsigned rate)
    : server_(std::move(server)),
      ws_(std::move(stream)),
      queue_(server_->settings.queueBytes),
      incoming_(2 * kClientMessageLimit),  // room for the message cap to speak first
      id_(id),
      peer_(std::move(peer)),
      rate_(rate) {}

void WebSocketSession::accept(http::request<http::empty_body> request) {
    beast::get_lowest_layer(ws_).expires_never();  // the WebSocket's own timeouts from here on
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kHandshakeTimeout;
    // Beast's pings find a peer that went silent while nothing is sent; one that stops reading
    // while the stream flows is dropped by dropIfStalled at the idle time, before this.
    timeouts.idle_timeout = 2 * server_->settings.idleTimeout;
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "HVStream"); }));
    ws_.read_message_max(kClientMessageLimit);
    ws_.binary(true);
    ws_.async_accept(request, [self = shared_from_this()](const beast::error_code& ec) { self->onAccept(ec); });
}

void WebSocketSession::push(const Message& message) {
    if (!open_ || waiting_) return;
    if (queue_.push(message) == ClientQueue::Push::Dropped) {
        server_->say(fmt::format("HVStream: client #{} ({}) fell behind by more than {} kB: its queue is dropped and it starts "
                                 "again from a whole image",
                                 id_, peer_, server_->settings.queueBytes / 1024));
        // A frame client's whole image must end where a frame begins: at the next frame boundary.
        if (rate_ != 0) waiting_ = true;
        else queue_.begin(server_->source.header(), server_->source.wholeImage());
    }
    pump();
}

void WebSocketSession::start() {
    if (!open_) return;
    waiting_ = false;
    queue_.begin(server_->source.header(), server_->source.wholeImage());
    pump();
}

void WebSocketSession::close() {
    if (!open_) return;
    open_ = false;
    ws_.async_close(websocket::close_code::going_away, [self = shared_from_this()](const beast::error_code&) {
        beast::error_code ignored;
        beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
}

void WebSocketSession::onAccept(const beast::error_code& ec) {
    --server_->handshaking;
    if (ec || server_->stopping) {
        if (ec)
            server_->say(
                fmt::format("HVStream: client #{} ({}) failed its handshake: {}", id_, peer_, reasonText(ec, server_->settings.idleTimeout)));
        return;
    }
    open_ = true;
    server_->attach(shared_from_this());
    read();
    if (rate_ != 0) waiting_ = true;  // started by the next frame boundary
    else start();
}

void WebSocketSession::pump() {
    if (!open_) return;
    const Message* next = queue_.startWrite();
    if (next == nullptr) return;
    const Message message = *next;  // alive until the write ends, whatever the queue does
    writeSince_ = std::chrono::steady_clock::now();
    ws_.async_write(asio::buffer(*message), [self = shared_from_this(), message](const beast::error_code& ec, std::size_t bytes) {
        self->queue_.finishWrite();
        if (ec) return self->drop(ec);
        ++self->sent_;
        self->server_->bytesSent += bytes;
        self->pump();
    });
}

// Whatever the client sends is read and thrown away: the reads only keep pings, pongs and the
// closing handshake moving.
void WebSocketSession::read() {
    ws_.async_read(incoming_, [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
        if (ec) return self->drop(ec);
        self->incoming_.clear();
        self->read();
    });
}

void WebSocketSession::dropIfStalled(std::chrono::steady_clock::time_point now) {
    const auto idle = server_->settings.idleTimeout;
    if (open_ && queue_.writing() && now - writeSince_ >= idle)
        drop(fmt::format("it read nothing for {:g} s", static_cast<double>(idle.count()) / 1000.0));
}

void WebSocketSession::drop(const beast::error_code& ec) {
    if (open_) drop(reasonText(ec, server_->settings.idleTimeout));
}

void WebSocketSession::drop(const std::string& reason) {
    if (!open_) return;
    open_ = false;
    server_->say(fmt::format("HVStream: client #{} ({}) dropped: {} ({} messages sent{})", id_, peer_, reason, sent_,
                             queue_.drops() != 0 ? fmt::format(", started again {} times", queue_.drops()) : ""));
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    server_->detach(this);
}

}  // namespace stream::net
