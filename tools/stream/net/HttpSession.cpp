/*
 * Reads the one request of a fresh connection and settles it: the page, an error answer, or a
 * socket moved on into a WebSocketSession. run() starts the read, onRequest() tests the request
 * step by step, and respond() writes the answer and ends the sending side. The handlers hold
 * shared pointers to the session, so it lives as long as one of them is outstanding. Until the
 * request is read, the session has an entry in the server's pending list, and place_ tells whether
 * that entry is still there to erase.
 */
#include "tools/stream/net/HttpSession.h"

#include <span>

#include <fmt/format.h>

#include "tools/stream/core/Access.h"
#include "tools/stream/net/ServerState.h"
#include "tools/stream/net/WebSocketSession.h"

namespace stream::net {

HttpSession::HttpSession(std::shared_ptr<ServerState> server, tcp::socket socket)
    : server_(std::move(server)), peer_(endpointText(socket)), stream_(std::move(socket)), buffer_(kHeaderLimit) {
    beast::error_code ec;
    asio::ip::address local = stream_.socket().local_endpoint(ec).address();
    if (!ec && local.is_v6() && local.to_v6().is_v4_mapped()) local = asio::ip::make_address_v4(asio::ip::v4_mapped, local.to_v6());
    if (!ec) local_ = local.to_string();
}

HttpSession::~HttpSession() {
    // Reached with place_ set when the read failed, since onRequest() then returns without
    // erasing. After a read request or a cut() the entry is gone and the iterator must not be
    // used.
    if (place_) server_->pending.erase(*place_);
}

bool HttpSession::hasBytesWaiting() const {
    // The read under way may already have moved bytes from the socket into buffer_, so the socket
    // alone would not tell. A socket that cannot be asked counts as having none.
    if (buffer_.size() != 0) return true;
    beast::error_code ec;
    return stream_.socket().available(ec) != 0 && !ec;
}

void HttpSession::cut() {
    place_.reset();  // makeRoomFor took it out of the list
    beast::error_code ignored;
    // A read still in progress then completes with an error, and onRequest() returns at once.
    stream_.socket().close(ignored);
}

void HttpSession::run(std::list<PendingRequest>::iterator place) {
    place_ = place;
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // A request that announces a body fails to parse, so it gets no answer.
    parser_->body_limit(0);
    // Set once for the whole exchange: a client that sends its header byte by byte gains no time,
    // and the answer respond() writes falls under the same deadline.
    stream_.expires_after(kRequestTimeout);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](const beast::error_code& ec, std::size_t) { self->onRequest(ec); });
}

void HttpSession::onRequest(const beast::error_code& ec) {
    if (ec) return;  // not HTTP, too large, too slow, gone or cut: the connection just closes
    if (place_) {
        server_->pending.erase(*place_);  // a request read takes no place among those still waiting
        place_.reset();
    }
    http::request<http::empty_body> request = parser_->release();
    const std::string_view target(request.target().data(), request.target().size());
    const std::string_view path = targetPath(target);
    const auto field = [&request](http::field name) {
        const auto value = request[name];
        return std::string_view(value.data(), value.size());
    };
    // Only requests for this sender by one of its own names: a page elsewhere whose name was made
    // to point here gets nothing.
    const std::string_view host = field(http::field::host);
    // The second test takes the address this connection came in on, which covers an address of the
    // machine that nameOurselves() did not find.
    if (!hostIsOurs(host, server_->names, server_->port) && !hostIsOurs(host, std::span(&local_, 1), server_->port)) {
        server_->say(fmt::format("HVStream: refused a request from {} for host \"{}\"", peer_, printableText(host)));
        return respond(request, http::status::misdirected_request, "This sender answers only to its own address\n");
    }
    // Each refusal below returns before stream_ is moved away, because respond() still has to
    // write to it.
    if (websocket::is_upgrade(request)) {
        if (path != kStreamPath) return respond(request, http::status::not_found, "No stream here: the stream is at /stream\n");
        // A browser says which page asks; only the sender's own page may read the stream. Other
        // clients send no Origin.
        const auto origin = request.find(http::field::origin);
        if (origin != request.end()) {
            const std::string_view page(origin->value().data(), origin->value().size());
            if (!originIsOurs(page, server_->names, server_->port) && !originIsOurs(page, std::span(&local_, 1), server_->port)) {
                server_->say(fmt::format("HVStream: refused a client from {}: a page from \"{}\" may not read the stream", peer_,
                                         printableText(page)));
                return respond(request, http::status::forbidden, "Only this sender's own page may read the stream\n");
            }
        }
        const std::string_view authorization = field(http::field::authorization);
        // An empty token in the settings turns this test off.
        if (!server_->settings.token.empty() && !carriesToken(target, authorization, server_->settings.token)) {
            server_->say(fmt::format("HVStream: refused a client from {}: {}", peer_,
                                     target.find("token=") == std::string_view::npos && authorization.empty() ? "no token" : "wrong token"));
            return respond(request, http::status::unauthorized, "A token is needed: /stream?token=...\n");
        }
        // A client joins sessions only in attach(), so those still in the handshake are counted
        // too. With maxClients 4, three sessions and one handshake leave no place for another.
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
        // A rate above maxRate is lowered, not refused: 60 asked with maxRate 30 gives 30, while
        // 0, every change as it comes, stays 0. After the move stream_ is no longer this session's
        // to use.
        std::make_shared<WebSocketSession>(server_, std::move(stream_), id, peer_, std::min(*rate, server_->settings.maxRate))
            ->accept(std::move(request));
        return;
    }
    if (request.method() != http::verb::get) return respond(request, http::status::method_not_allowed, "Only GET is served\n");
    if (path == "/" || path == "/index.html") return respond(request, http::status::ok, server_->page, "text/html; charset=utf-8");
    respond(request, http::status::not_found, "Not found: the page is at /, the stream at /stream\n");
}

void HttpSession::respond(const http::request<http::empty_body>& request, http::status status, std::string_view body, const char* type) {
    // Kept in a member because async_write() only refers to the message, which must outlive this
    // call.
    response_.emplace(status, request.version());
    response_->set(http::field::server, "HVStream");
    response_->set(http::field::content_type, type);
    response_->set(http::field::cache_control, "no-store");
    response_->keep_alive(false);
    response_->body().assign(body.begin(), body.end());
    // Sets Content-Length from the body, so it has to follow the assignment.
    response_->prepare_payload();
    http::async_write(stream_, *response_, [self = shared_from_this()](const beast::error_code&, std::size_t) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    });
}

}  // namespace stream::net
