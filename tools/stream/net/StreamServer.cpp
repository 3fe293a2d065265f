#include "tools/stream/net/StreamServer.h"

#include <cstring>

#include "tools/stream/net/Listener.h"
#include "tools/stream/net/ServerState.h"

namespace stream::net {

StreamServer::StreamServer(asio::io_context& io, ServerSettings settings, const blocks::BlockInfo& info, const unsigned char* view,
                           std::string_view page, Say say, ShouldStop shouldStop)
    : StreamServer(io, std::move(settings), info,
                   [view](std::span<std::uint8_t> into) {
                       std::memcpy(into.data(), view, into.size());
                       return true;
                   },
                   page, std::move(say), std::move(shouldStop)) {}

StreamServer::StreamServer(asio::io_context& io, ServerSettings settings, const blocks::BlockInfo& info, ReadBlock read,
                           std::string_view page, Say say, ShouldStop shouldStop)
    : state_(std::make_shared<ServerState>(io, std::move(settings), info, std::move(read), page, std::move(say), std::move(shouldStop))),
      listener_(std::make_shared<Listener>(io, state_)) {
    state_->listener = listener_;
}

StreamServer::~StreamServer() = default;

bool StreamServer::start(std::string& error) {
    if (!listener_->bind(error) || !state_->begin(error)) return false;
    listener_->accept();
    return true;
}

std::uint64_t StreamServer::records() const noexcept { return state_->records; }
std::uint16_t StreamServer::port() const { return listener_->port(); }
std::uint64_t StreamServer::clientsServed() const noexcept { return state_->served; }

}  // namespace stream::net
