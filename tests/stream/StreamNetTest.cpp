// The sender and the receiver over loopback in one process, natively under the sanitizers: a
// block that changes arrives whole and in order, a wrong token is refused, and a stream client
// beyond --max-clients is turned away while the others keep receiving.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "libs/cli/CommandLine.h"
#include "tools/stream/net/StreamClient.h"
#include "tools/stream/net/StreamServer.h"

namespace {

namespace net = stream::net;
const blocks::BlockInfo& kMovenna = blocks::blockInfo(blocks::BlockKind::Movenna);

class MemorySink final : public net::BlockSink {
public:
    std::optional<int> open(const blocks::BlockInfo& block) override {
        opened = &block;
        bytes.assign(block.size, 0xEE);  // what the block held before: the whole image must replace it
        return std::nullopt;
    }
    std::optional<int> write(std::size_t offset, std::span<const std::uint8_t> data) override {
        EXPECT_LE(offset + data.size(), bytes.size());
        std::memcpy(bytes.data() + offset, data.data(), data.size());
        return std::nullopt;
    }
    const blocks::BlockInfo* opened = nullptr;
    std::vector<std::uint8_t> bytes;
};

struct Session {
    net::asio::io_context io;
    std::vector<std::uint8_t> block = std::vector<std::uint8_t>(kMovenna.size, 0);
    bool stop = false;
    std::vector<std::string> lines;
    std::optional<net::StreamServer> server;

    explicit Session(net::ServerSettings settings) {
        settings.listen = {"127.0.0.1", 0};
        settings.statusSeconds = 0;
        server.emplace(io, settings, kMovenna, block.data(), "<!doctype html><title>page</title>",
                       [this](const std::string& line) { lines.push_back(line); }, [this] { return stop; });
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

TEST(StreamNet, EveryChangeArrivesAndTheBlockEndsEqual) {
    Session session({});
    MemorySink sink;
    std::vector<std::string> clientLines;
    net::StreamClient client(session.io, session.client(), sink, [&](const std::string& line) { clientLines.push_back(line); },
                             [&] { return session.stop; });
    client.start();

    // The game: a change every 3 ms once the client holds its first image, 300 of them.
    net::asio::steady_timer game(session.io);
    int changes = 0;
    std::function<void()> change = [&] {
        game.expires_after(std::chrono::milliseconds(3));
        game.async_wait([&](const boost::system::error_code& ec) {
            if (ec) return;
            if (client.images() == 0) return change();
            if (changes == 300) {
                if (sink.bytes == session.block) session.stop = true;
                return change();
            }
            ++changes;
            session.block[0] = static_cast<std::uint8_t>(changes);
            session.block[(changes * 7) % session.block.size()] ^= 0xA5;
            change();
        });
    };
    change();
    session.io.run_for(std::chrono::seconds(20));

    ASSERT_EQ(sink.opened, &kMovenna);
    EXPECT_EQ(sink.bytes, session.block);
    EXPECT_TRUE(session.stop) << "the receiver never caught up";
    // Each change was seen by the sender's poll (one every 3 ms, polled every 1 ms) and received.
    EXPECT_EQ(session.server->records(), 300u);
    EXPECT_EQ(client.images(), 301u);
    EXPECT_EQ(client.exitCode(), 0);
    EXPECT_TRUE(session.said("client #1 connected"));
}

TEST(StreamNet, AWrongTokenIsRefusedAndTheRightOneServed) {
    net::ServerSettings settings;
    settings.token = "right-token-1234";
    Session session(settings);
    MemorySink wrongSink, rightSink;
    std::vector<std::string> wrongLines;
    net::StreamClient wrong(session.io, session.client("?token=wrong-token-1234"), wrongSink,
                            [&](const std::string& line) { wrongLines.push_back(line); }, [] { return false; });
    net::StreamClient right(session.io, session.client("?token=right-token-1234"), rightSink, [](const std::string&) {},
                            [&] { return session.stop; });
    wrong.start();
    right.start();
    net::asio::steady_timer check(session.io);
    std::function<void()> look = [&] {
        check.expires_after(std::chrono::milliseconds(10));
        check.async_wait([&](const boost::system::error_code& ec) {
            if (ec) return;
            if (right.images() != 0 && !wrongLines.empty()) session.stop = true;
            look();
        });
    };
    look();
    session.io.run_for(std::chrono::seconds(20));
    EXPECT_EQ(wrong.exitCode(), tools::code(tools::Exit::Usage));
    ASSERT_FALSE(wrongLines.empty());
    EXPECT_NE(wrongLines.back().find("refused the token (HTTP 401)"), std::string::npos) << wrongLines.back();
    EXPECT_EQ(wrongSink.opened, nullptr) << "a refused receiver creates no block";
    EXPECT_EQ(rightSink.bytes, session.block);
    EXPECT_TRUE(session.said("refused a client from 127.0.0.1"));
    EXPECT_TRUE(session.said("wrong token"));
}

TEST(StreamNet, AClientBeyondTheMostIsTurnedAway) {
    net::ServerSettings settings;
    settings.maxClients = 1;
    Session session(settings);
    MemorySink firstSink, secondSink;
    std::vector<std::string> secondLines;
    net::StreamClient first(session.io, session.client(), firstSink, [](const std::string&) {}, [&] { return session.stop; });
    first.start();
    std::optional<net::StreamClient> second;
    net::asio::steady_timer check(session.io);
    std::function<void()> look = [&] {
        check.expires_after(std::chrono::milliseconds(10));
        check.async_wait([&](const boost::system::error_code& ec) {
            if (ec) return;
            if (first.images() != 0 && !second) {
                second.emplace(session.io, session.client(), secondSink, [&](const std::string& line) { secondLines.push_back(line); },
                               [&] { return session.stop; });
                second->start();
            }
            if (!secondLines.empty()) session.stop = true;
            look();
        });
    };
    look();
    session.io.run_for(std::chrono::seconds(20));
    ASSERT_FALSE(secondLines.empty());
    EXPECT_NE(secondLines.front().find("has all the clients it takes"), std::string::npos) << secondLines.front();
    EXPECT_EQ(secondSink.opened, nullptr);
    EXPECT_TRUE(session.said("1 clients already (--max-clients)"));
    EXPECT_EQ(firstSink.bytes, session.block);
}

}  // namespace
