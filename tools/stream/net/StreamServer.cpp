/*
 * Joins the shared server state to the listener and starts them in order. The server object holds
 * only pointers to the two, which do the polling and accepting, and its counters are read from
 * them.
 */
#include "tools/stream/net/StreamServer.h"

#include <cstring>

#include <algorithm>

#include <fmt/format.h>

#include "tools/stream/net/Listener.h"
#include "tools/stream/net/ServerState.h"

namespace stream::net {

// Leaves error untouched when the address is good.
bool isListenAddress(const ListenAddress& listen, std::string& error) {
    beast::error_code ec;
    (void)listenIp(listen.address, ec);
    // Some systems take "1.2" or "1.2.3" as an IPv4 address: only four numbers are one here.
    if (!ec && listen.address.find(':') == std::string::npos && listen.address != "localhost" &&
        std::count(listen.address.begin(), listen.address.end(), '.') != 3)
        ec = asio::error::invalid_argument;
    if (ec) error = fmt::format("--listen \"{}\" is not an IP address (or localhost) to listen on", listen.address);
    return !ec;
}

StreamServer::StreamServer(asio::io_context& io, ServerSettings settings, const blocks::BlockInfo& info, const unsigned char* view,
                           std::string_view page, Say say, ShouldStop shouldStop)
    : StreamServer(io, std::move(settings), info,
                   [view](std::span<std::uint8_t> into) {
                       // The view must hold at least as many bytes as the span asks for; this
                       // reader never reports a failed read.
                       std::memcpy(into.data(), view, into.size());
                       return true;
                   },
                   page, std::move(say), std::move(shouldStop)) {}

StreamServer::StreamServer(asio::io_context& io, ServerSettings settings, const blocks::BlockInfo& info, ReadBlock read,
                           std::string_view page, Say say, ShouldStop shouldStop)
    : state_(std::make_shared<ServerState>(io, std::move(settings), info, std::move(read), page, std::move(say), std::move(shouldStop))),
      listener_(std::make_shared<Listener>(io, state_)) {
    // Held weakly there, because the listener was given the state and two owning pointers could
    // keep both alive forever.
    state_->listener = listener_;
}

StreamServer::~StreamServer() = default;

// The order matters: port 0 gets its number only from bind(), the names need that number, and
// begin() must have the first image before a client is accepted.
bool StreamServer::start(std::string& error) {
    if (!listener_->bind(error)) return false;
    state_->nameOurselves(listener_->port());
    if (!state_->begin(error)) return false;
    listener_->accept();
    return true;
}

std::uint64_t StreamServer::records() const noexcept { return state_->records; }
std::uint16_t StreamServer::port() const { return listener_->port(); }
std::uint64_t StreamServer::clientsServed() const noexcept { return state_->served; }

}  // namespace stream::net
