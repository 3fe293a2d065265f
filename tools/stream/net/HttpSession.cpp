#include "tools/stream/net/HttpSession.h"

#include <fmt/format.h>

#include "tools/stream/core/Access.h"
#include "tools/stream/net/ServerState.h"
#include "tools/stream/net/WebSocketSession.h"

namespace stream::net {

HttpSession::HttpSession(std::shared_ptr<ServerState> server, tcp::socket socket)
    : server_(std::move(server)), peer_(endpointText(socket)), stream_(std::move(socket)), buffer_(kHeaderLimit) {}

HttpSession::~HttpSession() { --server_->pendingRequests; }

void HttpSession::run() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(0);
    stream_.expires_after(kRequestTimeout);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](const beast::error_code& ec, std::size_t) { self->onRequest(ec); });
}

void HttpSession::onRequest(const beast::error_code& ec) {
    if (ec) return;  // not HTTP, too large, too slow or gone: the connection just closes
    http::request<http::empty_body> request = parser_->release();
    const std::string_view target(request.target().data(), request.target().size());
    const std::string_view path = targetPath(target);
    if (websocket::is_upgrade(request)) {
        if (path != kStreamPath) return respond(request, http::status::not_found, "No stream here: the stream is at /stream\n");
        const auto authorization = request[http::field::authorization];
        if (!server_->settings.token.empty() &&
            !carriesToken(target, std::string_view(authorization.data(), authorization.size()), server_->settings.token)) {
            server_->say(fmt::format("HVStream: refused a client from {}: {}", peer_,
                                     target.find("token=") == std::string_view::npos && authorization.empty() ? "no token" : "wrong token"));
            return respond(request, http::status::unauthorized, "A token is needed: /stream?token=...\n");
        }
        if (server_->sessions.size() + server_->handshaking >= server_->settings.maxClients) {
            server_->say(fmt::format("HVStream: refused a client from {}: {} clients already (--max-clients)", peer_,
                                     server_->settings.maxClients));
            return respond(request, http::status::service_unavailable, "Too many clients\n");
        }
        const std::optional<unsigned> rate = askedRate(target);
        if (!rate)
            return respond(request, http::status::bad_request,
                           fmt::format("rate= takes the frames a second, 0 to {}\n", kMostFramesPerSecond));
        ++server_->handshaking;
        const std::uint64_t id = server_->nextClient++;
        std::make_shared<WebSocketSession>(server_, std::move(stream_), id, peer_, std::min(*rate, server_->settings.maxRate))
            ->accept(std::move(request));
        return;
    }
    if (request.method() != http::verb::get) return respond(request, http::status::method_not_allowed, "Only GET is served\n");
    if (path == "/" || path == "/index.html") return respond(request, http::status::ok, server_->page, "text/html; charset=utf-8");
    respond(request, http::status::not_found, "Not found: the page is at /, the stream at /stream\n");
}

void HttpSession::respond(const http::request<http::empty_body>& request, http::status status, std::string_view body, const char* type) {
    response_.emplace(status, request.version());
    response_->set(http::field::server, "HVStream");
    response_->set(http::field::content_type, type);
    response_->set(http::field::cache_control, "no-store");
    response_->keep_alive(false);
    response_->body().assign(body.begin(), body.end());
    response_->prepare_payload();
    http::async_write(stream_, *response_, [self = shared_from_this()](const beast::error_code&, std::size_t) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    });
}

}  // namespace stream::net
