#include "tools/stream/net/Listener.h"

#include <fmt/format.h>

#include "tools/stream/net/HttpSession.h"
#include "tools/stream/net/ServerState.h"

namespace stream::net {

Listener::Listener(asio::io_context& io, std::shared_ptr<ServerState> server) : server_(std::move(server)), acceptor_(io) {}

bool Listener::bind(std::string& error) {
    const ListenAddress& listen = server_->settings.listen;
    beast::error_code ec;
    const asio::ip::address address = asio::ip::make_address(listen.address, ec);
    if (ec) {
        error = fmt::format("\"{}\" is not an IP address to listen on", listen.address);
        return false;
    }
    const tcp::endpoint endpoint(address, listen.port);
    const auto failed = [&](const char* step) {
        error = fmt::format("cannot {} {}:{}: {}", step, listen.address, listen.port, ec.message());
        return false;
    };
    acceptor_.open(endpoint.protocol(), ec);
    if (ec) return failed("listen on");
    // A second sender on the same port must fail, not share it (Windows would let it share).
#ifdef _WIN32
    using exclusive = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    acceptor_.set_option(exclusive(true), ec);
#else
    acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    if (ec) return failed("set up");
    acceptor_.bind(endpoint, ec);
    if (ec) return failed("listen on");
    acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return failed("listen on");
    return true;
}

void Listener::accept() {
    acceptor_.async_accept([self = shared_from_this()](const beast::error_code& ec, tcp::socket socket) { self->onAccept(ec, std::move(socket)); });
}

void Listener::onAccept(const beast::error_code& ec, tcp::socket socket) {
    if (server_->stopping) return;
    if (!ec) {
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        socket.set_option(asio::socket_base::send_buffer_size(kSendBuffer), ignored);
        if (server_->pendingRequests < kMaxPendingRequests) {
            ++server_->pendingRequests;
            std::make_shared<HttpSession>(server_, std::move(socket))->run();
        }
    }
    accept();
}

void Listener::close() {
    beast::error_code ignored;
    acceptor_.close(ignored);
}

std::uint16_t Listener::port() const {
    beast::error_code ec;
    return acceptor_.local_endpoint(ec).port();
}

}  // namespace stream::net
