// The sender and the receiver over loopback in one process, natively under the sanitizers, the
// receivers on io_contexts of their own with a bound on how long they take to end: a
// block that changes arrives whole and in order, also in frames to a client that asks for them;
// a block that holds still is said to with heartbeats; a wrong token is refused, and a stream
// client beyond --max-clients is turned away while the others keep receiving. A receiver given a
// bad stream, a block it may not write or Ctrl+C ends at once (on an io_context of its own, so
// nothing else holds it up or ends it), and makes its block only from a good whole image.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "libs/recording/core/Recording.h"
#include "libs/wire/StreamSource.h"

#include "libs/cli/CommandLine.h"
#include "tools/stream/net/StreamClient.h"
#include "tools/stream/net/StreamServer.h"
#include "tests/stream/StreamNetFixture.h"

namespace {

namespace net = stream::net;
using namespace std::chrono_literals;
using streamtest::kMovenna;
using streamtest::MemorySink;

// A receiver that was told to stop is gone at once, as a user at a prompt expects.
void expectEndedSoon(streamtest::ClientRun& run, bool ended) {
    EXPECT_TRUE(ended) << "the receiver never finished";
    EXPECT_TRUE(run.stopped()) << "the condition never held";
    if (run.stopped()) {
        EXPECT_LT(run.stopTook(), 2s) << "the receiver took long to end";
    }
}

struct Session {
    net::asio::io_context io;
    std::vector<std::uint8_t> block = std::vector<std::uint8_t>(kMovenna.size, 0);
    // Atomic: a test may run the server on a thread of its own. Relaxed: it carries no data.
    std::atomic<bool> stop{false};
    std::vector<std::string> lines;
    std::optional<net::StreamServer> server;

    explicit Session(net::ServerSettings settings) {
        settings.listen = {"127.0.0.1", 0};
        settings.statusSeconds = 0;
        server.emplace(io, settings, kMovenna, block.data(), "<!doctype html><title>page</title>",
                       [this](const std::string& line) { lines.push_back(line); }, [this] { return stop.load(std::memory_order_relaxed); });
        std::string error;
        EXPECT_TRUE(server->start(error)) << error;
    }
    [[nodiscard]] net::ClientSettings client(const std::string& query = "") const {
        net::ClientSettings settings;
        settings.urlText = "ws://127.0.0.1:" + std::to_string(server->port()) + "/stream" + query;
        settings.url = {"127.0.0.1", server->port(), "/stream" + query};
        settings.firstPause = std::chrono::milliseconds(50);
        return settings;
    }
    [[nodiscard]] bool said(const std::string& text) const {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

// The sender on a thread of its own and the receiver on an io_context of its own, so that a
// receiver that never finishes shows as one: it must end within 2 s of being told to.
TEST(StreamNet, EveryChangeArrivesAndTheBlockEndsEqual) {
    streamtest::ServerRun server({});
    std::shared_ptr<std::atomic<bool>> played;
    net::ClientSettings settings = server.client();
    settings.statusSeconds = 0.2;
    // The game: a change every 3 ms once the client holds its first image, 300 of them.
    streamtest::ClientRun receiver(settings, [&](streamtest::ClientRun& run) {
        if (run.client().images() == 0) return false;
        if (!played) played = server.play(300, 3ms);
        return played->load(std::memory_order_acquire) && run.client().images() == 301;
    });
    expectEndedSoon(receiver, receiver.run());
    server.finish();

    ASSERT_EQ(receiver.sink.opened, &kMovenna);
    EXPECT_EQ(receiver.sink.bytes, server.block());
    // Each change was seen by the sender's poll (one every 3 ms, polled every 1 ms) and received.
    EXPECT_EQ(server.records(), 300u);
    EXPECT_EQ(receiver.client().images(), 301u);
    EXPECT_EQ(receiver.client().exitCode(), 0);
    EXPECT_TRUE(server.said("client #1 connected"));
    EXPECT_TRUE(std::any_of(receiver.lines.begin(), receiver.lines.end(),
                            [](const std::string& line) { return line.find("images/s") != std::string::npos && line.find("the block holds image") != std::string::npos; }))
        << "no status line";
}

// A client of its own, to see each message's kind: its first byte.
class RawClient {
public:
    RawClient(net::asio::io_context& io, std::uint16_t port, std::string target) : ws_(io), target_(std::move(target)) {
        net::beast::get_lowest_layer(ws_).async_connect(net::tcp::endpoint(net::asio::ip::make_address("127.0.0.1"), port),
                                                   [this](const boost::system::error_code& ec) {
                                                       if (ec) return;
                                                       ws_.async_handshake("127.0.0.1", target_, [this](const boost::system::error_code& failed) {
                                                           if (!failed) read();
                                                       });
                                                   });
    }
    void close() {
        boost::system::error_code ignored;
        net::beast::get_lowest_layer(ws_).socket().close(ignored);
    }
    std::string kinds;            // 'H', 'D', 'F' or 'K', one a message
    std::vector<unsigned> frames;  // each frame's record count (all below 128 here)

private:
    void read() {
        ws_.async_read(buffer_, [this](const boost::system::error_code& ec, std::size_t) {
            if (ec) return;
            const auto* bytes = static_cast<const std::uint8_t*>(buffer_.cdata().data());
            kinds.push_back(static_cast<char>(bytes[0]));
            if (bytes[0] == 'F') frames.push_back(bytes[1]);
            buffer_.clear();
            read();
        });
    }
    net::websocket::stream<net::beast::tcp_stream> ws_;
    std::string target_;
    net::beast::flat_buffer buffer_;
};

TEST(StreamNet, FramesAtTheAskedRateEndExactAndAStillBlockIsSaidToWithHeartbeats) {
    net::ServerSettings settings;
    settings.heartbeat = std::chrono::milliseconds(150);
    Session session(settings);
    MemorySink changeSink, frameSink;
    net::StreamClient changes(session.io, session.client(), changeSink, [](const std::string&) {}, [&] { return session.stop.load(std::memory_order_relaxed); });
    net::StreamClient frames(session.io, session.client("?rate=20"), frameSink, [](const std::string&) {}, [&] { return session.stop.load(std::memory_order_relaxed); });
    RawClient raw(session.io, session.server->port(), "/stream?rate=20");
    changes.start();
    frames.start();

    // 200 changes, one a millisecond once every client holds its first image; then the block holds still.
    net::asio::steady_timer game(session.io);
    int made = 0;
    std::function<void()> change = [&] {
        game.expires_after(std::chrono::milliseconds(1));
        game.async_wait([&](const boost::system::error_code& ec) {
            if (ec) return;
            if (changes.images() == 0 || frames.images() == 0 || raw.kinds.size() < 2) return change();
            if (made == 200) {
                const auto beats = std::count(raw.kinds.begin(), raw.kinds.end(), 'K');
                if (changeSink.bytes == session.block && frameSink.bytes == session.block && beats >= 2) session.stop.store(true, std::memory_order_relaxed);
                return change();
            }
            ++made;
            session.block[(made * 13) % session.block.size()] = static_cast<std::uint8_t>(made);
            change();
        });
    };
    change();
    session.io.run_for(std::chrono::seconds(20));
    raw.close();

    EXPECT_TRUE(session.stop.load(std::memory_order_relaxed)) << "the receivers never caught up, or no heartbeat came";
    EXPECT_EQ(changeSink.bytes, session.block);
    EXPECT_EQ(frameSink.bytes, session.block);
    EXPECT_EQ(changes.images(), session.server->records() + 1);
    // The frame client took far fewer steps than there were changes: several changes a frame.
    EXPECT_LT(frames.images(), session.server->records() / 2);
    ASSERT_GE(raw.kinds.size(), 4u);
    EXPECT_EQ(raw.kinds.substr(0, 2), "HD") << raw.kinds;
    EXPECT_EQ(raw.kinds.find_first_not_of("FK", 2), std::string::npos) << "frames and heartbeats only: " << raw.kinds;
    EXPECT_TRUE(std::any_of(raw.frames.begin(), raw.frames.end(), [](unsigned count) { return count > 1; }));
    // Heartbeats only once the block held still: none between two frames.
    EXPECT_EQ(raw.kinds.find("KF"), std::string::npos) << raw.kinds;
    EXPECT_EQ(changes.exitCode(), 0);
    EXPECT_EQ(frames.exitCode(), 0);
}

// The sender on a thread of its own and each client on an io_context of its own: the refused
// client's run() must end by itself, at once, with nothing else to end it.
TEST(StreamNet, AWrongTokenIsRefusedAndTheRightOneServed) {
    net::ServerSettings settings;
    settings.token = "right-token-1234";
    Session session(settings);
    std::thread sender([&] { session.io.run_for(std::chrono::seconds(20)); });

    MemorySink wrongSink;
    std::vector<std::string> wrongLines;
    net::asio::io_context wrongIo;
    net::StreamClient wrong(wrongIo, session.client("?token=wrong-token-1234"), wrongSink,
                            [&](const std::string& line) { wrongLines.push_back(line); }, [] { return false; });
    const auto begun = std::chrono::steady_clock::now();
    wrong.start();
    wrongIo.run_for(std::chrono::seconds(5));
    EXPECT_TRUE(wrongIo.stopped()) << "the refused receiver left work pending";
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count(), 2.0);

    MemorySink rightSink;
    net::asio::io_context rightIo;
    std::optional<net::StreamClient> right;
    right.emplace(rightIo, session.client("?token=right-token-1234"), rightSink, [](const std::string&) {},
                  [&] { return right->images() != 0; });
    right->start();
    rightIo.run_for(std::chrono::seconds(10));
    EXPECT_TRUE(rightIo.stopped());
    session.stop.store(true, std::memory_order_relaxed);
    sender.join();

    EXPECT_EQ(wrong.exitCode(), tools::code(tools::Exit::Usage));
    ASSERT_FALSE(wrongLines.empty());
    EXPECT_NE(wrongLines.back().find("refused the token (HTTP 401)"), std::string::npos) << wrongLines.back();
    EXPECT_EQ(wrongSink.opened, nullptr) << "a refused receiver creates no block";
    EXPECT_EQ(right->exitCode(), 0);
    EXPECT_EQ(rightSink.bytes, session.block);
    EXPECT_TRUE(session.said("refused a client from 127.0.0.1"));
    EXPECT_TRUE(session.said("wrong token"));
}

TEST(StreamNet, AClientBeyondTheMostIsTurnedAway) {
    net::ServerSettings settings;
    settings.maxClients = 1;
    streamtest::ServerRun server(settings);
    std::optional<streamtest::ClientRun> second;
    bool secondEnded = false;
    // The second receiver runs while the first holds its place.
    streamtest::ClientRun first(server.client(), [&](streamtest::ClientRun& run) {
        if (run.client().images() == 0) return false;
        second.emplace(server.client(), [](streamtest::ClientRun& turnedAway) { return !turnedAway.lines.empty(); });
        secondEnded = second->run(5s);
        return true;
    });
    expectEndedSoon(first, first.run());
    ASSERT_TRUE(second);
    expectEndedSoon(*second, secondEnded);
    ASSERT_FALSE(second->lines.empty());
    EXPECT_NE(second->lines.front().find("has all the clients it takes"), std::string::npos) << second->lines.front();
    EXPECT_EQ(second->sink.opened, nullptr);
    EXPECT_TRUE(server.said("1 clients already (--max-clients)"));
    EXPECT_EQ(first.sink.bytes, server.block());
}

using Bytes = std::vector<std::uint8_t>;

void putVarint(Bytes& out, std::uint64_t value) {
    for (; value >= 0x80; value >>= 7) out.push_back(static_cast<std::uint8_t>(value | 0x80));
    out.push_back(static_cast<std::uint8_t>(value));
}

// A 'D' record of one range: gap from the block's start, the bytes.
Bytes oneRange(std::uint64_t micros, std::uint64_t gap, const Bytes& bytes) {
    Bytes out{'D'};
    putVarint(out, micros);
    putVarint(out, 1);
    putVarint(out, gap);
    putVarint(out, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

struct Sent {
    Bytes bytes;
    bool text = false;
};

// A sender of exactly the messages given, to one client, on a thread and io_context of its own.
// It keeps the connection open until the client closes it (or its io_context goes), so a
// receiver that ends does so by itself.
class ScriptedSender {
public:
    explicit ScriptedSender(std::vector<Sent> messages) : acceptor_(io_, {net::asio::ip::make_address("127.0.0.1"), 0}) {
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this, messages = std::move(messages)] {
            try {
                net::websocket::stream<net::tcp::socket> ws(acceptor_.accept());
                ws.accept();
                for (const Sent& message : messages) {
                    ws.text(message.text);
                    ws.write(net::asio::buffer(message.bytes));
                }
                net::beast::flat_buffer ignored;
                for (;;) ws.read(ignored);  // until the client goes
            } catch (const std::exception&) {
            }
        });
    }
    ~ScriptedSender() { thread_.join(); }
    [[nodiscard]] std::uint16_t port() const noexcept { return port_; }

private:
    net::asio::io_context io_;
    net::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

TEST(StreamNet, AReceiverEndsAtOnceAndMakesItsBlockOnlyFromAGoodWholeImage) {
    stream::StreamSource source(kMovenna.name, static_cast<std::uint32_t>(kMovenna.size), 1'700'000'000'000'000);
    Bytes image(kMovenna.size, 0);
    image[7] = 0x42;
    source.update(0, image);
    const Bytes header = *source.header();
    const Bytes whole = *source.wholeImage();
    image[9] = 0x43;
    Bytes change = *source.update(1000, image);
    Bytes trailing = change;
    trailing.push_back(0);
    Bytes otherBlock;
    recording::Writer("Local\\Elsewhere", 4096, 0).begin(otherBlock);
    const Bytes garbage{'D', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x07};

    struct Case {
        const char* name;
        std::vector<Sent> messages;  // none: nobody listens at the port
        int exitCode;
        const char* line;          // in the receiver's last line
        bool blockMade;
        bool refuseBlock = false;  // the sink refuses the block, as one another program writes
        bool stopAtImage = false;  // Ctrl+C once the first image is in (or at once, with no sender)
    };
    const int bad = tools::code(tools::Exit::BadRecording);
    const std::vector<Case> cases{
        {"garbage", {{header}, {whole}, {garbage}}, bad, "is bad at message 3", true},
        {"an unknown block", {{otherBlock}}, bad, "is not one of the two known blocks", false},
        {"a range outside the block", {{header}, {whole}, {oneRange(5, kMovenna.size - 2, {1, 2, 3, 4})}}, bad, "is bad at message 3", true},
        {"a text message", {{header}, {whole}, {Bytes{'h', 'i'}, true}}, bad, "a text message where a record belongs", true},
        {"trailing bytes", {{header}, {whole}, {trailing}}, bad, "1 bytes follow the record", true},
        {"a bad first whole image", {{header}, {oneRange(0, kMovenna.size, {1})}}, bad, "is bad at message 2", false},
        {"a header alone, then a cut", {{header}, {Bytes(whole.begin(), whole.begin() + 3)}}, bad, "is bad at message 2", false},
        {"a block another program writes", {{header}, {whole}}, tools::code(tools::Exit::BlockMapping), "connected to", false, true},
        {"Ctrl+C while receiving", {{header}, {whole}, {change}}, 0, "connected to", true, false, true},
        {"Ctrl+C before any sender answered", {}, 0, "cannot reach", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ScriptedSender> sender;
        std::uint16_t port = 0;
        if (!c.messages.empty()) {
            sender.emplace(c.messages);
            port = sender->port();
        } else {
            net::asio::io_context probe;
            net::tcp::acceptor closed(probe, {net::asio::ip::make_address("127.0.0.1"), 0});
            port = closed.local_endpoint().port();  // closed again at once: nobody listens there
        }
        net::asio::io_context io;
        MemorySink sink;
        sink.refuse = c.refuseBlock;
        std::vector<std::string> lines;
        net::ClientSettings settings;
        settings.urlText = "ws://127.0.0.1:" + std::to_string(port) + "/stream";
        settings.url = {"127.0.0.1", port, "/stream"};
        const auto begun = std::chrono::steady_clock::now();
        std::optional<net::StreamClient> client;
        client.emplace(io, settings, sink, [&](const std::string& line) { lines.push_back(line); },
                       [&] { return c.stopAtImage && (client->images() != 0 || c.messages.empty()); });
        client->start();
        // Far beyond what ending takes, far below the stream's own keep-alive (10 s) and idle (20 s) times.
        io.run_for(std::chrono::seconds(5));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        EXPECT_TRUE(io.stopped()) << "the receiver left work pending";
        EXPECT_LT(seconds, 2.0) << "a receiver that is done must give the prompt back at once";
        EXPECT_EQ(client->exitCode(), c.exitCode);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find(c.line), std::string::npos) << lines.back();
        EXPECT_EQ(sink.opened != nullptr, c.blockMade) << "the block is made with the first good whole image, and only then";
        if (c.blockMade) {
            EXPECT_EQ(sink.bytes[7], 0x42) << "the block keeps the last good image";
            EXPECT_EQ(sink.bytes[9], c.stopAtImage ? sink.bytes[9] : 0) << "nothing of a bad message was written";
        }
        client.reset();
    }
}

}  // namespace
