#pragma once
// What the sender's listener and sessions share: the block's poll, the stream's source, the
// recording, the list of clients receiving and the counts that bound them. One thread runs it
// all through the io_context, so nothing here is locked.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/blocks/Blocks.h"
#include "libs/wire/StreamSource.h"
#include "tools/stream/net/Asio.h"
#include "tools/stream/net/RecordingFile.h"
#include "tools/stream/net/StreamServer.h"

namespace stream::net {

class Listener;
class WebSocketSession;

// Bounds of what a client may send: the request line and headers of one HTTP request, and
// WebSocket messages of its own, which are read and thrown away.
constexpr std::uint32_t kHeaderLimit = 8 * 1024;
constexpr std::size_t kClientMessageLimit = 4 * 1024;
constexpr auto kRequestTimeout = std::chrono::seconds(5);
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
// Connections still in their HTTP request, counted apart from the stream clients, in all and per
// peer address: a new one past either bound takes the place of the oldest one of the busiest
// peer, so a flood of idle sockets cuts its own and a client that sends its request gets in.
constexpr std::size_t kMaxPendingRequests = 64;
constexpr std::size_t kMaxPendingPerPeer = 8;
// How often the clients are looked at for one that stopped reading.
constexpr auto kStallCheck = std::chrono::milliseconds(250);
// The kernel's send buffer per client: a stuck client then shows in its own queue within a few
// seconds instead of hiding megabytes in the socket.
constexpr int kSendBuffer = 32 * 1024;

std::string endpointText(const tcp::socket& socket);
// The address --listen names: an IP address, or localhost for 127.0.0.1.
asio::ip::address listenIp(const std::string& address, beast::error_code& ec);
std::string systemText(const beast::error_code& ec);
std::string reasonText(const beast::error_code& ec, std::chrono::milliseconds idleTimeout);

class HttpSession;
// A connection still in its request, oldest first.
struct PendingRequest {
    std::weak_ptr<HttpSession> session;
    asio::ip::address peer;
};

// The clients at one frame rate share their frames: every change of a period, made once.
struct FrameGroup {
    unsigned rate = 0;
    std::chrono::steady_clock::duration period{};
    std::chrono::steady_clock::time_point next{};
    FrameBuilder builder;
};

struct ServerState : std::enable_shared_from_this<ServerState> {
    using Clock = std::chrono::steady_clock;

    ServerState(asio::io_context& context, ServerSettings chosen, const blocks::BlockInfo& block, StreamServer::ReadBlock reader,
                std::string_view text, StreamServer::Say sayLine, StreamServer::ShouldStop stop);

    // The first image, before the first client, so that every client starts from a whole image;
    // then the poll and the status lines. False with error set when the recording cannot be made.
    [[nodiscard]] bool begin(std::string& error);
    void poll();
    // Frames due by now to their clients, and waiting clients started at the boundary.
    void frames(Clock::time_point now);
    void status();
    void stopAll();
    // The names a request's Host and a page's origin may give, once the port is known.
    void nameOurselves(std::uint16_t listeningPort);
    // A new connection's place among those still in their request: the one it pushes out, if any.
    [[nodiscard]] std::shared_ptr<HttpSession> makeRoomFor(const asio::ip::address& peer);
    void attach(const std::shared_ptr<WebSocketSession>& session);
    void detach(const WebSocketSession* session);

    asio::io_context& io;
    ServerSettings settings;
    const blocks::BlockInfo& info;
    StreamServer::ReadBlock readBlock;
    std::string page;
    StreamServer::Say say;
    StreamServer::ShouldStop shouldStop;
    std::weak_ptr<Listener> listener;  // closed on stop
    asio::steady_timer pollTimer;
    std::optional<asio::steady_timer> statusTimer;
    std::int64_t startUnixMicros;
    StreamSource source;
    RecordingFile recording;
    std::vector<std::uint8_t> snapshot;
    Clock::time_point start = Clock::now();
    Clock::time_point nextPoll = start;
    std::vector<std::string> names;  // lower case, IPv6 without brackets
    std::uint16_t port = 0;
    std::list<std::shared_ptr<WebSocketSession>> sessions;  // handshake done, receiving
    std::vector<FrameGroup> groups;  // one per frame rate a client has, while it has one
    Clock::time_point lastSent = start;  // of the last change or heartbeat
    std::size_t handshaking = 0;  // stream clients between their request and the end of their handshake
    std::list<PendingRequest> pending;
    Clock::time_point nextStallCheck = start;
    std::uint64_t nextClient = 1;
    std::uint64_t records = 0;
    std::uint64_t bytesSent = 0;
    std::uint64_t served = 0;
    std::uint64_t statusRecords = 0;
    std::uint64_t statusBytes = 0;
    Clock::time_point statusSince = start;
    bool stopping = false;
};

}  // namespace stream::net
