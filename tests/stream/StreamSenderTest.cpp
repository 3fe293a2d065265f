// The sender's guards against hostile and careless peers, each tried with a real client over
// loopback: who is answered (Host, Origin, token), what a client may send, how connections still
// in their handshake and clients that stopped reading are bounded, and that a client that fell
// behind starts again from a whole image and ends with the block.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "libs/wire/StreamReader.h"
#include "tests/stream/StreamNetFixture.h"

namespace {

using namespace streamtest;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
namespace websocket = net::websocket;

// A TCP client that sends what a test writes, byte for byte, and waits a bounded time for answers.
class RawClient {
public:
    explicit RawClient(std::uint16_t port, int receiveBuffer = 0) : socket_(io_) {
        socket_.open(net::tcp::v4());
        if (receiveBuffer != 0) socket_.set_option(net::asio::socket_base::receive_buffer_size(receiveBuffer));
        boost::system::error_code ec;
        socket_.connect({net::asio::ip::make_address("127.0.0.1"), port}, ec);
        EXPECT_FALSE(ec) << ec.message();
    }
    void send(std::string_view bytes) {
        boost::system::error_code ec;
        net::asio::write(socket_, net::asio::buffer(bytes.data(), bytes.size()), ec);
    }
    // The status of the HTTP answer; 0 when none came within limit or the connection just closed.
    int status(std::chrono::milliseconds limit = 3s) {
        int code = 0;
        net::asio::async_read_until(socket_, received_, "\r\n\r\n", [&](const boost::system::error_code& ec, std::size_t) {
            if (ec) return;
            const std::string head(static_cast<const char*>(received_.data().data()), received_.size());
            if (head.rfind("HTTP/1.", 0) == 0 && head.size() > 12) code = std::stoi(head.substr(9, 3));
        });
        run(limit);
        return code;
    }
    // Whether the sender closed the connection within limit (reading and dropping what it sends).
    bool closedWithin(std::chrono::milliseconds limit) {
        bool closed = false;
        std::function<void()> next = [&] {
            socket_.async_read_some(net::asio::buffer(scratch_), [&](const boost::system::error_code& ec, std::size_t) {
                if (ec) {
                    closed = ec != net::asio::error::operation_aborted;  // not our own cancel at the time limit
                    return;
                }
                next();
            });
        };
        next();
        run(limit);
        return closed;
    }

private:
    void run(std::chrono::milliseconds limit) {
        io_.restart();
        io_.run_for(limit);
        if (!io_.stopped()) {
            boost::system::error_code ignored;
            socket_.cancel(ignored);
            io_.restart();
            io_.run_for(1s);
        }
    }

    net::asio::io_context io_;
    net::tcp::socket socket_;
    net::asio::streambuf received_;
    char scratch_[4096] = {};
};

std::string upgradeRequest(const std::string& host, const std::string& extra = "", const std::string& target = "/stream",
                           int version = 13) {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: " +
           std::to_string(version) + "\r\n" + extra + "\r\n";
}

// A WebSocket client whose every step is bounded, reading only when the test says so.
class WsClient {
public:
    explicit WsClient(std::uint16_t port, int receiveBuffer = 0) : ws_(io_) {
        auto& socket = ws_.next_layer().socket();
        socket.open(net::tcp::v4());
        if (receiveBuffer != 0) socket.set_option(net::asio::socket_base::receive_buffer_size(receiveBuffer));
        boost::system::error_code ec;
        socket.connect({net::asio::ip::make_address("127.0.0.1"), port}, ec);
        EXPECT_FALSE(ec) << ec.message();
        ws_.binary(true);
        bool done = false;
        ws_.async_handshake("127.0.0.1:" + std::to_string(port), "/stream", [&](const boost::system::error_code& error) {
            done = !error;
        });
        ok_ = run(3s) && done;
    }
    [[nodiscard]] bool ok() const noexcept { return ok_; }
    bool write(const Bytes& message) {
        bool done = false;
        ws_.async_write(net::asio::buffer(message), [&](const boost::system::error_code& ec, std::size_t) { done = !ec; });
        return run(3s) && done;
    }
    // The next message; empty when the sender closed (close() says why) or nothing came in limit.
    std::optional<Bytes> read(std::chrono::milliseconds limit = 3s) {
        if (!ok_) return std::nullopt;
        net::beast::flat_buffer buffer;
        bool done = false;
        ws_.async_read(buffer, [&](const boost::system::error_code& ec, std::size_t) { done = !ec; });
        if (!run(limit) || !done) {
            ok_ = false;  // a read that was cut leaves the stream unusable
            return std::nullopt;
        }
        const auto* data = static_cast<const std::uint8_t*>(buffer.data().data());
        return Bytes(data, data + buffer.size());
    }
    [[nodiscard]] websocket::close_reason closeReason() const { return ws_.reason(); }

private:
    bool run(std::chrono::milliseconds limit) {
        io_.restart();
        io_.run_for(limit);
        if (io_.stopped()) return true;
        boost::system::error_code ignored;
        ws_.next_layer().socket().close(ignored);
        io_.restart();
        io_.run_for(1s);
        return false;
    }

    net::asio::io_context io_;
    websocket::stream<net::beast::tcp_stream> ws_;
    bool ok_ = false;
};

// One change of the block reaches client (a change proves it is still served), once the sender
// has had time to read what the client sent.
bool stillServed(ServerRun& server, WsClient& client) {
    std::this_thread::sleep_for(300ms);
    (void)server.play(1, 1ms);
    return client.read().has_value();
}

TEST(StreamSender, AnswersOnlyItsOwnNamesAndAStreamOnlyToItsOwnPage) {
    net::ServerSettings settings;
    settings.maxClients = 64;
    ServerRun server(settings);
    const std::string port = std::to_string(server.port());
    const std::string ours = "127.0.0.1:" + port;
    const struct {
        const char* name;
        std::string request;
        int status;
        const char* line;  // in the sender's lines, when it says something
    } cases[] = {
        {"the page by its address", "GET / HTTP/1.1\r\nHost: " + ours + "\r\n\r\n", 200, nullptr},
        {"the page as localhost", "GET / HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n", 200, nullptr},
        {"the page for another name", "GET / HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n", 421, "for host \"evil.example:"},
        {"the page with no Host", "GET / HTTP/1.0\r\n\r\n", 421, "for host \"\""},
        {"a client with no Origin", upgradeRequest(ours), 101, nullptr},
        {"the page's own origin", upgradeRequest(ours, "Origin: http://" + ours + "\r\n"), 101, nullptr},
        {"the page as localhost", upgradeRequest("localhost:" + port, "Origin: http://localhost:" + port + "\r\n"), 101, nullptr},
        {"Origin null", upgradeRequest(ours, "Origin: null\r\n"), 403, "a page from \"null\""},
        {"another site", upgradeRequest(ours, "Origin: http://evil.example\r\n"), 403, "a page from \"http://evil.example\""},
        {"another port of this machine", upgradeRequest(ours, "Origin: http://127.0.0.1:1\r\n"), 403, "\"http://127.0.0.1:1\""},
        {"the same address over https", upgradeRequest(ours, "Origin: https://" + ours + "\r\n"), 403, "\"https://127.0.0.1"},
        {"a rebound name, no Origin", upgradeRequest("evil.example:" + port), 421, "for host \"evil.example:"},
        {"a rebound name with its origin", upgradeRequest("evil.example:" + port, "Origin: http://evil.example:" + port + "\r\n"), 421,
         "for host \"evil.example:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(server.port());
        client.send(c.request);
        EXPECT_EQ(client.status(), c.status);
        if (c.line != nullptr) {
            EXPECT_TRUE(server.waitFor(c.line, 2s)) << server.lines();
        }
    }
}

TEST(StreamSender, WithATokenTheOriginRulesHoldAsWell) {
    net::ServerSettings settings;
    settings.token = "a-token-5678";
    ServerRun server(settings);
    const std::string ours = "127.0.0.1:" + std::to_string(server.port());
    const struct {
        const char* name;
        std::string request;
        int status;
    } cases[] = {
        {"its page with the token", upgradeRequest(ours, "Origin: http://" + ours + "\r\n", "/stream?token=a-token-5678"), 101},
        {"its page without", upgradeRequest(ours, "Origin: http://" + ours + "\r\n"), 401},
        {"another site with the token", upgradeRequest(ours, "Origin: http://evil.example\r\n", "/stream?token=a-token-5678"), 403},
        {"another name with the token", upgradeRequest("evil.example", "", "/stream?token=a-token-5678"), 421},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(server.port());
        client.send(c.request);
        EXPECT_EQ(client.status(), c.status);
    }
}

// What a client sends is read and thrown away, one message of at most 4 KB at a time.
TEST(StreamSender, AClientsMessagesAreBoundedOneAtATime) {
    ServerRun server({});
    {
        SCOPED_TRACE("many messages at the bound: each is thrown away before the next");
        WsClient client(server.port());
        ASSERT_TRUE(client.ok());
        ASSERT_TRUE(client.read() && client.read());  // the header and the whole image
        for (int i = 0; i < 8; ++i) ASSERT_TRUE(client.write(Bytes(4096, static_cast<std::uint8_t>(i))));
        EXPECT_TRUE(stillServed(server, client)) << server.lines();
    }
    {
        SCOPED_TRACE("one byte over");
        WsClient client(server.port());
        ASSERT_TRUE(client.ok());
        ASSERT_TRUE(client.read() && client.read());
        ASSERT_TRUE(client.write(Bytes(4097, 1)));
        EXPECT_FALSE(client.read());
        EXPECT_EQ(client.closeReason().code, websocket::close_code::too_big);
        EXPECT_TRUE(server.waitFor("sent a message above 4096 bytes", 2s)) << server.lines();
    }
}

// --max-clients counts the clients in their WebSocket handshake: requests that all arrive at
// once get one place between them.
TEST(StreamSender, ClientsInTheirHandshakeCountAgainstTheMost) {
    net::ServerSettings settings;
    settings.maxClients = 1;
    ServerRun server(settings);
    const std::string ours = "127.0.0.1:" + std::to_string(server.port());
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 6; ++i) clients.push_back(std::make_unique<RawClient>(server.port()));
    std::this_thread::sleep_for(300ms);  // the sender has taken the connections and waits for their requests
    const auto release = server.hold();
    for (auto& client : clients) client->send(upgradeRequest(ours));
    release->set_value();
    int upgraded = 0, refused = 0;
    for (auto& client : clients) {
        const int status = client->status();
        upgraded += status == 101 ? 1 : 0;
        refused += status == 503 ? 1 : 0;
    }
    EXPECT_EQ(upgraded, 1);
    EXPECT_EQ(refused, 5);
}

// A client that goes, or whose handshake fails, gives its place to the next one.
TEST(StreamSender, APlaceIsFreedByAFailedHandshakeAndByAClientThatWent) {
    const struct {
        const char* name;
        bool failedHandshake;  // else a client that connected and went
        const char* line;
    } cases[] = {
        {"a failed handshake", true, "failed its handshake"},
        {"a client that went", false, "dropped: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        net::ServerSettings settings;
        settings.maxClients = 1;
        ServerRun server(settings);
        const std::string ours = "127.0.0.1:" + std::to_string(server.port());
        if (c.failedHandshake) {
            RawClient bad(server.port());
            bad.send(upgradeRequest(ours, "", "/stream", 8));  // a version Beast does not speak
            EXPECT_NE(bad.status(), 101);
        } else {
            ClientRun first(server.client(), [](ClientRun& run) { return run.client().images() != 0; });
            EXPECT_TRUE(first.run(5s));
        }
        ASSERT_TRUE(server.waitFor(c.line, 3s)) << server.lines();
        ClientRun next(server.client(), [](ClientRun& run) { return run.client().images() != 0; });
        EXPECT_TRUE(next.run(3s) && next.stopped()) << "the place was not given back\n" << server.lines();
    }
}

// Connections that never send a request are bounded apart from the clients: however many there
// are, a receiver that sends its request gets in at once.
TEST(StreamSender, IdleConnectionsDoNotLockAClientOut) {
    ServerRun server({});
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 80; ++i) idle.push_back(std::make_unique<RawClient>(server.port()));
    std::this_thread::sleep_for(300ms);
    int cut = 0;
    for (auto& connection : idle) cut += connection->closedWithin(5ms) ? 1 : 0;
    EXPECT_GE(cut, 72) << "more than 8 connections of one peer were left waiting for their request";
    for (int attempt = 0; attempt < 5; ++attempt) {
        SCOPED_TRACE(attempt);
        for (int i = 0; i < 10; ++i) idle.push_back(std::make_unique<RawClient>(server.port()));  // as they are cut, more come
        const auto begun = Clock::now();
        ClientRun client(server.client(), [](ClientRun& run) { return run.client().images() != 0; });
        EXPECT_TRUE(client.run(3s) && client.stopped());
        EXPECT_LT(Clock::now() - begun, 1500ms);
    }
}

// A client that reads nothing is dropped at the idle time, whatever it sends meanwhile, and its
// place is free again.
TEST(StreamSender, AClientThatStopsReadingIsDroppedAtTheIdleTime) {
    net::ServerSettings settings;
    settings.maxClients = 1;
    settings.idleTimeout = 1s;
    ServerRun server(settings);
    RawClient stuck(server.port(), 4096);
    stuck.send(upgradeRequest("127.0.0.1:" + std::to_string(server.port())));
    ASSERT_EQ(stuck.status(), 101);
    (void)server.play(6000, 1ms, 64);
    const auto begun = Clock::now();
    // A masked, empty ping every 50 ms: its socket is busy, it just does not read.
    const char ping[] = {'\x89', '\x80', '\x01', '\x02', '\x03', '\x04'};
    while (!server.said("it read nothing for 1 s") && Clock::now() - begun < 6s) {
        stuck.send(std::string_view(ping, sizeof ping));
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(server.said("client #1 (127.0.0.1")) << server.lines();
    EXPECT_TRUE(server.said("dropped: it read nothing for 1 s")) << server.lines();
    EXPECT_LT(Clock::now() - begun, 4s);
    ClientRun next(server.client(), [](ClientRun& run) { return run.client().images() != 0; });
    EXPECT_TRUE(next.run(3s) && next.stopped()) << "the place was not given back\n" << server.lines();
}

// A client that fell behind by more than its queue starts again from a header and a whole image,
// and its block ends equal to the sender's.
TEST(StreamSender, AClientThatFellBehindEndsWithTheBlock) {
    net::ServerSettings settings;
    settings.queueBytes = 16 * 1024;
    ServerRun server(settings);
    WsClient client(server.port(), 4096);
    ASSERT_TRUE(client.ok());
    stream::StreamReader reader(&kMovenna);
    const auto take = [&](const Bytes& message) { return reader.accept(message) != stream::StreamReader::Step::Fault; };
    for (int i = 0; i < 2; ++i) {
        const auto message = client.read();
        ASSERT_TRUE(message && take(*message));
    }
    const auto played = server.play(2000, 1ms, 64);
    // A byte changed once, while it is behind, and overflowed again afterwards: only a whole
    // image brings it.
    ASSERT_TRUE(server.waitFor("fell behind", 3s)) << "the queue never overflowed\n" << server.lines();
    server.set(kMovenna.size - 1, 0x5A);
    const int before = server.count("fell behind");
    const auto deadline = Clock::now() + 10s;
    while (server.count("fell behind") == before && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_GT(server.count("fell behind"), before) << server.lines();
    // It reads nothing until the game is over.
    while (!played->load(std::memory_order_acquire) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    const Bytes last = server.block();
    bool equal = false;
    while (!equal && Clock::now() < deadline) {
        const auto message = client.read();
        ASSERT_TRUE(message) << "the client's block never became the sender's\n" << server.lines();
        ASSERT_TRUE(take(*message)) << stream::describe(reader.fault());
        const auto image = reader.image();
        equal = Bytes(image.begin(), image.end()) == last;
    }
    EXPECT_TRUE(equal) << "the client's block is not the sender's";
}

}  // namespace
