#pragma once
// The sender on loopback in a thread of its own, for tests whose clients run on their own
// io_context (or block), so that a client that never finishes shows as one.

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/cli/CommandLine.h"
#include "tools/stream/net/StreamClient.h"
#include "tools/stream/net/StreamServer.h"

namespace streamtest {

namespace net = stream::net;
inline const blocks::BlockInfo& kMovenna = blocks::blockInfo(blocks::BlockKind::Movenna);
using namespace std::chrono_literals;

class MemorySink final : public net::BlockSink {
public:
    std::optional<int> open(const blocks::BlockInfo& block) override {
        if (refuse) return tools::code(tools::Exit::BlockMapping);
        opened = &block;
        bytes.assign(block.size, 0xEE);  // what the block held before: the whole image must replace it
        return std::nullopt;
    }
    std::optional<int> write(std::size_t offset, std::span<const std::uint8_t> data) override {
        EXPECT_LE(offset + data.size(), bytes.size());
        std::memcpy(bytes.data() + offset, data.data(), data.size());
        return std::nullopt;
    }
    bool refuse = false;  // as a block another program writes is refused
    const blocks::BlockInfo* opened = nullptr;
    std::vector<std::uint8_t> bytes;
};

// The block and the sender, both touched only on the sender's thread (onServer runs code there).
class ServerRun {
public:
    explicit ServerRun(net::ServerSettings settings) {
        settings.listen = {"127.0.0.1", 0};
        settings.statusSeconds = 0;
        server_.emplace(io_, settings, kMovenna, block_.data(), "<!doctype html><title>page</title>",
                        [this](const std::string& line) {
                            const std::lock_guard lock(mutex_);
                            lines_.push_back(line);
                        },
                        [this] { return stop_.load(std::memory_order_relaxed); });
        std::string error;
        EXPECT_TRUE(server_->start(error)) << error;
        port_ = server_->port();
        thread_ = std::thread([this] { io_.run_for(60s); });
    }
    ~ServerRun() { finish(); }
    ServerRun(const ServerRun&) = delete;
    ServerRun& operator=(const ServerRun&) = delete;

    // Stops the sender and waits for its thread: it ends within its two seconds for closing.
    void finish() {
        if (!thread_.joinable()) return;
        const auto asked = std::chrono::steady_clock::now();
        stop_.store(true, std::memory_order_relaxed);
        thread_.join();
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s) << "the sender took long to stop";
    }

    // Runs work on the sender's thread and waits for it.
    template <class Work>
    auto onServer(Work work) {
        if (!thread_.joinable()) return work();  // the sender has ended: nothing else touches it
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        net::asio::post(io_, [&task] { task(); });
        EXPECT_EQ(result.wait_for(10s), std::future_status::ready);
        return result.get();
    }
    std::vector<std::uint8_t> block() {
        return onServer([this] { return block_; });
    }
    // Keeps the sender's thread waiting until the returned promise is set (or 10 s pass), so that
    // what clients send meanwhile reaches it all at once.
    std::shared_ptr<std::promise<void>> hold() {
        auto release = std::make_shared<std::promise<void>>();
        net::asio::post(io_, [waiting = release->get_future().share()] { (void)waiting.wait_for(10s); });
        return release;
    }

    // Changes the block count times, period apart, on the sender's thread, width bytes each time
    // (spread over the block); what it returns is set after the last.
    std::shared_ptr<std::atomic<bool>> play(int count, std::chrono::milliseconds period, int width = 3) {
        auto played = std::make_shared<std::atomic<bool>>(false);
        onServer([this, count, period, width, done = played] {
            auto timer = std::make_shared<net::asio::steady_timer>(io_);
            auto step = std::make_shared<std::function<void(int)>>();
            *step = [this, timer, period, width, done, weak = std::weak_ptr(step)](int left) {
                if (left == 0) return done->store(true, std::memory_order_release);
                ++changes_;
                block_[0] = static_cast<std::uint8_t>(changes_);
                block_[(changes_ * 7) % block_.size()] ^= 0xA5;
                for (int i = 2; i < width; ++i)  // the block's first half: the second keeps what set() puts there
                    block_[(static_cast<std::size_t>(changes_) * 131 + static_cast<std::size_t>(i) * 13) % (block_.size() / 2)] =
                        static_cast<std::uint8_t>(changes_ + i);
                timer->expires_after(period);
                timer->async_wait([weak, left](const boost::system::error_code& ec) {
                    if (const auto next = weak.lock(); next && !ec) (*next)(left - 1);
                });
            };
            steps_.push_back(step);
            (*step)(count);
        });
        return played;
    }

    // One byte of the block, on the sender's thread.
    void set(std::size_t offset, std::uint8_t value) {
        onServer([this, offset, value] { block_[offset] = value; });
    }
    [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
    [[nodiscard]] std::uint64_t records() {
        return onServer([this] { return server_->records(); });
    }
    [[nodiscard]] bool said(const std::string& text) const {
        const std::lock_guard lock(mutex_);
        for (const std::string& line : lines_)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    [[nodiscard]] int count(const std::string& text) const {
        const std::lock_guard lock(mutex_);
        int found = 0;
        for (const std::string& line : lines_) found += line.find(text) != std::string::npos ? 1 : 0;
        return found;
    }
    // Waits at most limit for a line holding text.
    bool waitFor(const std::string& text, std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!said(text)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    [[nodiscard]] std::string lines() const {
        const std::lock_guard lock(mutex_);
        std::string all;
        for (const std::string& line : lines_) all += line + "\n";
        return all;
    }

    [[nodiscard]] net::ClientSettings client(const std::string& query = "") const {
        net::ClientSettings settings;
        settings.urlText = "ws://127.0.0.1:" + std::to_string(port_) + "/stream" + query;
        settings.url = {"127.0.0.1", port_, "/stream" + query};
        settings.firstPause = 50ms;
        return settings;
    }

private:
    net::asio::io_context io_;
    std::vector<std::uint8_t> block_ = std::vector<std::uint8_t>(kMovenna.size, 0);
    int changes_ = 0;
    std::vector<std::shared_ptr<std::function<void(int)>>> steps_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::optional<net::StreamServer> server_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// A receiver on an io_context of its own, run until until() holds (checked every 5 ms) and then
// stopped: run() says how long it took to end after it was told to, which a user would see.
// Without until, it runs until it ends by itself.
class ClientRun {
public:
    ClientRun(const net::ClientSettings& settings, std::function<bool(ClientRun&)> until)
        : until_(std::move(until)),
          client_(io_, settings, sink, [this](const std::string& line) { lines.push_back(line); }, [this] { return stop_; }) {}

    // false when it did not end within limit.
    bool run(std::chrono::milliseconds limit = 20s) {
        client_.start();
        if (until_) watch();
        io_.run_for(limit);
        ended_ = std::chrono::steady_clock::now();
        return io_.stopped();
    }
    // From the moment until() held to the end of the client's run.
    [[nodiscard]] std::chrono::steady_clock::duration stopTook() const { return ended_ - stopAsked_; }
    [[nodiscard]] bool stopped() const noexcept { return stop_; }
    net::StreamClient& client() { return client_; }

    MemorySink sink;
    std::vector<std::string> lines;

private:
    void watch() {
        timer_.expires_after(5ms);
        timer_.async_wait([this](const boost::system::error_code& ec) {
            if (ec) return;
            if (!stop_ && until_(*this)) {
                stop_ = true;
                stopAsked_ = std::chrono::steady_clock::now();
                return;
            }
            watch();
        });
    }

    std::function<bool(ClientRun&)> until_;
    net::asio::io_context io_;
    net::asio::steady_timer timer_{io_};
    bool stop_ = false;
    std::chrono::steady_clock::time_point stopAsked_{};
    std::chrono::steady_clock::time_point ended_{};
    net::StreamClient client_;
};

}  // namespace streamtest
