// hv_broker_fanout_bench: the receiving end of the broker fan-out figure. Opens --receivers
// connections to the broker, each a receiver of the stream as hvstream receive runs it
// (BrokerReceiver: every record checked, in order), waits until every one follows the stream,
// then creates --start-file (the feed starts its changes then) and times each change from the
// feed's stamp (the monotonic clock in the image's first 8 bytes, written just before the change
// was made) to the moment the receiver has applied it. Ends when every receiver holds the
// --changes-th change or after --timeout seconds, and prints one JSON object: the latencies'
// p50 and p99 over all receivers and the slowest receiver's own p50, the changes lost (never
// applied), and the broker's processor time over the changes (from /proc, --broker-pid).
// With --frames each receiver follows TOPIC/frames: a frame is timed from the stamp of the newest
// change it holds, and "lost" counts the receivers that never reached the last change.
// libmosquitto's loop waits with select(), so one process holds at most about 300 receivers
// (three descriptors each below 1024); stream_bench.sh runs several for more and merges them
// through --samples-out.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <CLI/CLI.hpp>

#include "tools/stream/mqtt/BrokerReceiver.h"
#include "tools/stream/mqtt/MqttClient.h"

namespace {

std::uint64_t monotonicNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// utime + stime of a process, in seconds.
double processorSeconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) utime = std::stoull(field);
        if (index == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Viewer {
    Viewer(const std::string& topic, bool frames) : receiver(topic, nullptr, frames) {}
    stream::mqtt::BrokerReceiver receiver;
    std::unique_ptr<stream::mqtt::MqttClient> client;
    std::atomic<bool> following{false};
    std::atomic<std::uint64_t> applied{0};
    std::atomic<std::uint64_t> held{0};  // the sequence the reader's image holds
    std::vector<double> micros;          // written on the client's thread only, read after stop()
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"The receiving end of the broker fan-out figure", "hv_broker_fanout_bench"};
    std::string brokerText, startFile, samplesOut;
    unsigned receivers = 1;
    std::uint64_t changes = 0;
    double timeout = 60;
    int brokerPid = 0;
    bool frames = false;
    app.add_option("--broker", brokerText, "mqtt://HOST:PORT/TOPIC")->required();
    app.add_option("--receivers", receivers)->check(CLI::Range(1u, 500u));
    app.add_option("--changes", changes, "The feed's number of changes")->required();
    app.add_option("--start-file", startFile, "Created once every receiver follows")->required();
    app.add_option("--samples-out", samplesOut, "Each receiver's latencies in us, one line a receiver, for a merge of several processes");
    app.add_option("--broker-pid", brokerPid)->required();
    app.add_option("--timeout", timeout)->check(CLI::Range(1.0, 600.0));
    app.add_flag("--frames", frames, "Follow TOPIC/frames (a publisher with --rate) instead of TOPIC/changes");
    CLI11_PARSE(app, argc, argv);
    const auto parsed = stream::mqtt::parseBrokerAddress(brokerText);
    if (!parsed.address) {
        std::fprintf(stderr, "hv_broker_fanout_bench: %s\n", parsed.error.c_str());
        return 2;
    }
    const stream::mqtt::BrokerAddress& broker = *parsed.address;
    const stream::mqtt::Topics topics(broker.topic);

    stream::mqtt::MqttLibrary library;
    std::vector<std::unique_ptr<Viewer>> viewers;
    for (unsigned i = 0; i < receivers; ++i) {
        auto viewer = std::make_unique<Viewer>(broker.topic, frames);
        viewer->micros.reserve(changes);
        Viewer* self = viewer.get();
        stream::mqtt::MqttHandlers handlers;
        handlers.connected = [self, &topics] {
            self->client->subscribe({topics.image, self->receiver.changesTopic(), topics.state}, stream::mqtt::MqttClient::Qos::AtLeastOnce);
        };
        handlers.message = [self](std::string_view topic, std::span<const std::uint8_t> payload, bool) {
            using Outcome = stream::mqtt::BrokerReceiver::Outcome;
            const Outcome outcome = self->receiver.take(topic, payload);
            if (outcome != Outcome::Started && outcome != Outcome::Applied) return;
            if (outcome == Outcome::Applied) {
                std::uint64_t stamp = 0;
                std::memcpy(&stamp, self->receiver.reader().image().data(), sizeof stamp);
                self->micros.push_back(static_cast<double>(monotonicNanos() - stamp) / 1000.0);
                // Relaxed: counters the main thread polls; the client's stop() orders micros.
                self->applied.fetch_add(1, std::memory_order_relaxed);
            }
            self->held.store(self->receiver.follower().sequence(), std::memory_order_relaxed);
            self->following.store(true, std::memory_order_relaxed);
        };
        // At most 23 characters: "hvbench-" and up to 7 digits of the pid and 3 of the index.
        const std::string id = "hvbench-" + std::to_string(getpid() % 10'000'000) + "-" + std::to_string(i);
        viewer->client = std::make_unique<stream::mqtt::MqttClient>(id, std::move(handlers));
        if (!viewer->client->start(broker, std::nullopt)) {
            std::fprintf(stderr, "hv_broker_fanout_bench: %s\n", viewer->client->error().c_str());
            return 8;
        }
        viewers.push_back(std::move(viewer));
    }

    auto waitUntil = [&](auto&& done, double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    };
    const bool allFollow = waitUntil(
        [&] {
            return std::all_of(viewers.begin(), viewers.end(),
                               [](const auto& v) { return v->following.load(std::memory_order_relaxed); });
        },
        30);
    if (!allFollow) {
        std::fprintf(stderr, "hv_broker_fanout_bench: not every receiver got the stream's image within 30 s\n");
        return 1;
    }

    const double cpuBefore = processorSeconds(brokerPid);
    const auto wallBefore = std::chrono::steady_clock::now();
    std::ofstream{startFile} << "go\n";
    waitUntil(
        [&] {
            return std::all_of(viewers.begin(), viewers.end(),
                               [&](const auto& v) { return v->held.load(std::memory_order_relaxed) >= changes; });
        },
        timeout);
    const double cpuAfter = processorSeconds(brokerPid);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();

    std::vector<double> all;
    std::uint64_t lost = 0, gaps = 0;
    double worstP50 = 0;  // the slowest viewer's own median
    std::uint64_t fewestApplied = changes;
    std::ofstream samples;
    if (!samplesOut.empty()) samples.open(samplesOut);
    for (auto& viewer : viewers) {
        viewer->client->stop();
        if (samples.is_open()) {
            for (const double micros : viewer->micros) samples << micros << ' ';
            samples << '\n';
        }
        all.insert(all.end(), viewer->micros.begin(), viewer->micros.end());
        if (!viewer->micros.empty()) {
            std::vector<double> own = viewer->micros;
            std::nth_element(own.begin(), own.begin() + static_cast<std::ptrdiff_t>(own.size() / 2), own.end());
            worstP50 = std::max(worstP50, own[own.size() / 2]);
        }
        const std::uint64_t applied = viewer->applied.load(std::memory_order_relaxed);
        fewestApplied = std::min(fewestApplied, applied);
        // A frame holds many changes: what a frame viewer lost shows as a gap, or as an end not reached.
        if (!frames) lost += changes - std::min<std::uint64_t>(changes, applied);
        else if (viewer->held.load(std::memory_order_relaxed) < changes) ++lost;
        gaps += viewer->receiver.gaps();
    }
    std::sort(all.begin(), all.end());
    auto quantile = [&](double q) {
        return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<std::size_t>(q * static_cast<double>(all.size())))];
    };
    std::printf(
        "{\"receivers\": %u, \"changes\": %llu, \"timed\": %zu, \"lost\": %llu, \"gaps\": %llu, \"p50_us\": %.1f, "
        "\"p99_us\": %.1f, \"worst_viewer_p50_us\": %.1f, \"broker_cpu_ms_per_s\": %.2f, \"seconds\": %.2f, \"frames\": %s, "
        "\"fewest_applied\": %llu}\n",
        receivers, static_cast<unsigned long long>(changes), all.size(), static_cast<unsigned long long>(lost),
        static_cast<unsigned long long>(gaps), quantile(0.50), quantile(0.99), worstP50, (cpuAfter - cpuBefore) * 1000.0 / wall, wall, frames ? "true" : "false",
        static_cast<unsigned long long>(fewestApplied));
    return 0;
}
