// The live stream's latency, from the game's write to the change visible in the remote block,
// against its parts measured in the same rounds. Runs as the game (staged as "Kestro.exe"): it
// writes the game's end of the channel (bench/e2e's BridgeSession) to a real KestroBridge.exe,
// starts HVStream.exe serve on the bridge's block, and reads the block's copy that a native
// hvstream receive (started by bench/stream/stream_bench.sh) writes in a file of this machine.
//
// Each round, in turn (the order turned every other round):
//   stream  samples at --rate: the bridge's own figure (ring write to the change in
//           "Local\HVKestro", as scripts/bench.sh measures it: the local end-to-end figure), and
//           for the same samples the time until the remote file holds them: the first time this
//           program's pollers see the sample (or a later one) in the block and in the file gives
//           how much later the file has it, added to the sample's local figure;
//   echo    the same number of WebSocket messages of a change record's size (60 bytes), one at
//           each period, sent to a native echo server (hv_stream_echo) and timed until they come
//           back: a bare WebSocket round trip from this prefix to a native process.
// Prints one JSON object with each round's p50 and p99 and the medians over rounds.
//
// Usage: Kestro.exe --bridge PATH --dashboard PATH --hvstream PATH --remote-file PATH --echo-port N
//                   [--rounds N] [--samples N] [--rate HZ] [--port N]

#include "tools/stream/net/Asio.h"  // before <windows.h>: Asio brings winsock2.h first

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "bench/e2e/BenchCommon.h"
#include "bench/e2e/BridgeSession.h"
#include "bench/e2e/Latency.h"
#include "bridge/core/BridgeBlock.h"
#include "tests/support/ChildProcess.h"
#include "libs/support/win/SystemText.h"

// The game's memory that the bridge's sampler reads, as in bench/e2e (part of this image).
unsigned char benchGameMemory[0xB00000];

namespace {

using e2e::Clock;
using e2e::Micros;
namespace net = stream::net;

constexpr std::size_t kSampleTimeAt = offsetof(bridge::BridgeBlock, kind0Data) + bridge::kind0::kSampleTime;

// The first time each sample time appears in a view, polled as fast as it goes.
class FirstSeen {
public:
    FirstSeen(const unsigned char* view, double base, double rateHz) : view_(view), base_(base), rate_(rateHz) {}
    void start() {
        thread_ = std::thread([this] {
            double last = e2e::readShared<double>(view_, kSampleTimeAt);
            // Relaxed: a stop flag; join orders the rest.
            while (!stop_.load(std::memory_order_relaxed)) {
                const double now = e2e::readShared<double>(view_, kSampleTimeAt);
                if (now == last || now < base_) continue;
                last = now;
                const int k = static_cast<int>(std::lround((now - base_) * rate_));
                seen_.emplace(k, Clock::now());
            }
        });
    }
    void stop() {
        stop_.store(true, std::memory_order_relaxed);
        thread_.join();
    }
    [[nodiscard]] const std::map<int, Clock::time_point>& seen() const { return seen_; }

private:
    const unsigned char* view_;
    double base_, rate_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::map<int, Clock::time_point> seen_;
};

struct Quantiles {
    double p50 = 0, p99 = 0;
    std::size_t count = 0;
};
Quantiles quantiles(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {e2e::quantile(values, 0.50), e2e::quantile(values, 0.99), values.size()};
}

// A read-only view of a file of this machine (the native receiver's copy of the block).
const unsigned char* mapFile(const std::wstring& path, std::size_t size) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    LARGE_INTEGER length{};
    if (!::GetFileSizeEx(file, &length) || static_cast<std::size_t>(length.QuadPart) < size) {
        ::CloseHandle(file);
        return nullptr;
    }
    HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ::CloseHandle(file);
    if (mapping == nullptr) return nullptr;
    void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size);
    ::CloseHandle(mapping);  // the view keeps the mapping; it lives as long as the program
    return static_cast<const unsigned char*>(view);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"The live stream's latency under Wine", "StreamLatency"};
    std::string bridgePath, dashboardPath, hvstreamPath, remotePath, writesOut;
    int rounds = 3, samples = 600, port = 0, echoPort = 0;
    double rate = 60;
    app.add_option("--bridge", bridgePath)->required();
    app.add_option("--dashboard", dashboardPath)->required();
    app.add_option("--hvstream", hvstreamPath)->required();
    app.add_option("--remote-file", remotePath)->required();
    app.add_option("--writes-out", writesOut,
                   "Where to write each sample's time and when it was written (steady clock, ns), for a native reader's times");
    app.add_option("--port", port, "HVStream.exe serve's port")->required();
    app.add_option("--echo-port", echoPort)->required();
    app.add_option("--rounds", rounds)->check(CLI::Range(1, 20));
    app.add_option("--samples", samples)->check(CLI::Range(10, 100000));
    app.add_option("--rate", rate)->check(CLI::Range(1.0, 2000.0));
    CLI11_PARSE(app, argc, argv);

    try {
        auto dashboard = testsupport::ChildProcess::start(tools::win::fromUtf8(dashboardPath));
        e2e::BridgeSession session(tools::win::fromUtf8(bridgePath), L"");
        std::FILE* writes = writesOut.empty() ? nullptr : std::fopen(writesOut.c_str(), "w");
        if (!session.connect()) return 1;
        auto sender = testsupport::ChildProcess::start(tools::win::fromUtf8(hvstreamPath),
                                                       L"serve kestro --status 0 --listen 127.0.0.1:" + std::to_wstring(port));
        // The native receiver connects by itself (it retries); its file holds the block once it does.
        const std::wstring remote = tools::win::fromUtf8(remotePath);
        const unsigned char* copy = nullptr;
        if (!testsupport::eventually([&] { return (copy = mapFile(remote, bridge::kBridgeBlockSize)) != nullptr; },
                                     std::chrono::seconds{30}, std::chrono::milliseconds{50})) {
            e2e::print("bench: the remote file %s did not appear within 30 s\n", remotePath.c_str());
            return 1;
        }
        ::Sleep(500);

        net::asio::io_context io;
        net::websocket::stream<net::tcp::socket> echo(io);
        echo.next_layer().connect({net::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(echoPort)});
        echo.next_layer().set_option(net::tcp::no_delay(true));
        echo.handshake("127.0.0.1", "/echo");
        echo.binary(true);

        // The bases BridgeSession gives its rounds, worked out the same way.
        double nextBase = 0;
        nlohmann::json out;
        out["rate_hz"] = rate;
        out["samples"] = samples;
        std::vector<double> localP50, localP99, remoteP50, remoteP99, echoP50, echoP99, sumP50, sumP99, pathP50, pathP99;
        std::size_t lostRemote = 0;
        for (int round = 1; round <= rounds; ++round) {
            auto streamRound = [&] {
                const double base = nextBase;
                nextBase += std::ceil((samples + 1) / rate) + 1;
                FirstSeen inBlock(session.block(), base, rate), inCopy(copy, base, rate);
                inBlock.start();
                inCopy.start();
                const e2e::LatencyRound local = session.stream(rate, samples);
                // The sample's time as the bridge writes it (BridgeSession: base + k / rate), and its write.
                for (int k = 1; writes != nullptr && k <= samples; ++k)
                    std::fprintf(writes, "%d %.17g %lld\n", round, base + k / rate,
                                 static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                            local.writtenAt[static_cast<std::size_t>(k)].time_since_epoch())
                                                            .count()));
                ::Sleep(200);  // the last samples' way to the copy
                inBlock.stop();
                inCopy.stop();
                std::vector<double> remoteMicros, pathMicros;
                for (std::size_t i = 0; i < local.micros.size(); ++i) {
                    const int k = static_cast<int>(i) + 1;
                    // A sample counts as there once it or a later one is: the sender's poll or a
                    // stalled poller here may see only the later one.
                    const auto block = inBlock.seen().lower_bound(k);
                    const auto file = inCopy.seen().lower_bound(k);
                    if (block == inBlock.seen().end()) continue;
                    if (file == inCopy.seen().end()) {
                        ++lostRemote;
                        continue;
                    }
                    remoteMicros.push_back(local.micros[i] + Micros(file->second - block->second).count());
                    pathMicros.push_back(Micros(file->second - block->second).count());
                }
                const Quantiles p = quantiles(pathMicros);
                pathP50.push_back(p.p50);
                pathP99.push_back(p.p99);
                const Quantiles l = quantiles(local.micros), r = quantiles(remoteMicros);
                localP50.push_back(l.p50);
                localP99.push_back(l.p99);
                remoteP50.push_back(r.p50);
                remoteP99.push_back(r.p99);
                e2e::print("round %d: local p50 %.0f p99 %.0f us; remote p50 %.0f p99 %.0f us (%zu of %zu samples timed)\n", round, l.p50,
                           l.p99, r.p50, r.p99, r.count, l.count);
            };
            auto echoRound = [&] {
                std::vector<std::uint8_t> message(60, 0x5A);
                net::beast::flat_buffer buffer;
                std::vector<double> micros;
                const auto period = std::chrono::duration_cast<Clock::duration>(e2e::Seconds(1.0 / rate));
                const auto start = Clock::now();
                for (int k = 1; k <= samples; ++k) {
                    pacing::sleepUntil(start + period * k);
                    const auto sent = Clock::now();
                    message[0] = static_cast<std::uint8_t>(k);
                    echo.write(net::asio::buffer(message));
                    buffer.clear();
                    echo.read(buffer);
                    micros.push_back(Micros(Clock::now() - sent).count());
                }
                const Quantiles e = quantiles(micros);
                echoP50.push_back(e.p50);
                echoP99.push_back(e.p99);
                e2e::print("round %d: WebSocket echo p50 %.0f p99 %.0f us\n", round, e.p50, e.p99);
            };
            if (round % 2 != 0) {
                streamRound();
                echoRound();
            } else {
                echoRound();
                streamRound();
            }
            sumP50.push_back(localP50.back() + echoP50.back());
            sumP99.push_back(localP99.back() + echoP99.back());
        }
        out["local_p50_us"] = e2e::median(localP50);
        out["local_p99_us"] = e2e::median(localP99);
        out["remote_p50_us"] = e2e::median(remoteP50);
        out["remote_p99_us"] = e2e::median(remoteP99);
        out["echo_p50_us"] = e2e::median(echoP50);
        out["echo_p99_us"] = e2e::median(echoP99);
        out["remote_lost"] = lostRemote;
        // Each round's own figures, for the ratios a native reader's times give (stream_bench.sh).
        out["local_p50_rounds"] = localP50;
        out["local_p99_rounds"] = localP99;
        out["echo_p50_rounds"] = echoP50;
        out["echo_p99_rounds"] = echoP99;
        // The block to the copy alone, as this program's pollers under Wine see it.
        out["block_to_copy_p50_us"] = e2e::median(pathP50);
        out["block_to_copy_p99_us"] = e2e::median(pathP99);
        // Each round's remote figure over the sum of the same round's local and echo figures.
        std::vector<double> ratio50, ratio99;
        for (std::size_t i = 0; i < remoteP50.size(); ++i) {
            ratio50.push_back(remoteP50[i] / sumP50[i]);
            ratio99.push_back(remoteP99[i] / sumP99[i]);
        }
        out["remote_over_sum_p50"] = e2e::median(ratio50);
        out["remote_over_sum_p99"] = e2e::median(ratio99);
        out["rounds"] = rounds;
        echo.close(net::websocket::close_code::normal);
        sender.kill();
        dashboard.kill();
        session.end();
        if (writes != nullptr) std::fclose(writes);
        std::printf("--- latency.json ---\n%s\n", out.dump().c_str());
        std::fflush(stdout);
    } catch (const e2e::BenchFailure& failure) {
        e2e::print("bench: %s\n", failure.message.c_str());
        return tools::code(failure.exit);
    } catch (const std::exception& error) {
        e2e::print("bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
