/*
 * Keeps one WebSocket connection to a sender and hands its binary messages to the owner's
 * handlers. A connection is a chain of asynchronous steps (resolve, connect, handshake, then read
 * after read), each started from the completion of the one before. A failure at any step goes
 * through end(), which tells the owner, while the owner's own close() ends things silently.
 * Nothing here retries: another attempt takes a new open(), which builds a fresh Connection.
 */
#include "tools/stream/mqtt/SenderLink.h"

#include <utility>  // before Boost.Asio: Boost 1.74 under C++20 needs std::exchange declared first

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "tools/stream/mqtt/Envelope.h"

namespace stream::mqtt {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// A sender that does not complete the TCP connection and the handshake in this time is tried again later.
constexpr auto kHandshakeTimeout = std::chrono::seconds(5);

}  // namespace

// Pending handlers each hold a shared_ptr to the Connection, so it can outlive the SenderLink that
// made it; hence its own copies of address and handlers.
struct SenderLink::Connection : std::enable_shared_from_this<SenderLink::Connection> {
    Connection(asio::io_context& io, const stream::StreamUrl& to, const SenderHandlers& calls)
        : resolver(io), ws(io), timer(io), address(to), handlers(calls) {}

    void start() {
        timer.expires_after(kHandshakeTimeout);
        // One deadline covers resolving, connecting and the handshake together. A wait that
        // expired just before being cancelled still arrives without an error, so open and done are
        // tested too.
        timer.async_wait([self = shared_from_this()](beast::error_code error) {
            if (!error && !self->open && !self->done) self->end("no answer within 5 s");
        });
        resolver.async_resolve(address.host, std::to_string(address.port),
                               [self = shared_from_this()](beast::error_code error, tcp::resolver::results_type results) {
                                   if (error) return self->end("cannot resolve " + self->address.host + ": " + error.message());
                                   self->connect(results);
                               });
    }

    void connect(const tcp::resolver::results_type& results) {
        asio::async_connect(ws.next_layer(), results, [self = shared_from_this()](beast::error_code error, const tcp::endpoint&) {
            if (error) return self->end("cannot connect: " + error.message());
            self->ws.next_layer().set_option(tcp::no_delay(true));
            self->handshake();
        });
    }

    void handshake() {
        ws.read_message_max(kMaxMessageBytes);
        // A colon marks an IPv6 literal, which needs brackets before the port: ::1 with port 9000
        // becomes [::1]:9000.
        const bool v6 = address.host.find(':') != std::string::npos;
        const std::string host = (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
        ws.async_handshake(host, address.target, [self = shared_from_this()](beast::error_code error) {
            if (error) return self->end("the WebSocket handshake failed: " + error.message());
            self->open = true;
            self->timer.cancel();
            if (self->handlers.opened) self->handlers.opened();
            self->read();
        });
    }

    void read() {
        // The buffer is reused, so the span given to the message handler is good only during that
        // call.
        buffer.clear();
        ws.async_read(buffer, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (self->done) return;
            if (error == websocket::error::closed) return self->end("the sender closed the stream");
            if (error) return self->end(error.message());
            if (!self->ws.got_binary()) return self->end("a text message where the stream sends binary ones");
            const auto data = self->buffer.cdata();
            const std::span<const std::uint8_t> message(static_cast<const std::uint8_t*>(data.data()), data.size());
            if (!self->handlers.message(message)) return self->end({});
            self->read();
        });
    }

    // Ends the connection; why empty: the caller has said why already.
    void end(const std::string& why) {
        // cancel() makes pending operations complete with errors, whose handlers come back here;
        // done lets only the first reason through. closed is called last, with the socket already
        // shut, so it may call SenderLink::open().
        if (done) return;
        done = true;
        cancel();
        if (handlers.closed) handlers.closed(why);
    }

    // Sets done itself because close() comes here directly, and the aborted handlers must then
    // stay quiet.
    void cancel() {
        done = true;
        beast::error_code ignored;
        timer.cancel();
        resolver.cancel();
        ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
        ws.next_layer().close(ignored);
    }

    tcp::resolver resolver;
    websocket::stream<tcp::socket> ws;
    asio::steady_timer timer;
    beast::flat_buffer buffer;
    stream::StreamUrl address;
    SenderHandlers handlers;
    bool open = false;
    bool done = false;
};

SenderLink::SenderLink(asio::io_context& io, stream::StreamUrl address, SenderHandlers handlers)
    : io_(io), address_(std::move(address)), handlers_(std::move(handlers)) {}

SenderLink::~SenderLink() { close(); }

void SenderLink::open() {
    // Dropping the pointer alone would not end the old connection, as its pending handlers keep it
    // alive.
    close();
    connection_ = std::make_shared<Connection>(io_, address_, handlers_);
    connection_->start();
}

void SenderLink::close() {
    if (connection_ == nullptr) return;
    connection_->cancel();
    connection_.reset();
}

}  // namespace stream::mqtt
