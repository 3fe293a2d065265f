#pragma once
// A connection until its first request is read, within fixed bounds by Beast's parser: the page,
// the stream's upgrade handed to a WebSocketSession, or a refusal.

#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tools/stream/net/Asio.h"

namespace stream::net {

struct ServerState;
struct PendingRequest;

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(std::shared_ptr<ServerState> server, tcp::socket socket);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Reads the request; place: where it stands among those still in their request.
    void run(std::list<PendingRequest>::iterator place);
    // Whether the client has sent bytes the request is still to read.
    [[nodiscard]] bool hasBytesWaiting() const;
    // Ends the connection, to make room for a newer one.
    void cut();

private:
    void onRequest(const beast::error_code& ec);
    void respond(const http::request<http::empty_body>& request, http::status status, std::string_view body,
                 const char* type = "text/plain; charset=utf-8");

    std::shared_ptr<ServerState> server_;
    std::optional<std::list<PendingRequest>::iterator> place_;  // empty once it has left the list
    std::string peer_;
    std::string local_;  // the address the connection came to, as a Host may name it
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    std::optional<http::response<http::string_body>> response_;
};

}  // namespace stream::net
