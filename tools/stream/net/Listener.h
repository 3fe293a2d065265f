#pragma once
// The sender's listening socket: binds the address (alone: a second sender on the same port
// fails) and hands each connection to an HttpSession, within the bound on connections still in
// their request.

#include <cstdint>
#include <memory>
#include <string>

#include "tools/stream/net/Asio.h"

namespace stream::net {

struct ServerState;

class Listener : public std::enable_shared_from_this<Listener> {
public:
    Listener(asio::io_context& io, std::shared_ptr<ServerState> server);

    // False with error set when the address cannot be served.
    [[nodiscard]] bool bind(std::string& error);
    void accept();
    void close();
    [[nodiscard]] std::uint16_t port() const;

private:
    void onAccept(const beast::error_code& ec, tcp::socket socket);

    std::shared_ptr<ServerState> server_;
    tcp::acceptor acceptor_;
};

}  // namespace stream::net
