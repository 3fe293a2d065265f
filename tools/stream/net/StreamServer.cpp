#include "tools/stream/net/StreamServer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <list>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "libs/wire/StreamSource.h"
#include "tools/stream/net/RecordingFile.h"

namespace stream::net {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds of what a client may send: the request line and headers of one HTTP request, and
// WebSocket messages of its own, which are read and thrown away.
constexpr std::uint32_t kHeaderLimit = 8 * 1024;
constexpr std::size_t kClientMessageLimit = 4 * 1024;
constexpr auto kRequestTimeout = std::chrono::seconds(10);
// A client that answers no ping for this long is dropped; pings go out at half of it.
constexpr auto kIdleTimeout = std::chrono::seconds(20);
// Connections still in their HTTP request, beyond the stream clients: a flood of idle sockets
// is turned away rather than held.
constexpr std::size_t kMaxPendingRequests = 64;
// The kernel's send buffer per client: a stuck client then shows in its own queue within a few
// seconds instead of hiding megabytes in the socket.
constexpr int kSendBuffer = 32 * 1024;

std::string endpointText(const tcp::socket& socket) {
    beast::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return "an unknown address";
    const asio::ip::address address = peer.address();
    return address.is_v6() ? fmt::format("[{}]:{}", address.to_string(), peer.port()) : fmt::format("{}:{}", address.to_string(), peer.port());
}

std::string reasonText(const beast::error_code& ec) {
    if (ec == websocket::error::closed) return "closed by the client";
    if (ec == beast::error::timeout) return fmt::format("no answer for {} s", kIdleTimeout.count());
    if (ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::connection_aborted ||
        ec == asio::error::broken_pipe)
        return "the connection ended";
    if (ec == websocket::error::message_too_big) return fmt::format("sent a message above {} bytes", kClientMessageLimit);
    return ec.message();
}

}  // namespace

class StreamSession;

struct StreamServer::State : std::enable_shared_from_this<StreamServer::State> {
    State(asio::io_context& context, ServerSettings chosen, const blocks::BlockInfo& block, const unsigned char* bytes,
          std::string_view text, Say sayLine, ShouldStop stop)
        : io(context),
          settings(std::move(chosen)),
          info(block),
          view(bytes),
          page(text),
          say(std::move(sayLine)),
          shouldStop(std::move(stop)),
          acceptor(context),
          pollTimer(context),
          startUnixMicros(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count()),
          source(block.name, static_cast<std::uint32_t>(block.size), startUnixMicros),
          snapshot(block.size) {}

    void poll();
    void accept();
    void status();
    void stopAll();
    void attach(const std::shared_ptr<StreamSession>& session);
    void detach(const StreamSession* session);

    asio::io_context& io;
    ServerSettings settings;
    const blocks::BlockInfo& info;
    const unsigned char* view;
    std::string page;
    Say say;
    ShouldStop shouldStop;
    tcp::acceptor acceptor;
    asio::steady_timer pollTimer;
    std::optional<asio::steady_timer> statusTimer;
    std::int64_t startUnixMicros;
    StreamSource source;
    RecordingFile recording;
    std::vector<std::uint8_t> snapshot;
    Clock::time_point start = Clock::now();
    Clock::time_point nextPoll = start;
    std::list<std::shared_ptr<StreamSession>> sessions;  // handshake done, receiving
    std::size_t handshaking = 0;  // stream clients between their request and the end of their handshake
    std::size_t pendingRequests = 0;
    std::uint64_t nextClient = 1;
    std::uint64_t records = 0;
    std::uint64_t bytesSent = 0;
    std::uint64_t served = 0;
    std::uint64_t statusRecords = 0;
    std::uint64_t statusBytes = 0;
    Clock::time_point statusSince = start;
    bool stopping = false;
};

// A client after its WebSocket handshake: its queue, one write and one read at a time.
class StreamSession : public std::enable_shared_from_this<StreamSession> {
public:
    StreamSession(std::shared_ptr<StreamServer::State> server, beast::tcp_stream stream, std::uint64_t id, std::string peer)
        : server_(std::move(server)), ws_(std::move(stream)), queue_(server_->settings.queueBytes), id_(id), peer_(std::move(peer)) {}

    void accept(http::request<http::empty_body> request) {
        beast::get_lowest_layer(ws_).expires_never();  // the WebSocket's own timeouts from here on
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = kRequestTimeout;
        timeouts.idle_timeout = kIdleTimeout;
        timeouts.keep_alive_pings = true;
        ws_.set_option(timeouts);
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& response) { response.set(http::field::server, "HVStream"); }));
        ws_.read_message_max(kClientMessageLimit);
        ws_.binary(true);
        ws_.async_accept(request, [self = shared_from_this()](const beast::error_code& ec) { self->onAccept(ec); });
    }

    // A change for this client; a queue that overflows is dropped and starts again from a whole image.
    void push(const Message& change) {
        if (!open_) return;
        if (queue_.push(change) == ClientQueue::Push::Dropped) {
            server_->say(fmt::format("HVStream: client #{} ({}) fell behind by more than {} kB: its queue is dropped and it starts "
                                     "again from a whole image",
                                     id_, peer_, server_->settings.queueBytes / 1024));
            queue_.begin(server_->source.header(), server_->source.wholeImage());
        }
        pump();
    }

    void close() {
        if (!open_) return;
        open_ = false;
        ws_.async_close(websocket::close_code::going_away, [self = shared_from_this()](const beast::error_code&) {
            beast::error_code ignored;
            beast::get_lowest_layer(self->ws_).socket().close(ignored);
        });
    }

    [[nodiscard]] std::uint64_t id() const noexcept { return id_; }
    [[nodiscard]] const std::string& peer() const noexcept { return peer_; }

private:
    void onAccept(const beast::error_code& ec) {
        --server_->handshaking;
        if (ec || server_->stopping) {
            if (ec) server_->say(fmt::format("HVStream: client #{} ({}) failed its handshake: {}", id_, peer_, reasonText(ec)));
            return;
        }
        open_ = true;
        server_->attach(shared_from_this());
        queue_.begin(server_->source.header(), server_->source.wholeImage());
        read();
        pump();
    }

    void pump() {
        if (!open_) return;
        const Message* next = queue_.startWrite();
        if (next == nullptr) return;
        const Message message = *next;  // alive until the write ends, whatever the queue does
        ws_.async_write(asio::buffer(*message), [self = shared_from_this(), message](const beast::error_code& ec, std::size_t bytes) {
            self->queue_.finishWrite();
            if (ec) return self->drop(ec);
            ++self->sent_;
            self->server_->bytesSent += bytes;
            self->pump();
        });
    }

    // Whatever the client sends is read and thrown away: the reads only keep pings, pongs and
    // the closing handshake moving.
    void read() {
        ws_.async_read(incoming_, [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
            if (ec) return self->drop(ec);
            self->incoming_.clear();
            self->read();
        });
    }

    void drop(const beast::error_code& ec) {
        if (!open_) return;
        open_ = false;
        server_->say(fmt::format("HVStream: client #{} ({}) dropped: {} ({} messages sent{})", id_, peer_, reasonText(ec), sent_,
                                 queue_.drops() != 0 ? fmt::format(", started again {} times", queue_.drops()) : ""));
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
        server_->detach(this);
    }

    std::shared_ptr<StreamServer::State> server_;
    websocket::stream<beast::tcp_stream> ws_;
    ClientQueue queue_;
    beast::flat_buffer incoming_;
    std::uint64_t id_;
    std::string peer_;
    std::uint64_t sent_ = 0;
    bool open_ = false;
};

// A connection until its first request is read: the page, a stream handshake, or a refusal.
class RequestSession : public std::enable_shared_from_this<RequestSession> {
public:
    RequestSession(std::shared_ptr<StreamServer::State> server, tcp::socket socket)
        : server_(std::move(server)), peer_(endpointText(socket)), stream_(std::move(socket)), buffer_(kHeaderLimit) {}
    ~RequestSession() { --server_->pendingRequests; }

    void run() {
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(0);
        stream_.expires_after(kRequestTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](const beast::error_code& ec, std::size_t) { self->onRequest(ec); });
    }

private:
    void onRequest(const beast::error_code& ec) {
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
                                         target.find("token=") == std::string_view::npos && authorization.empty() ? "no token"
                                                                                                                 : "wrong token"));
                return respond(request, http::status::unauthorized, "A token is needed: /stream?token=...\n");
            }
            if (server_->sessions.size() + server_->handshaking >= server_->settings.maxClients) {
                server_->say(fmt::format("HVStream: refused a client from {}: {} clients already (--max-clients)", peer_,
                                         server_->settings.maxClients));
                return respond(request, http::status::service_unavailable, "Too many clients\n");
            }
            ++server_->handshaking;
            const std::uint64_t id = server_->nextClient++;
            std::make_shared<StreamSession>(server_, std::move(stream_), id, peer_)->accept(std::move(request));
            return;
        }
        if (request.method() != http::verb::get) return respond(request, http::status::method_not_allowed, "Only GET is served\n");
        if (path == "/" || path == "/index.html") return respond(request, http::status::ok, server_->page, "text/html; charset=utf-8");
        respond(request, http::status::not_found, "Not found: the page is at /, the stream at /stream\n");
    }

    void respond(const http::request<http::empty_body>& request, http::status status, std::string_view body,
                 const char* type = "text/plain; charset=utf-8") {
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

    std::shared_ptr<StreamServer::State> server_;
    std::string peer_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    std::optional<http::response<http::string_body>> response_;
};

void StreamServer::State::attach(const std::shared_ptr<StreamSession>& session) {
    sessions.push_back(session);
    ++served;
    say(fmt::format("HVStream: client #{} connected from {} ({} client{})", session->id(), session->peer(), sessions.size(), sessions.size() == 1 ? "" : "s"));
}

void StreamServer::State::detach(const StreamSession* session) {
    sessions.remove_if([session](const std::shared_ptr<StreamSession>& open) { return open.get() == session; });
}

void StreamServer::State::poll() {
    if (shouldStop()) return stopAll();
    std::memcpy(snapshot.data(), view, snapshot.size());
    const auto micros = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    if (const Message change = source.update(micros, snapshot)) {
        ++records;
        recording.add(micros, snapshot);
        // A copy: a session that drops on this push leaves the list.
        const std::vector<std::shared_ptr<StreamSession>> open(sessions.begin(), sessions.end());
        for (const auto& session : open) session->push(change);
    }
    // A fixed pace; after a stall (a suspended machine) it starts again from now.
    nextPoll += settings.poll;
    if (nextPoll < Clock::now()) nextPoll = Clock::now() + settings.poll;
    pollTimer.expires_at(nextPoll);
    pollTimer.async_wait([self = shared_from_this()](const beast::error_code& ec) {
        if (!ec) self->poll();
    });
}

void StreamServer::State::accept() {
    acceptor.async_accept([self = shared_from_this()](const beast::error_code& ec, tcp::socket socket) {
        if (self->stopping) return;
        if (!ec) {
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            socket.set_option(asio::socket_base::send_buffer_size(kSendBuffer), ignored);
            if (self->pendingRequests < kMaxPendingRequests) {
                ++self->pendingRequests;
                std::make_shared<RequestSession>(self, std::move(socket))->run();
            }
        }
        self->accept();
    });
}

void StreamServer::State::status() {
    statusTimer->expires_after(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(settings.statusSeconds)));
    statusTimer->async_wait([self = shared_from_this()](const beast::error_code& ec) {
        if (ec || self->stopping) return;
        const Clock::time_point now = Clock::now();
        const double seconds = std::max(1e-3, std::chrono::duration<double>(now - self->statusSince).count());
        self->say(fmt::format("HVStream: {} client{}, {:.0f} records/s, {:.1f} kB/s sent", self->sessions.size(),
                              self->sessions.size() == 1 ? "" : "s", static_cast<double>(self->records - self->statusRecords) / seconds,
                              static_cast<double>(self->bytesSent - self->statusBytes) / seconds / 1000.0));
        self->statusRecords = self->records;
        self->statusBytes = self->bytesSent;
        self->statusSince = now;
        self->status();
    });
}

void StreamServer::State::stopAll() {
    stopping = true;
    const auto micros = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    if (recording.isOpen() && !recording.finish(micros)) say("HVStream: the recording " + settings.recordPath + " could not be written completely");
    beast::error_code ignored;
    acceptor.close(ignored);
    if (statusTimer) statusTimer->cancel();
    const std::vector<std::shared_ptr<StreamSession>> open(sessions.begin(), sessions.end());
    sessions.clear();
    for (const auto& session : open) session->close();
    if (open.empty()) {
        io.stop();
        return;
    }
    // A client that does not answer the closing handshake is not waited for long.
    auto deadline = std::make_shared<asio::steady_timer>(io, std::chrono::seconds(2));
    deadline->async_wait([deadline, &context = io](const beast::error_code&) { context.stop(); });
}

StreamServer::StreamServer(asio::io_context& io, ServerSettings settings, const blocks::BlockInfo& info, const unsigned char* view,
                           std::string_view page, Say say, ShouldStop shouldStop)
    : state_(std::make_shared<State>(io, std::move(settings), info, view, page, std::move(say), std::move(shouldStop))) {}

StreamServer::~StreamServer() = default;

bool StreamServer::start(std::string& error) {
    State& state = *state_;
    beast::error_code ec;
    const asio::ip::address address = asio::ip::make_address(state.settings.listen.address, ec);
    if (ec) {
        error = fmt::format("\"{}\" is not an IP address to listen on", state.settings.listen.address);
        return false;
    }
    const tcp::endpoint endpoint(address, state.settings.listen.port);
    const auto failed = [&](const char* step) {
        error = fmt::format("cannot {} {}:{}: {}", step, state.settings.listen.address, state.settings.listen.port, ec.message());
        return false;
    };
    state.acceptor.open(endpoint.protocol(), ec);
    if (ec) return failed("listen on");
    // A second sender on the same port must fail, not share it (Windows would let it share).
#ifdef _WIN32
    using exclusive = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    state.acceptor.set_option(exclusive(true), ec);
#else
    state.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    if (ec) return failed("set up");
    state.acceptor.bind(endpoint, ec);
    if (ec) return failed("listen on");
    state.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return failed("listen on");

    if (!state.settings.recordPath.empty() &&
        !state.recording.open(state.settings.recordPath, state.info.name, static_cast<std::uint32_t>(state.info.size), state.startUnixMicros, error))
        return false;
    // The first image before the first client, so that every client starts from a whole image.
    std::memcpy(state.snapshot.data(), state.view, state.snapshot.size());
    (void)state.source.update(0, state.snapshot);
    state.recording.add(0, state.snapshot);
    state.nextPoll = Clock::now();
    state.poll();
    state.accept();
    if (state.settings.statusSeconds > 0) {
        state.statusTimer.emplace(state.io);
        state.status();
    }
    return true;
}

std::uint64_t StreamServer::records() const noexcept { return state_->records; }
std::uint16_t StreamServer::port() const {
    beast::error_code ec;
    return state_->acceptor.local_endpoint(ec).port();
}
std::uint64_t StreamServer::clientsServed() const noexcept { return state_->served; }

}  // namespace stream::net
