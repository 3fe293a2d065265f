/*
 * Polls the block at a fixed pace and passes its changes to the connected clients, and holds the
 * state that the listener and the sessions share. begin() takes the first image and starts the
 * timers. From then on poll() turns each change into one message, which goes straight to sessions
 * of rate 0 and through a FrameGroup's builder to the others. HttpSession checks hosts against
 * names and port, so nameOurselves() has to run before requests are read. Nothing here takes a
 * lock: all of it must run on one thread.
 */
#include "tools/stream/net/ServerState.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "tools/stream/net/HttpSession.h"
#include "tools/stream/net/Listener.h"
#include "tools/stream/net/ServeBanner.h"
#include "tools/stream/net/WebSocketSession.h"

namespace stream::net {

std::string endpointText(const tcp::socket& socket) {
    beast::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    // The client may have gone already, and then the socket has no remote endpoint.
    if (ec) return "an unknown address";
    const asio::ip::address address = peer.address();
    return address.is_v6() ? fmt::format("[{}]:{}", address.to_string(), peer.port()) : fmt::format("{}:{}", address.to_string(), peer.port());
}

asio::ip::address listenIp(const std::string& address, beast::error_code& ec) {
    // make_address() reads numeric addresses only and looks up no names, so localhost is handled
    // here, as 127.0.0.1. Another name ends with ec set.
    if (address == "localhost") {
        ec = {};
        return asio::ip::address_v4::loopback();
    }
    return asio::ip::make_address(address, ec);
}

std::string systemText(const beast::error_code& ec) {
    std::string text = ec.message();
    if (text.rfind("Unknown error", 0) != 0) return text;
    // Wine has no words for the socket errors: the ones a user meets when starting a sender.
    const char* words = ec == asio::error::address_in_use          ? "the address is already in use"
                        : ec == asio::error::access_denied         ? "access is denied"
                        : ec == boost::system::errc::address_not_available ? "the address is not one of this machine's"
                                                                   : nullptr;
    return words == nullptr ? text : fmt::format("{} (error {})", words, ec.value());
}

std::string reasonText(const beast::error_code& ec, std::chrono::milliseconds idleTimeout) {
    if (ec == websocket::error::closed) return "closed by the client";
    // The time is printed in seconds without trailing zeros: 2500 ms reads as 2.5 s.
    if (ec == beast::error::timeout) return fmt::format("no answer for {:g} s", static_cast<double>(idleTimeout.count()) / 1000.0);
    if (ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::connection_aborted ||
        ec == asio::error::broken_pipe)
        return "the connection ended";
    if (ec == websocket::error::message_too_big) return fmt::format("sent a message above {} bytes", kClientMessageLimit);
    return ec.message();
}

// source is built from the member startUnixMicros, so that member must stay declared before it.
// The recording opened in begin() takes the same start time.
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
    // The recording begins with the very image that the source compares later ones with, both at
    // time 0.
    recording.add(0, snapshot);
    // poll() counts its next turn from nextPoll, so this comes first. poll() also calls
    // shared_from_this(), so a shared_ptr must own the state by now.
    nextPoll = Clock::now();
    poll();
    if (settings.statusSeconds > 0) {
        statusTimer.emplace(io);
        status();
    }
    return true;
}

void ServerState::nameOurselves(std::uint16_t listeningPort) {
    port = listeningPort;
    // Names are kept in lower case, without brackets and once each: MyPC is stored as mypc and
    // [::1] as ::1.
    const auto add = [this](std::string name) {
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!name.empty() && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    };
    const std::string& address = settings.listen.address;
    add(address);
    beast::error_code ec;
    const asio::ip::address ip = listenIp(address, ec);
    // An address that is not numeric stays the only name.
    if (ec) return;
    add(ip.to_string());
    // Every address includes the loopback ones; a loopback address is also localhost.
    if (ip.is_unspecified()) {
        for (const char* loopback : {"127.0.0.1", "::1"}) add(loopback);
    }
    if (ip.is_loopback() || ip.is_unspecified()) add("localhost");
    // Every address of the machine: those the banner prints, and its own name.
    if (ip.is_unspecified()) {
        for (const std::string& local : localAddresses()) add(local);
        beast::error_code nameError;
        const std::string name = asio::ip::host_name(nameError);
        if (!nameError) add(name);
    }
}

// Returns the connection to cut, already out of the list, or null when the new one fits. There are
// two bounds, one for each peer and one for the whole list, and the caller inserts the new entry
// afterwards.
std::shared_ptr<HttpSession> ServerState::makeRoomFor(const asio::ip::address& peer) {
    std::size_t samePeer = 0;
    for (const PendingRequest& waiting : pending) samePeer += waiting.peer == peer ? 1 : 0;
    asio::ip::address from = peer;
    // A peer at its own bound gives up one of its own connections, even if the list has room, so
    // from stays the newcomer's address.
    if (samePeer < kMaxPendingPerPeer) {
        if (pending.size() < kMaxPendingRequests) return nullptr;
        // The busiest peer gives up one of its places.
        std::size_t most = 0;
        for (const PendingRequest& candidate : pending) {
            const auto count = static_cast<std::size_t>(
                std::count_if(pending.begin(), pending.end(), [&](const PendingRequest& other) { return other.peer == candidate.peer; }));
            // With A, B, A, A waiting, A has 3 and is chosen. On a tie the peer whose entry is
            // oldest stays chosen, as a later equal count does not replace it.
            if (count > most) {
                most = count;
                from = candidate.peer;
            }
        }
    }
    // Its oldest connection that has sent nothing yet, or else its oldest.
    auto victim = pending.end();
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it->peer != from) continue;
        const auto session = it->session.lock();
        // Entries stand oldest first, so the first match is the fallback. If a peer's three
        // connections run as sent, silent, silent, the fallback is the first, and the second then
        // replaces it and ends the search.
        if (victim == pending.end()) victim = it;
        if (session && !session->hasBytesWaiting()) {
            victim = it;
            break;
        }
    }
    if (victim == pending.end()) return nullptr;
    auto session = victim->session.lock();
    // The session's own iterator is invalid from here on, which is why cut() drops it without
    // erasing.
    pending.erase(victim);
    return session;
}

void ServerState::attach(const std::shared_ptr<WebSocketSession>& session) {
    sessions.push_back(session);
    ++served;
    // Sessions of one rate share a group, so its frame is built once for all of them. Rate 0 has
    // no group, which also keeps the division below from dividing by zero.
    if (const unsigned rate = session->rate(); rate != 0 &&
        std::none_of(groups.begin(), groups.end(), [rate](const FrameGroup& group) { return group.rate == rate; })) {
        FrameGroup& group = groups.emplace_back();
        group.rate = rate;
        group.period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
        // The first frame comes one whole period after the group is made: at rate 20, 50 ms from
        // now.
        group.next = Clock::now() + group.period;
    }
    say(fmt::format("HVStream: client #{} connected from {} ({} client{})", session->id(), session->peer(), sessions.size(), sessions.size() == 1 ? "" : "s"));
}

void ServerState::detach(const WebSocketSession* session) {
    // The pointer is only compared, not followed. The session leaves the list first, so that the
    // search below sees just those that remain and drops a group nobody uses any more.
    sessions.remove_if([session](const std::shared_ptr<WebSocketSession>& open) { return open.get() == session; });
    std::erase_if(groups, [this](const FrameGroup& group) {
        return std::none_of(sessions.begin(), sessions.end(), [&group](const auto& open) { return open->rate() == group.rate; });
    });
}

void ServerState::frames(Clock::time_point now) {
    for (FrameGroup& group : groups) {
        if (now < group.next) continue;
        group.next += group.period;
        // Due times advance by whole periods, so small delays do not add up. After a longer delay
        // the missed frames are skipped: with a period of 100 ms, due at 1000 and now 1250, the
        // next is due at 1350.
        if (group.next < now) group.next = now + group.period;
        const Message frame = group.builder.take();
        // A copy: a session that drops on this push leaves the list.
        const std::vector<std::shared_ptr<WebSocketSession>> open(sessions.begin(), sessions.end());
        for (const auto& session : open) {
            if (session->rate() != group.rate) continue;
            // A waiting session is started on the frame's boundary and is not pushed this frame.
            if (session->waiting()) session->start();
            else if (frame) session->push(frame);
        }
    }
}

void ServerState::poll() {
    // Returning here sets no new timer, so the polling ends.
    if (shouldStop()) return stopAll();
    const auto micros = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    const Clock::time_point now = Clock::now();
    if (now >= nextStallCheck) {
        nextStallCheck = now + kStallCheck;
        const std::vector<std::shared_ptr<WebSocketSession>> open(sessions.begin(), sessions.end());
        for (const auto& session : open) session->dropIfStalled(now);
    }
    // After a failed read the frames and the heartbeat below still run.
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
    // Comes after the change was added to the builders, so a frame due now includes it.
    frames(now);
    // Without clients lastSent is not renewed here, so after a long still time the first client
    // may get a heartbeat at the next poll.
    if (now - lastSent >= settings.heartbeat && !sessions.empty()) {
        // The block holds still: say so, so that a receiver can tell a still block from a sender gone.
        lastSent = now;
        const Message beat = source.heartbeat(micros);
        const std::vector<std::shared_ptr<WebSocketSession>> open(sessions.begin(), sessions.end());
        for (const auto& session : open) session->push(beat);
    }
    // A fixed pace; after a stall (a suspended machine) it starts again from now.
    nextPoll += settings.poll;
    // At a pace of 10 ms, a turn due at 100 that ends at 104 is followed by one at 110; if it ends
    // at 130, the next is at 140 and the missed turns are not made up.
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
        // The lower bound of 1 ms keeps the divisions below from dividing by zero.
        const double seconds = std::max(1e-3, std::chrono::duration<double>(now - self->statusSince).count());
        // The figures are averages since the last line: 600 more records and 250000 more bytes in
        // 10 s print as 60 records/s and 25.0 kB/s.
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
    // Set before anything is closed or cancelled, because onAccept() and the status handler look
    // at it to decide whether to carry on.
    stopping = true;
    const auto micros = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    if (recording.isOpen() && !recording.finish(micros)) say("HVStream: the recording " + settings.recordPath + " could not be written completely");
    if (const auto open = listener.lock()) open->close();
    if (statusTimer) statusTimer->cancel();
    // The copy keeps the sessions alive and the loop steady while the shared list is already
    // empty.
    const std::vector<std::shared_ptr<WebSocketSession>> open(sessions.begin(), sessions.end());
    sessions.clear();
    for (const auto& session : open) session->close();
    // With no client to say goodbye to, the context stops at once.
    if (open.empty()) {
        io.stop();
        return;
    }
    // A client that does not answer the closing handshake is not waited for long.
    auto deadline = std::make_shared<asio::steady_timer>(io, std::chrono::seconds(2));
    // The handler holds the timer's own pointer; without it the timer would be destroyed, and so
    // cancelled, when this function returns.
    deadline->async_wait([deadline, &context = io](const beast::error_code&) { context.stop(); });
}

}  // namespace stream::net
