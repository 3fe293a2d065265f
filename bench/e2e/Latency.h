#pragma once
// One latency round and the statistics over rounds. A writer thread writes sample k at
// start + k periods whatever the reader does; a poller thread looks at the reader's side, where
// seen() gives the newest sample visible, and times every sample up to it. The calling thread
// only waits: under Wine another process's ReadProcessMemory stops a process's first thread,
// and that must not delay the poller.

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

#include "bench/e2e/BenchCommon.h"
#include "libs/support/win/Pacing.h"

namespace e2e {

constexpr auto kVisibleTimeout = std::chrono::seconds{1};

struct LatencyRound {
    std::vector<double> micros;  // one per sample seen, in order
    std::size_t lost = 0;        // samples never seen within kVisibleTimeout of the last write
    // With a reader that stamps its wait: for the newest sample of each change seen, the time
    // from its write to the reader's wait returning, and from that return to the change seen.
    std::vector<double> wakeMicros, afterWakeMicros;
    std::vector<Clock::time_point> writtenAt;  // when sample k was written, at [k] ([0] unused)
    double base = 0, rateHz = 0;  // sample k's time: base + k / rateHz (set by the session that wrote it)
};

// No stamps: the reader's wait is not timed.
struct NoWaitStamps {
    std::optional<Clock::time_point> operator()() const { return std::nullopt; }
};

// returned(): when the reader's latest wait returned, if it says.
template <class Write, class Seen, class Returned = NoWaitStamps>
LatencyRound measureLatency(double rateHz, int samples, Write&& write, Seen&& seen, Returned&& returned = {}) {
    assert(rateHz > 0 && samples > 0);
    std::vector<Clock::time_point> writtenAt(static_cast<std::size_t>(samples) + 1);
    std::atomic<int> lastWritten{0};
    const auto period = std::chrono::duration_cast<Clock::duration>(Seconds(1.0 / rateHz));
    const auto start = Clock::now() + std::chrono::milliseconds{20};
    LatencyRound round;
    round.micros.reserve(static_cast<std::size_t>(samples));
    std::thread writer([&] {
        for (int k = 1; k <= samples; ++k) {
            pacing::sleepUntil(start + period * k);
            writtenAt[static_cast<std::size_t>(k)] = Clock::now();
            // Release: the poller reads writtenAt[k] only after its acquire load gives k.
            lastWritten.store(k, std::memory_order_release);
            write(k);
        }
    });
    std::thread poller([&] {
        const auto giveUp = start + period * samples + kVisibleTimeout;
        int timed = 0;
        while (timed < samples) {
            // Acquire: pairs with the writer's release store, so writtenAt up to it is written.
            const int visible = std::min(seen(), lastWritten.load(std::memory_order_acquire));
            if (visible > timed) {
                const auto now = Clock::now();
                for (int k = timed + 1; k <= visible; ++k)
                    round.micros.push_back(Micros(now - writtenAt[static_cast<std::size_t>(k)]).count());
                const auto newest = writtenAt[static_cast<std::size_t>(visible)];
                if (const auto woke = returned(); woke && *woke >= newest && *woke <= now) {
                    round.wakeMicros.push_back(Micros(*woke - newest).count());
                    round.afterWakeMicros.push_back(Micros(now - *woke).count());
                }
                timed = visible;
            }
            if (Clock::now() > giveUp) break;
        }
        round.lost = static_cast<std::size_t>(samples - timed);
    });
    writer.join();
    poller.join();
    round.writtenAt = std::move(writtenAt);
    return round;
}

// The value at quantile q of sorted values (0 when there are none).
inline double quantile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return 0;
    const auto at = static_cast<std::size_t>(q * static_cast<double>(sorted.size()));
    return sorted[std::min(sorted.size() - 1, at)];
}

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

inline double roundQuantile(const LatencyRound& round, double q) {
    std::vector<double> sorted = round.micros;
    std::sort(sorted.begin(), sorted.end());
    return quantile(sorted, q);
}
inline double roundP50(const LatencyRound& round) { return roundQuantile(round, 0.50); }

}  // namespace e2e
