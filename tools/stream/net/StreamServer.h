#pragma once
// HVStream's sender: polls a block about every millisecond, as the recorder does, and serves its
// changes over WebSocket at /stream (each message one piece of the recording format) and a web
// page at / on the same port. One thread runs everything through the io_context; each client has
// its own bounded queue, so a slow or stuck client delays nobody. Nothing a client sends reaches
// the block or the stream: only the handshake is read, by Beast's parser within fixed bounds.
// The parts, as Beast's own multi-client example lays them out: Listener (the socket that
// accepts), HttpSession (a connection until its request), WebSocketSession (a stream client) and
// ServerState (what they share: the poll, the source, the clients).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "libs/blocks/Blocks.h"
#include "tools/stream/core/Access.h"
#include "tools/stream/core/Options.h"
#include "tools/stream/net/Asio.h"

namespace stream::net {

struct ServerState;
class Listener;

struct ServerSettings {
    ListenAddress listen;
    std::string token;  // empty: no token asked for
    unsigned maxClients = 16;
    double statusSeconds = 10;  // 0: none
    std::size_t queueBytes = 1 << 20;
    std::chrono::microseconds poll{1000};
    // A client that has read nothing for this long is dropped, whatever its socket does.
    std::chrono::milliseconds idleTimeout{20000};
    std::string recordPath;  // empty: no recording of what is sent
    // The most frames a second a client that asks for frames (rate=N) is sent; 0: every client
    // gets every change as it comes.
    unsigned maxRate = 60;
    // A heartbeat to every client once the block has held still this long, and again as often.
    std::chrono::milliseconds heartbeat{1000};
};

// What serve's command line says of the sender; the token is the one given (empty: none yet).
[[nodiscard]] inline ServerSettings serverSettings(const ServeOptions& options) {
    ServerSettings settings;
    settings.listen = options.listen;
    settings.token = options.token;
    settings.maxClients = options.maxClients;
    settings.statusSeconds = options.statusSeconds;
    settings.queueBytes = options.queueBytes;
    settings.recordPath = options.recordPath;
    settings.maxRate = options.maxRate;
    return settings;
}

// Whether listen names an address to listen on: an IP address, or localhost (127.0.0.1). A
// mistake on the command line, said in error, when not.
[[nodiscard]] bool isListenAddress(const ListenAddress& listen, std::string& error);

class StreamServer {
public:
    using Say = std::function<void(const std::string&)>;
    using ShouldStop = std::function<bool()>;
    // Copies the block's info.size bytes into its argument; false when the block cannot be read
    // this time (its file gone or shortened), the argument then unchanged: the stream holds its
    // last image and sends nothing until a read succeeds again.
    using ReadBlock = std::function<bool(std::span<std::uint8_t>)>;

    // view: the block's bytes, info.size of them, readable for as long as the server runs; page:
    // what GET / serves. say prints one line (without its newline); shouldStop is asked at each poll.
    StreamServer(asio::io_context& io, ServerSettings settings, const blocks::BlockInfo& info, const unsigned char* view,
                 std::string_view page, Say say, ShouldStop shouldStop);
    // The same, the block read through read at each poll (a file that another process writes).
    StreamServer(asio::io_context& io, ServerSettings settings, const blocks::BlockInfo& info, ReadBlock read,
                 std::string_view page, Say say, ShouldStop shouldStop);
    ~StreamServer();
    StreamServer(const StreamServer&) = delete;
    StreamServer& operator=(const StreamServer&) = delete;

    // Binds the address and starts polling and accepting; false with error set when the address
    // cannot be served. It answers only requests whose Host names it (its address, localhost on
    // loopback, the addresses its banner prints), and a browser's stream only from its own page.
    // The io_context's run() then returns once shouldStop() was true and every client was closed.
    [[nodiscard]] bool start(std::string& error);

    [[nodiscard]] std::uint64_t records() const noexcept;
    // The port it listens on (the one asked for, or the system's choice for port 0). Once started.
    [[nodiscard]] std::uint16_t port() const;
    [[nodiscard]] std::uint64_t clientsServed() const noexcept;

private:
    std::shared_ptr<ServerState> state_;
    std::shared_ptr<Listener> listener_;
};

}  // namespace stream::net
