/*
 * Receives a block's images over a WebSocket, writes the changed bytes into a sink and can record
 * them. After start(), each completed step of a connection launches the next, while two timers
 * beside it watch for a stop and print status lines. A failure before the stream runs goes to
 * retry(), a failed read to lost(), and both connect again after a pause; what cannot be cured by
 * another try goes to finish(). The block, the counters and the recording live on across
 * connections, whereas the socket stream and the reader are made anew for each.
 */
#include "tools/stream/net/StreamClient.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "libs/cli/CommandLine.h"
#include "libs/wire/StreamReader.h"
#include "tools/stream/net/RecordingFile.h"

namespace stream::net {

namespace {

// One deadline for the TCP connect and the WebSocket handshake together, counted from the end of
// name resolution.
constexpr auto kConnectTimeout = std::chrono::seconds(5);
// A sender that sends nothing, not even an answer to a ping, for this long is taken as gone.
constexpr auto kIdleTimeout = std::chrono::seconds(20);
// Far above the largest record of either block (a whole image of a block with a range every
// few bytes stays below three times the block's size).
constexpr std::size_t kMessageLimit = 256 * 1024;
constexpr auto kStopCheck = std::chrono::milliseconds(100);

// Puts the common ways a connection ends into plain words and leaves the rest to the library's own
// text. The size limit prints as 256 kB, from 256 * 1024 / 1024.
std::string reasonText(const beast::error_code& ec) {
    if (ec == websocket::error::closed) return "it closed the stream";
    if (ec == beast::error::timeout) return "no answer in time";
    if (ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::connection_aborted)
        return "the connection ended";
    if (ec == websocket::error::message_too_big) return fmt::format("a message above {} kB", kMessageLimit / 1024);
    return ec.message();
}

// Decimal units: 2,500 bytes a second gives "2.5 kB/s" and 1,500,000 gives "1.50 MB/s".
std::string rateText(double bytesPerSecond) {
    if (bytesPerSecond >= 1e6) return fmt::format("{:.2f} MB/s", bytesPerSecond / 1e6);
    return fmt::format("{:.1f} kB/s", bytesPerSecond / 1e3);
}

}  // namespace

// One connection after another, each in the order things happen: resolve, connect, handshake,
// then read message after message. Every handler carries the number of the connection it
// belongs to; a handler of an earlier one finds another number and does nothing.
struct StreamClient::State : std::enable_shared_from_this<StreamClient::State> {
    // The io_context and the sink are held by reference and must outlive this object, which
    // pending handlers keep alive. pause reads settings rather than chosen, already moved from by
    // then; this works because settings is declared before pause.
    State(asio::io_context& context, ClientSettings chosen, BlockSink& target, Say sayLine, ShouldStop stop)
        : io(context),
          settings(std::move(chosen)),
          sink(target),
          say(std::move(sayLine)),
          shouldStop(std::move(stop)),
          resolver(context),
          pauseTimer(context),
          stopTimer(context),
          statusTimer(context),
          pause(settings.firstPause) {}

    void connect();
    void onResolve(std::uint64_t attempt, const beast::error_code& ec, const tcp::resolver::results_type& found);
    void onConnect(std::uint64_t attempt, const beast::error_code& ec, const tcp::endpoint&);
    void onHandshake(std::uint64_t attempt, const beast::error_code& ec);
    void read();
    void onRead(std::uint64_t attempt, const beast::error_code& ec, std::size_t bytes);
    bool take(std::span<const std::uint8_t> message);
    bool openBlock();

    void lost(const std::string& why);
    void retry(const std::string& why);
    void again();
    void drop();
    void finish(int code);
    void watchStop();
    void sayStatus();

    // Handlers ask this before they touch ws, since drop() may have emptied it while they were
    // queued.
    [[nodiscard]] bool current(std::uint64_t attempt) const noexcept { return attempt == connection && !finished; }

    asio::io_context& io;
    ClientSettings settings;
    BlockSink& sink;
    Say say;
    ShouldStop shouldStop;
    tcp::resolver resolver;
    asio::steady_timer pauseTimer;
    asio::steady_timer stopTimer;
    asio::steady_timer statusTimer;
    // Empty from drop() until the next connect().
    std::optional<websocket::stream<beast::tcp_stream>> ws;
    websocket::response_type response;
    beast::flat_buffer incoming;
    std::optional<StreamReader> reader;
    RecordingFile recording;
    // The latest sender time recorded, which never goes back: after 9,000,000 a restarted sender's
    // 20,000 leaves it at 9,000,000. finish() closes the recording with it.
    std::uint64_t recordMicros = 0;
    const blocks::BlockInfo* block = nullptr;  // once the first good whole image opened the sink
    std::chrono::milliseconds pause;
    // Raised by connect() and by drop() alike, so a late handler is stale even during a pause: the
    // first connection is 1, its drop makes 2, the next connection is 3.
    std::uint64_t connection = 0;
    std::uint64_t images = 0;
    std::uint64_t bytesIn = 0;
    std::uint64_t imagesBefore = 0, bytesBefore = 0;  // at the last status line
    std::chrono::steady_clock::time_point statusFrom;
    bool connected = false;
    bool everConnected = false;
    // Keeps a row of failed attempts to a single message; the next good handshake clears it.
    bool saidUnreachable = false;
    bool finished = false;
    int exitCode = 0;
};

void StreamClient::State::connect() {
    if (finished) return;
    const std::uint64_t attempt = ++connection;
    ws.emplace(io);
    // onHandshake() reads the status from here, so the answer to an earlier attempt must not
    // remain.
    response = {};
    // A connection that broke in mid-message can leave part of it behind, which would otherwise
    // precede the new stream's first message.
    incoming.clear();
    resolver.async_resolve(settings.url.host, std::to_string(settings.url.port),
                           beast::bind_front_handler(&State::onResolve, shared_from_this(), attempt));
}

void StreamClient::State::onResolve(std::uint64_t attempt, const beast::error_code& ec, const tcp::resolver::results_type& found) {
    if (!current(attempt)) return;
    if (ec) return retry(fmt::format("cannot find {}: {}", settings.url.host, ec.message()));
    // This is a point in time, not a limit per operation: it covers trying the addresses found and
    // still runs during the handshake, until onHandshake() lifts it.
    beast::get_lowest_layer(*ws).expires_after(kConnectTimeout);
    beast::get_lowest_layer(*ws).async_connect(found, beast::bind_front_handler(&State::onConnect, shared_from_this(), attempt));
}

void StreamClient::State::onConnect(std::uint64_t attempt, const beast::error_code& ec, const tcp::endpoint&) {
    if (!current(attempt)) return;
    if (ec) return retry(reasonText(ec));
    beast::error_code ignored;
    beast::get_lowest_layer(*ws).socket().set_option(tcp::no_delay(true), ignored);
    const std::string host = settings.url.host.find(':') != std::string::npos ? fmt::format("[{}]:{}", settings.url.host, settings.url.port)
                                                                              : fmt::format("{}:{}", settings.url.host, settings.url.port);
    ws->async_handshake(response, host, settings.url.target, beast::bind_front_handler(&State::onHandshake, shared_from_this(), attempt));
}

void StreamClient::State::onHandshake(std::uint64_t attempt, const beast::error_code& ec) {
    if (!current(attempt)) return;
    if (ec) {
        const unsigned status = response.result_int();
        // The same token would be refused again, so this ends the receiver instead of retrying.
        if (status == 401 || status == 403) {
            say(fmt::format("HVStream: {} refused the token (HTTP {}): give the one the sender printed, as ?token=...", settings.urlText,
                            status));
            return finish(tools::code(tools::Exit::Usage));
        }
        if (status == 404) {
            say(fmt::format("HVStream: {} serves no stream at {} (HTTP 404)", settings.urlText, settings.url.target));
            return finish(tools::code(tools::Exit::Usage));
        }
        // Other failures may pass, a full sender's 503 among them, so they are tried again.
        return retry(status == 503   ? std::string("the sender has all the clients it takes")
                     : status != 0 ? fmt::format("the sender answered HTTP {}", status)
                                   : reasonText(ec));
    }
    // Without this the connect deadline would cut a healthy stream seconds after it began; the
    // WebSocket's own timeouts take over.
    beast::get_lowest_layer(*ws).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kConnectTimeout;
    timeouts.idle_timeout = kIdleTimeout;
    timeouts.keep_alive_pings = true;
    ws->set_option(timeouts);
    // A larger message fails the read and so goes through lost(), which connects again, unlike a
    // bad record, which ends the receiver.
    ws->read_message_max(kMessageLimit);
    // A new reader, so changes are never applied to an image from the previous connection. It is
    // given null until the sink has been opened, and that block afterwards.
    reader.emplace(block);
    say(everConnected ? fmt::format("HVStream: connected again to {}; starting from a whole image", settings.urlText)
                      : fmt::format("HVStream: connected to {}", settings.urlText));
    everConnected = true;
    connected = true;
    saidUnreachable = false;
    // The growth of the pause starts over, so a later loss waits only firstPause.
    pause = settings.firstPause;
    read();
}

// Only one read may be pending, as each fills the same buffer. Callers have just checked that
// their connection is the current one, so its number can be taken from the member.
void StreamClient::State::read() {
    ws->async_read(incoming, beast::bind_front_handler(&State::onRead, shared_from_this(), connection));
}

void StreamClient::State::onRead(std::uint64_t attempt, const beast::error_code& ec, std::size_t) {
    if (!current(attempt)) return;
    if (ec) return lost(reasonText(ec));
    const auto data = incoming.cdata();
    bytesIn += data.size();
    if (!ws->got_binary()) {
        // The reader was not given this message, so its count is one behind.
        say(fmt::format("HVStream: the stream from {} is bad at message {}: a text message where a record belongs; the block keeps "
                        "its last good image",
                        settings.urlText, reader->messages() + 1));
        return finish(tools::code(tools::Exit::BadRecording));
    }
    // False means finish() has run and ws is gone, so no further read may start.
    if (!take(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data.data()), data.size()))) return;
    // Cleared only after take(), whose span points into this buffer, and before the next read,
    // which appends to what is there.
    incoming.clear();
    read();
}

// One message through the reader and, when it made an image, into the block. False when the
// receiver has finished.
bool StreamClient::State::take(std::span<const std::uint8_t> message) {
    switch (reader->accept(message)) {
        case StreamReader::Step::Header: return true;
        case StreamReader::Step::Image:
            // The block is made only from a whole image the reader found good, never from a header alone.
            if (block == nullptr && !openBlock()) return false;
            // Offsets are the same in image and block: a range at 64 of length 8 copies bytes 64
            // to 71. The first write that returns a code ends the receiver, with later ranges
            // unwritten.
            for (const StreamReader::Range& range : reader->changes())
                if (const std::optional<int> code = sink.write(range.offset, reader->image().subspan(range.offset, range.length))) {
                    finish(*code);
                    return false;
                }
            // Counted after the last range is written, so a partly written image is not included.
            ++images;
            // Times on the sender's clock; a sender started again counts from 0, which the recording takes as no time passed.
            recordMicros = std::max(recordMicros, reader->lastMicros());
            recording.add(recordMicros, reader->image());
            return true;
        case StreamReader::Step::Beat: return true;  // the sender is there; the block did not change
        case StreamReader::Step::Fault:
            say(fmt::format("HVStream: the stream from {} is bad at {}; the block keeps its last good image", settings.urlText,
                            describe(reader->fault())));
            finish(tools::code(tools::Exit::BadRecording));
            return false;
    }
    return false;
}

// Runs while block is null, so a reconnect does not open the sink or the recording again. The
// recording therefore keeps the start time from the header of the first connection that brought an
// image.
bool StreamClient::State::openBlock() {
    if (const std::optional<int> code = sink.open(*reader->block())) {
        finish(*code);
        return false;
    }
    // Kept after this reader is replaced, so it must point to something that outlives the reader.
    block = reader->block();
    std::string error;
    if (!settings.recordPath.empty() &&
        !recording.open(settings.recordPath, block->name, static_cast<std::uint32_t>(block->size), reader->header().startUnixMicros, error)) {
        say("HVStream: " + error);
        finish(tools::code(tools::Exit::FileAccess));
        return false;
    }
    return true;
}

// Used once the handshake has succeeded. Asking shouldStop() here lets a stop end the receiver at
// once, without announcing a reconnect.
void StreamClient::State::lost(const std::string& why) {
    drop();
    if (shouldStop()) return finish(tools::code(tools::Exit::Ok));
    say(fmt::format("HVStream: the sender at {} went away ({}); the block keeps its last image; connecting again", settings.urlText, why));
    // Not doubled here: the handshake has just set it back to firstPause.
    pauseTimer.expires_after(pause);
    again();
}

// Used for failures up to and including the handshake.
void StreamClient::State::retry(const std::string& why) {
    drop();
    if (!saidUnreachable) {
        say(fmt::format("HVStream: cannot reach {} ({}); trying again{}", settings.urlText, why,
                        block != nullptr ? ", the block keeps its last image" : ""));
        saidUnreachable = true;
    }
    pauseTimer.expires_after(pause);
    // Doubled after the timer took the old value; with the defaults the waits are 500, 1000, 2000,
    // 4000 and then 8000 ms each time.
    pause = std::min(pause * 2, settings.longestPause);
    again();
}

void StreamClient::State::again() {
    pauseTimer.async_wait([self = shared_from_this()](const beast::error_code& ec) {
        // finish() cancels the wait, which arrives here as an error. If the timer had already
        // fired, connect() sees finished and returns.
        if (!ec) self->connect();
    });
}

// Ends the connection with everything it has pending: the stream's own keep-alive timer lives in
// the stream and goes with it, so nothing of a finished connection keeps run() going.
void StreamClient::State::drop() {
    // Raised before the stream is destroyed, so that handlers completing with an abort find
    // another number and do not start a second retry.
    ++connection;
    connected = false;
    ws.reset();
}

void StreamClient::State::finish(int code) {
    // The first call decides the exit code; later ones change nothing.
    if (finished) return;
    finished = true;
    exitCode = code;
    if (recording.isOpen() && !recording.finish(recordMicros)) {
        say("HVStream: the recording " + settings.recordPath + " could not be written completely");
        // An incomplete recording turns success into a failure but does not hide an earlier error.
        if (exitCode == 0) exitCode = tools::code(tools::Exit::FileAccess);
    }
    drop();
    // A pending name lookup and the timers live outside ws, so drop() does not end them; left
    // alone they would hold up run().
    resolver.cancel();
    pauseTimer.cancel();
    stopTimer.cancel();
    statusTimer.cancel();
}

// Polls every kStopCheck in whatever state the connection is, pauses and lookups included, and
// arms itself again until the receiver finishes.
void StreamClient::State::watchStop() {
    stopTimer.expires_after(kStopCheck);
    stopTimer.async_wait([self = shared_from_this()](const beast::error_code& ec) {
        // A handler already queued when the timer was cancelled can arrive without an error, hence
        // the second test.
        if (ec || self->finished) return;
        if (self->shouldStop()) return self->finish(tools::code(tools::Exit::Ok));
        self->watchStop();
    });
}

void StreamClient::State::sayStatus() {
    if (settings.statusSeconds <= 0) return;
    // Seconds may be fractional, so 0.5 becomes half a second in the clock's own ticks.
    statusTimer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(settings.statusSeconds)));
    statusTimer.async_wait([self = shared_from_this()](const beast::error_code& ec) {
        if (ec || self->finished) return;
        const auto now = std::chrono::steady_clock::now();
        // Divides by the time really passed, as the timer may fire late: 300 images in 10 s print
        // as 30 images/s.
        const double seconds = std::chrono::duration<double>(now - self->statusFrom).count();
        self->say(fmt::format("HVStream: {:.0f} images/s, {} from the sender; {}", static_cast<double>(self->images - self->imagesBefore) / seconds,
                              rateText(static_cast<double>(self->bytesIn - self->bytesBefore) / seconds),
                              self->connected ? fmt::format("the block holds image {}", self->images) : std::string("waiting for the sender")));
        self->imagesBefore = self->images;
        self->bytesBefore = self->bytesIn;
        self->statusFrom = now;
        self->sayStatus();
    });
}

StreamClient::StreamClient(asio::io_context& io, ClientSettings settings, BlockSink& sink, Say say, ShouldStop shouldStop)
    : state_(std::make_shared<State>(io, std::move(settings), sink, std::move(say), std::move(shouldStop))) {}

// Pending handlers share the state, so destroying the client does not by itself end a running
// connection.
StreamClient::~StreamClient() = default;

// The status clock is set first because the first status line measures from it. These calls cannot
// move into State's constructor, where shared_from_this() does not work yet.
void StreamClient::start() {
    state_->statusFrom = std::chrono::steady_clock::now();
    state_->watchStop();
    state_->sayStatus();
    state_->connect();
}

// Stays 0 until finish() sets it.
int StreamClient::exitCode() const noexcept { return state_->exitCode; }
std::uint64_t StreamClient::images() const noexcept { return state_->images; }

}  // namespace stream::net
