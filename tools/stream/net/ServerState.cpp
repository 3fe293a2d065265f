#include "tools/stream/net/ServerState.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "tools/stream/net/Listener.h"
#include "tools/stream/net/WebSocketSession.h"

namespace stream::net {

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

ServerState::ServerState(asio::io_context& context, ServerSettings chosen, const blocks::BlockInfo& block, StreamServer::ReadBlock reader,
                         std::string_view text, StreamServer::Say sayLine, StreamServer::ShouldStop stop)
    : io(context),
      settings(std::move(chosen)),
      info(block),
      readBlock(std::move(reader)),
      page(text),
      say(std::move(sayLine)),
      shouldStop(std::move(stop)),
      pollTimer(context),
      startUnixMicros(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count()),
      source(block.name, static_cast<std::uint32_t>(block.size), startUnixMicros),
      snapshot(block.size) {}

bool ServerState::begin(std::string& error) {
    if (!settings.recordPath.empty() &&
        !recording.open(settings.recordPath, info.name, static_cast<std::uint32_t>(info.size), startUnixMicros, error))
        return false;
    // A block that cannot be read yet starts as all zeros, replaced at the first read that succeeds.
    (void)readBlock(snapshot);
    (void)source.update(0, snapshot);
    recording.add(0, snapshot);
    nextPoll = Clock::now();
    poll();
    if (settings.statusSeconds > 0) {
        statusTimer.emplace(io);
        status();
    }
    return true;
}

void ServerState::attach(const std::shared_ptr<WebSocketSession>& session) {
    sessions.push_back(session);
    ++served;
    if (const unsigned rate = session->rate(); rate != 0 &&
        std::none_of(groups.begin(), groups.end(), [rate](const FrameGroup& group) { return group.rate == rate; })) {
        FrameGroup& group = groups.emplace_back();
        group.rate = rate;
        group.period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
        group.next = Clock::now() + group.period;
    }
    say(fmt::format("HVStream: client #{} connected from {} ({} client{})", session->id(), session->peer(), sessions.size(), sessions.size() == 1 ? "" : "s"));
}

void ServerState::detach(const WebSocketSession* session) {
    sessions.remove_if([session](const std::shared_ptr<WebSocketSession>& open) { return open.get() == session; });
    std::erase_if(groups, [this](const FrameGroup& group) {
        return std::none_of(sessions.begin(), sessions.end(), [&group](const auto& open) { return open->rate() == group.rate; });
    });
}

void ServerState::frames(Clock::time_point now) {
    for (FrameGroup& group : groups) {
        if (now < group.next) continue;
        group.next += group.period;
        if (group.next < now) group.next = now + group.period;
        const Message frame = group.builder.take();
        // A copy: a session that drops on this push leaves the list.
        const std::vector<std::shared_ptr<WebSocketSession>> open(sessions.begin(), sessions.end());
        for (const auto& session : open) {
            if (session->rate() != group.rate) continue;
            if (session->waiting()) session->start();
            else if (frame) session->push(frame);
        }
    }
}

void ServerState::poll() {
    if (shouldStop()) return stopAll();
    const auto micros = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    const Clock::time_point now = Clock::now();
    if (!readBlock(snapshot)) {
        // Nothing to compare: the last image stands.
    } else if (const Message change = source.update(micros, snapshot)) {
        ++records;
        lastSent = now;
        recording.add(micros, snapshot);
        for (FrameGroup& group : groups) group.builder.add(change);
        // A copy: a session that drops on this push leaves the list.
        const std::vector<std::shared_ptr<WebSocketSession>> open(sessions.begin(), sessions.end());
        for (const auto& session : open)
            if (session->rate() == 0) session->push(change);
    }
    frames(now);
    if (now - lastSent >= settings.heartbeat && !sessions.empty()) {
        // The block holds still: say so, so that a receiver can tell a still block from a sender gone.
        lastSent = now;
        const Message beat = source.heartbeat(micros);
        const std::vector<std::shared_ptr<WebSocketSession>> open(sessions.begin(), sessions.end());
        for (const auto& session : open) session->push(beat);
    }
    // A fixed pace; after a stall (a suspended machine) it starts again from now.
    nextPoll += settings.poll;
    if (nextPoll < Clock::now()) nextPoll = Clock::now() + settings.poll;
    pollTimer.expires_at(nextPoll);
    pollTimer.async_wait([self = shared_from_this()](const beast::error_code& ec) {
        if (!ec) self->poll();
    });
}

void ServerState::status() {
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

void ServerState::stopAll() {
    stopping = true;
    const auto micros = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    if (recording.isOpen() && !recording.finish(micros)) say("HVStream: the recording " + settings.recordPath + " could not be written completely");
    if (const auto open = listener.lock()) open->close();
    if (statusTimer) statusTimer->cancel();
    const std::vector<std::shared_ptr<WebSocketSession>> open(sessions.begin(), sessions.end());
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

}  // namespace stream::net
