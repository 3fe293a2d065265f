/*
 * Opens the listening socket and turns each accepted connection into an HttpSession registered in
 * the server's pending list. bind() has to succeed before accept() is called; from then on
 * onAccept() starts the next accept itself, one at a time, until the server is stopping.
 */
#include "tools/stream/net/Listener.h"

#include <fmt/format.h>

#include "tools/stream/net/HttpSession.h"
#include "tools/stream/net/ServerState.h"
#include "tools/stream/net/StreamServer.h"

namespace stream::net {

Listener::Listener(asio::io_context& io, std::shared_ptr<ServerState> server) : server_(std::move(server)), acceptor_(io) {}

bool Listener::bind(std::string& error) {
    const ListenAddress& listen = server_->settings.listen;
    beast::error_code ec;
    const asio::ip::address address = listenIp(listen.address, ec);
    if (ec) return isListenAddress(listen, error);
    const tcp::endpoint endpoint(address, listen.port);
    const auto failed = [&](const char* step) {
        error = fmt::format("cannot {} {}:{}: {}", step, listen.address, listen.port, systemText(ec));
        return false;
    };
    acceptor_.open(endpoint.protocol(), ec);
    if (ec) return failed("listen on");
    // A second sender on the same port must fail, not share it (Windows would let it share).
#ifdef _WIN32
    using exclusive = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    acceptor_.set_option(exclusive(true), ec);
#else
    // Elsewhere this lets a restarted sender bind while connections of the previous one linger in
    // TIME_WAIT.
    acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    if (ec) return failed("set up");
    acceptor_.bind(endpoint, ec);
    if (ec == asio::error::address_in_use || ec == asio::error::access_denied) {
        // Windows says access denied when another program holds the port exclusively.
        error = fmt::format("cannot listen on {}:{}: {}; is another HVStream running?", listen.address, listen.port, systemText(ec));
        return false;
    }
    if (ec) return failed("listen on");
    acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return failed("listen on");
    return true;
}

void Listener::accept() {
    acceptor_.async_accept([self = shared_from_this()](const beast::error_code& ec, tcp::socket socket) { self->onAccept(ec, std::move(socket)); });
}

void Listener::onAccept(const beast::error_code& ec, tcp::socket socket) {
    // Returning without another accept() ends the chain and lets go of the reference the handler
    // held.
    if (server_->stopping) return;
    if (!ec) {
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        socket.set_option(asio::socket_base::send_buffer_size(kSendBuffer), ignored);
        const asio::ip::address peer = socket.remote_endpoint(ignored).address();
        // Done before the insert below, so that the new connection finds its place already free.
        if (const auto pushedOut = server_->makeRoomFor(peer)) pushedOut->cut();
        auto session = std::make_shared<HttpSession>(server_, std::move(socket));
        // The list does not keep the session alive; the handler of the read that run() starts
        // does.
        session->run(server_->pending.insert(server_->pending.end(), PendingRequest{session, peer}));
    }
    // Also after a failed accept, so that one lost connection does not end the listening.
    accept();
}

void Listener::close() {
    beast::error_code ignored;
    // The outstanding accept completes with an error, so stopping must be set before this, or
    // onAccept() would start another.
    acceptor_.close(ignored);
}

std::uint16_t Listener::port() const {
    beast::error_code ec;
    // Asked of the socket, so a configured port 0 gives the port the system chose.
    return acceptor_.local_endpoint(ec).port();
}

}  // namespace stream::net
