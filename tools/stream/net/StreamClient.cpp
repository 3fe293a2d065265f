#include "tools/stream/net/StreamClient.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "libs/cli/CommandLine.h"
#include "libs/wire/StreamReader.h"
#include "tools/stream/net/RecordingFile.h"

namespace stream::net {

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(5);
// A sender that sends nothing, not even an answer to a ping, for this long is taken as gone.
constexpr auto kIdleTimeout = std::chrono::seconds(20);
// Far above the largest record of either block (a whole image of a block with a range every
// few bytes stays below three times the block's size).
constexpr std::size_t kMessageLimit = 256 * 1024;
constexpr auto kStopCheck = std::chrono::milliseconds(100);

std::string reasonText(const beast::error_code& ec) {
    if (ec == websocket::error::closed) return "it closed the stream";
    if (ec == beast::error::timeout) return "no answer in time";
    if (ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::connection_aborted)
        return "the connection ended";
    if (ec == websocket::error::message_too_big) return fmt::format("a message above {} kB", kMessageLimit / 1024);
    return ec.message();
}

}  // namespace

struct StreamClient::State : std::enable_shared_from_this<StreamClient::State> {
    State(asio::io_context& context, ClientSettings chosen, BlockSink& target, Say sayLine, ShouldStop stop)
        : io(context),
          settings(std::move(chosen)),
          sink(target),
          say(std::move(sayLine)),
          shouldStop(std::move(stop)),
          resolver(context),
          pauseTimer(context),
          stopTimer(context),
          pause(settings.firstPause) {}

    void connect();
    void onConnected();
    void read();
    void onMessage();
    void lost(const std::string& why);
    void retry(const std::string& why);
    void finish(int code);
    void watchStop();

    asio::io_context& io;
    ClientSettings settings;
    BlockSink& sink;
    Say say;
    ShouldStop shouldStop;
    tcp::resolver resolver;
    asio::steady_timer pauseTimer;
    asio::steady_timer stopTimer;
    std::optional<websocket::stream<beast::tcp_stream>> ws;
    websocket::response_type response;
    beast::flat_buffer incoming;
    std::optional<StreamReader> reader;
    RecordingFile recording;
    std::uint64_t recordMicros = 0;
    const blocks::BlockInfo* block = nullptr;  // once the first header opened the sink
    std::chrono::milliseconds pause;
    std::uint64_t connection = 0;  // handlers of an earlier connection see another number
    std::uint64_t images = 0;
    bool everConnected = false;
    bool saidUnreachable = false;
    bool finished = false;
    int exitCode = 0;
};

void StreamClient::State::connect() {
    if (finished) return;
    const std::uint64_t attempt = ++connection;
    ws.emplace(io);
    response = {};
    incoming.clear();
    resolver.async_resolve(settings.url.host, std::to_string(settings.url.port),
                           [self = shared_from_this(), attempt](const beast::error_code& ec, const tcp::resolver::results_type& found) {
                               if (attempt != self->connection || self->finished) return;
                               if (ec) return self->retry(fmt::format("cannot find {}: {}", self->settings.url.host, ec.message()));
                               beast::get_lowest_layer(*self->ws).expires_after(kConnectTimeout);
                               beast::get_lowest_layer(*self->ws).async_connect(
                                   found, [self, attempt](const beast::error_code& connectError, const tcp::endpoint&) {
                                       if (attempt != self->connection || self->finished) return;
                                       if (connectError) return self->retry(reasonText(connectError));
                                       beast::error_code ignored;
                                       beast::get_lowest_layer(*self->ws).socket().set_option(tcp::no_delay(true), ignored);
                                       const std::string host = self->settings.url.host.find(':') != std::string::npos
                                                                    ? fmt::format("[{}]:{}", self->settings.url.host, self->settings.url.port)
                                                                    : fmt::format("{}:{}", self->settings.url.host, self->settings.url.port);
                                       self->ws->async_handshake(self->response, host, self->settings.url.target,
                                                                 [self, attempt](const beast::error_code& handshakeError) {
                                                                     if (attempt != self->connection || self->finished) return;
                                                                     if (!handshakeError) return self->onConnected();
                                                                     const unsigned status = self->response.result_int();
                                                                     if (status == 401 || status == 403) {
                                                                         self->say(fmt::format("HVStream: {} refused the token (HTTP {}): give the "
                                                                                               "one the sender printed, as ?token=...",
                                                                                               self->settings.urlText, status));
                                                                         return self->finish(tools::code(tools::Exit::Usage));
                                                                     }
                                                                     if (status == 404) {
                                                                         self->say(fmt::format("HVStream: {} serves no stream at {} (HTTP 404)",
                                                                                               self->settings.urlText, self->settings.url.target));
                                                                         return self->finish(tools::code(tools::Exit::Usage));
                                                                     }
                                                                     self->retry(status == 503 ? std::string("the sender has all the clients it takes")
                                                                                 : status != 0 ? fmt::format("the sender answered HTTP {}", status)
                                                                                               : reasonText(handshakeError));
                                                                 });
                                   });
                           });
}

void StreamClient::State::onConnected() {
    beast::get_lowest_layer(*ws).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kConnectTimeout;
    timeouts.idle_timeout = kIdleTimeout;
    timeouts.keep_alive_pings = true;
    ws->set_option(timeouts);
    ws->read_message_max(kMessageLimit);
    reader.emplace(block);
    say(everConnected ? fmt::format("HVStream: connected again to {}; starting from a whole image", settings.urlText)
                      : fmt::format("HVStream: connected to {}", settings.urlText));
    everConnected = true;
    saidUnreachable = false;
    pause = settings.firstPause;
    read();
}

void StreamClient::State::read() {
    const std::uint64_t attempt = connection;
    ws->async_read(incoming, [self = shared_from_this(), attempt](const beast::error_code& ec, std::size_t) {
        if (attempt != self->connection || self->finished) return;
        if (ec) return self->lost(reasonText(ec));
        self->onMessage();
    });
}

void StreamClient::State::onMessage() {
    const auto data = incoming.cdata();
    const std::span<const std::uint8_t> message(static_cast<const std::uint8_t*>(data.data()), data.size());
    if (!ws->got_binary()) {
        say(fmt::format("HVStream: the stream from {} is bad at message {}: a text message where a record belongs; the block keeps "
                        "its last good image",
                        settings.urlText, reader->messages() + 1));
        return finish(tools::code(tools::Exit::BadRecording));
    }
    switch (reader->accept(message)) {
        case StreamReader::Step::Header:
            if (block == nullptr) {
                if (const std::optional<int> code = sink.open(*reader->block())) return finish(*code);
                block = reader->block();
                std::string error;
                if (!settings.recordPath.empty() &&
                    !recording.open(settings.recordPath, block->name, static_cast<std::uint32_t>(block->size), reader->header().startUnixMicros, error)) {
                    say("HVStream: " + error);
                    return finish(tools::code(tools::Exit::FileAccess));
                }
            }
            break;
        case StreamReader::Step::Image:
            for (const StreamReader::Range& range : reader->changes())
                if (const std::optional<int> code = sink.write(range.offset, reader->image().subspan(range.offset, range.length)))
                    return finish(*code);
            ++images;
            // Times on the sender's clock; a sender started again counts from 0, which the recording takes as no time passed.
            recordMicros = std::max(recordMicros, reader->lastMicros());
            recording.add(recordMicros, reader->image());
            break;
        case StreamReader::Step::Beat: break;  // the sender is there; the block did not change
        case StreamReader::Step::Fault:
            say(fmt::format("HVStream: the stream from {} is bad at {}; the block keeps its last good image", settings.urlText,
                            describe(reader->fault())));
            return finish(tools::code(tools::Exit::BadRecording));
    }
    incoming.clear();
    read();
}

void StreamClient::State::lost(const std::string& why) {
    ++connection;  // what the old connection still has pending is ignored
    beast::error_code ignored;
    if (ws) beast::get_lowest_layer(*ws).socket().close(ignored);
    if (shouldStop()) return finish(tools::code(tools::Exit::Ok));
    say(fmt::format("HVStream: the sender at {} went away ({}); the block keeps its last image; connecting again", settings.urlText, why));
    pauseTimer.expires_after(pause);
    pauseTimer.async_wait([self = shared_from_this()](const beast::error_code& ec) {
        if (!ec) self->connect();
    });
}

void StreamClient::State::retry(const std::string& why) {
    ++connection;
    beast::error_code ignored;
    if (ws) beast::get_lowest_layer(*ws).socket().close(ignored);
    if (!saidUnreachable) {
        say(fmt::format("HVStream: cannot reach {} ({}); trying again{}", settings.urlText, why,
                        block != nullptr ? ", the block keeps its last image" : ""));
        saidUnreachable = true;
    }
    pauseTimer.expires_after(pause);
    pause = std::min(pause * 2, settings.longestPause);
    pauseTimer.async_wait([self = shared_from_this()](const beast::error_code& ec) {
        if (!ec) self->connect();
    });
}

void StreamClient::State::finish(int code) {
    if (finished) return;
    finished = true;
    exitCode = code;
    if (recording.isOpen() && !recording.finish(recordMicros)) {
        say("HVStream: the recording " + settings.recordPath + " could not be written completely");
        if (exitCode == 0) exitCode = tools::code(tools::Exit::FileAccess);
    }
    ++connection;
    beast::error_code ignored;
    if (ws) beast::get_lowest_layer(*ws).socket().close(ignored);
    // The stream goes too: its keep-alive timer would otherwise hold run() for up to 10 s more.
    ws.reset();
    resolver.cancel();
    pauseTimer.cancel();
    stopTimer.cancel();
}

void StreamClient::State::watchStop() {
    stopTimer.expires_after(kStopCheck);
    stopTimer.async_wait([self = shared_from_this()](const beast::error_code& ec) {
        if (ec || self->finished) return;
        if (self->shouldStop()) return self->finish(tools::code(tools::Exit::Ok));
        self->watchStop();
    });
}

StreamClient::StreamClient(asio::io_context& io, ClientSettings settings, BlockSink& sink, Say say, ShouldStop shouldStop)
    : state_(std::make_shared<State>(io, std::move(settings), sink, std::move(say), std::move(shouldStop))) {}

StreamClient::~StreamClient() = default;

void StreamClient::start() {
    state_->watchStop();
    state_->connect();
}

int StreamClient::exitCode() const noexcept { return state_->exitCode; }
std::uint64_t StreamClient::images() const noexcept { return state_->images; }

}  // namespace stream::net
