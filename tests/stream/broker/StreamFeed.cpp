// hv_stream_feed: a native stand-in for HVStream.exe serve, for the broker test and benchmark.
// Listens on 127.0.0.1 (a free port, written to --port-file), and sends each client that opens
// a WebSocket at /stream the live stream of a block: the header, the whole current image, then
// one change record per change. The images come from a recording (--recording FILE, played at
// its own pace or --speed times faster) or are made up (--changes N at --rate HZ). When the
// last image is sent its bytes go to --final FILE; the server then holds its clients open
// until it is ended (SIGTERM).
// --start-file FILE holds the changes back until FILE exists (a benchmark's receivers are ready).
// --stamp writes the monotonic clock in nanoseconds into the image's first 8 bytes just before
// each change is made, so a receiver can tell how long the change took to reach it.

#include <utility>  // before Boost.Asio: Boost 1.74 under C++20 needs std::exchange declared first

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "libs/blocks/Blocks.h"
#include "libs/recording/core/Recording.h"
#include "libs/wire/StreamSource.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;

std::uint64_t monotonicNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// One client's connection; the feed's thread writes, a reader thread notices the close.
struct Client {
    explicit Client(tcp::socket socket) : ws(std::move(socket)) {}
    websocket::stream<tcp::socket> ws;
    bool open = true;
};

class Feed {
public:
    Feed(const blocks::BlockInfo& block) : source_(block.name, static_cast<std::uint32_t>(block.size), nowUnixMicros()) {}

    // A new client gets the header and the current image at once (under the lock, so no change slips between).
    void add(std::shared_ptr<Client> client) {
        const std::lock_guard guard(lock_);
        if (!source_.hasImage()) {
            waiting_.push_back(std::move(client));
            return;
        }
        begin(*client);
        if (client->open) clients_.push_back(std::move(client));
    }

    void update(std::uint64_t micros, std::span<const std::uint8_t> image) {
        const std::lock_guard guard(lock_);
        const stream::Message change = source_.update(micros, image);
        if (!waiting_.empty()) {
            for (auto& client : waiting_) {
                begin(*client);
                if (client->open) clients_.push_back(std::move(client));
            }
            waiting_.clear();
        }
        if (change == nullptr) return;
        for (auto& client : clients_) send(*client, *change);
        std::erase_if(clients_, [](const std::shared_ptr<Client>& client) { return !client->open; });
    }

private:
    static std::int64_t nowUnixMicros() {
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
    void begin(Client& client) {
        send(client, *source_.header());
        send(client, *source_.wholeImage());
    }
    static void send(Client& client, const Bytes& message) {
        if (!client.open) return;
        beast::error_code error;
        client.ws.write(asio::buffer(message), error);
        if (error) client.open = false;
    }

    std::mutex lock_;
    stream::StreamSource source_;
    std::vector<std::shared_ptr<Client>> clients_;
    std::vector<std::shared_ptr<Client>> waiting_;
};

volatile std::sig_atomic_t stopping = 0;

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"A live block stream over WebSocket for the broker tests", "hv_stream_feed"};
    std::string portFile, finalFile, recordingFile, startFile, blockKey = "kestro";
    unsigned changes = 500;
    double rate = 200, speed = 1;
    bool stamp = false;
    unsigned waitClients = 1;
    app.add_option("--port-file", portFile, "Where to write the port it listens on")->required();
    app.add_option("--final", finalFile, "Where to write the last image once it is sent")->required();
    app.add_option("--recording", recordingFile, "Play this recording's images");
    app.add_option("--speed", speed, "With --recording: this many times its own pace")->check(CLI::Range(0.01, 1000.0));
    app.add_option("--block", blockKey, "Without --recording: kestro or movenna")->check(CLI::IsMember({"kestro", "movenna"}));
    app.add_option("--changes", changes, "Without --recording: how many changes")->check(CLI::Range(1u, 10'000'000u));
    app.add_option("--rate", rate, "Without --recording: changes a second")->check(CLI::Range(1.0, 100000.0));
    app.add_option("--clients", waitClients, "Start once this many clients are connected")->check(CLI::Range(1u, 64u));
    app.add_option("--start-file", startFile, "Then also wait until this file exists");
    app.add_flag("--stamp", stamp, "The monotonic clock in the image's first 8 bytes");
    CLI11_PARSE(app, argc, argv);

    // The images to play, with their times in microseconds since the start.
    std::vector<std::pair<std::uint64_t, Bytes>> images;
    const blocks::BlockInfo* block = &blocks::blockInfo(blockKey == "kestro" ? blocks::BlockKind::Kestro
                                                                                    : blocks::BlockKind::Movenna);
    if (!recordingFile.empty()) {
        std::ifstream in(recordingFile, std::ios::binary);
        const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const recording::Validation checked = recording::validate(file);
        if (!checked.ok) {
            std::fprintf(stderr, "hv_stream_feed: %s: %s\n", recordingFile.c_str(), checked.error.message.c_str());
            return 7;
        }
        block = nullptr;
        for (auto kind : {blocks::BlockKind::Kestro, blocks::BlockKind::Movenna})
            if (blocks::blockInfo(kind).name == checked.summary.header.blockName) block = &blocks::blockInfo(kind);
        if (block == nullptr || block->size != checked.summary.header.blockSize) {
            std::fprintf(stderr, "hv_stream_feed: %s holds no known block\n", recordingFile.c_str());
            return 7;
        }
        recording::Playback playback(file, checked.summary);
        Bytes image(block->size, 0);
        while (!playback.done()) {
            const std::uint64_t at = playback.nextMicros();
            playback.applyNext(image);
            images.emplace_back(static_cast<std::uint64_t>(static_cast<double>(at) / speed), image);
        }
    } else {
        Bytes image(block->size, 0);
        for (std::size_t i = 0; i < image.size(); i += 3) image[i] = static_cast<std::uint8_t>(i * 7 + 1);
        images.emplace_back(0, image);
        std::uint32_t state = 12345;
        for (unsigned i = 1; i <= changes; ++i) {
            // A few bytes a change, as a telemetry sample changes a handful of fields.
            for (int k = 0; k < 6; ++k) {
                state = state * 1664525u + 1013904223u;
                image[(state >> 8) % (image.size() - 8) + 8] = static_cast<std::uint8_t>(state >> 24);
            }
            images.emplace_back(static_cast<std::uint64_t>(i * 1e6 / rate), image);
        }
    }

    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    {
        std::ofstream(portFile + ".part") << acceptor.local_endpoint().port() << "\n";
        std::rename((portFile + ".part").c_str(), portFile.c_str());
    }
    std::signal(SIGTERM, [](int) { stopping = 1; });
    std::signal(SIGINT, [](int) { stopping = 1; });

    Feed feed(*block);
    std::atomic<unsigned> connected{0};
    std::thread acceptor_thread([&] {
        for (;;) {
            beast::error_code error;
            tcp::socket socket(io);
            acceptor.accept(socket, error);
            if (error) return;
            socket.set_option(tcp::no_delay(true), error);  // each change as it comes, as the sender sends it
            auto client = std::make_shared<Client>(std::move(socket));
            client->ws.accept(error);  // any path, any token: a stand-in
            if (error) continue;
            client->ws.binary(true);
            feed.add(client);
            connected.fetch_add(1, std::memory_order_relaxed);  // a count only; the feed's lock orders the rest
            // Reads until the client closes; what it sends is dropped.
            std::thread([client] {
                beast::flat_buffer buffer;
                beast::error_code readError;
                while (!readError) {
                    buffer.clear();
                    client->ws.read(buffer, readError);
                }
            }).detach();
        }
    });

    // Waits (bounded: a minute) for the clients, then plays the images on time.
    for (int i = 0; i < 6000 && connected.load(std::memory_order_relaxed) < waitClients && !stopping; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The first image at once, so the clients hold the stream before its changes begin.
    feed.update(images.front().first, images.front().second);
    for (int i = 0; i < 6000 && !startFile.empty() && !std::ifstream(startFile) && !stopping; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 1; i < images.size() && !stopping; ++i) {
        auto& [micros, image] = images[i];
        std::this_thread::sleep_until(start + std::chrono::microseconds(micros - images.front().first));
        if (stamp) {
            const std::uint64_t now = monotonicNanos();
            std::memcpy(image.data(), &now, sizeof now);
        }
        feed.update(micros, image);
    }
    if (!stopping) {
        std::ofstream out(finalFile + ".part", std::ios::binary);
        out.write(reinterpret_cast<const char*>(images.back().second.data()), static_cast<std::streamsize>(images.back().second.size()));
        out.close();
        std::rename((finalFile + ".part").c_str(), finalFile.c_str());
    }
    while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::_Exit(0);  // the acceptor's and clients' threads block in their calls; nothing left to tidy
}
