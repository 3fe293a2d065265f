// The drain of a ring full of realistic telemetry samples, against memcpy of the same bytes,
// and the cost of one whole sample (drain + clearDataSlots). The drain must not allocate.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "gameclient/core/ChannelRing.h"
#include "gameclient/core/ChannelView.h"
#include "gameclient/core/DataSlots.h"
#include "gameclient/core/Messages.h"

namespace {

// Relaxed throughout: set, counted and read on the benchmark's own thread.
std::atomic<bool> countAllocations{false};
std::atomic<long> allocations{0};

}  // namespace

// Replacing the global pair lets the run count allocations; GCC mistakes the free() in the
// replaced delete for a mismatch with new[].
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (countAllocations.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace gameclient;

struct Kind {
    std::uint8_t kind;
    std::uint16_t length;
};
// One sample as the game sends it: the data kinds, 48 cars in kind 65, then the marker.
constexpr Kind kSample[] = {{0, 20}, {1, 76}, {2, 64}, {3, 64}, {4, 12}, {5, 20}, {64, 25}, {65, 2112}};

class FilledRing {
public:
    FilledRing() : view_(new unsigned char[kViewSize]()) {
        initialiseChannelHeader(view_.get());
        attachIncomingRing(ring, view_.get(), nullptr, nullptr, nullptr);
        std::vector<unsigned char> sample;
        for (const Kind& k : kSample) {
            sample.insert(sample.end(), {k.kind, 0, static_cast<unsigned char>(k.length & 0xFF), static_cast<unsigned char>(k.length >> 8)});
            for (std::uint16_t i = 0; i < k.length; ++i) sample.push_back(static_cast<unsigned char>(i * 7 + k.kind));
        }
        sample.insert(sample.end(), {255, 0, 0, 0});
        sampleBytes = static_cast<std::int32_t>(sample.size());
        while (ring.freeSpace() >= sampleBytes) {
            ring.write(sampleBytes, sample.data(), false);
            ++samples;
        }
        bytes = ring.used();
    }

    // Replays the same ring content: only the reader's index moves back.
    void rewind() { std::memcpy(view_.get() + kIncomingBlock + kRingReadIndex, "\0\0\0\0", 4); }
    const unsigned char* storage() const { return view_.get() + kIncomingBlock + kRingStorage; }

    ChannelRing ring;
    std::int32_t sampleBytes = 0;
    std::int32_t bytes = 0;
    int samples = 0;

private:
    std::unique_ptr<unsigned char[]> view_;
};

int drainAll(FilledRing& filled, DataSlotTable& slots) {
    int kind = 0;
    int markers = 0;
    while (drainMessages(filled.ring, slots, kind) == DrainResult::sampleEnd) ++markers;
    return markers;
}

void BM_DrainFullRing(benchmark::State& state) {
    FilledRing filled;
    DataSlotTable slots;
    std::vector<unsigned char> copy(static_cast<std::size_t>(filled.bytes));
    // A second baseline with the drain's footprint: sample-sized copies into one hot buffer.
    std::vector<unsigned char> sampleCopy(static_cast<std::size_t>(filled.sampleBytes));
    double drainNs = 0;
    double memcpyNs = 0;
    double chunkedNs = 0;
    allocations.store(0, std::memory_order_relaxed);
    for (auto _ : state) {
        filled.rewind();
        countAllocations.store(true, std::memory_order_relaxed);
        const auto t0 = std::chrono::steady_clock::now();
        const int markers = drainAll(filled, slots);
        const auto t1 = std::chrono::steady_clock::now();
        countAllocations.store(false, std::memory_order_relaxed);
        std::memcpy(copy.data(), filled.storage(), copy.size());
        benchmark::ClobberMemory();
        const auto t2 = std::chrono::steady_clock::now();
        for (int i = 0; i < filled.samples; ++i) {
            std::memcpy(sampleCopy.data(), filled.storage() + std::size_t(i) * sampleCopy.size(), sampleCopy.size());
            benchmark::ClobberMemory();
        }
        const auto t3 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(sampleCopy.data());
        benchmark::DoNotOptimize(markers);
        benchmark::DoNotOptimize(copy.data());
        if (markers != filled.samples) state.SkipWithError("drain lost a sample");
        drainNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        memcpyNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        chunkedNs += std::chrono::duration<double, std::nano>(t3 - t2).count();
    }
    if (allocations.load(std::memory_order_relaxed) != 0) state.SkipWithError("the drain allocated");
    const double total = static_cast<double>(filled.bytes) * static_cast<double>(state.iterations());
    state.counters["ring_bytes"] = filled.bytes;
    state.counters["drain_GBps"] = total / drainNs;
    state.counters["memcpy_GBps"] = total / memcpyNs;
    state.counters["drain_vs_memcpy"] = drainNs / memcpyNs;
    state.counters["chunked_memcpy_GBps"] = total / chunkedNs;
    state.counters["drain_vs_chunked_memcpy"] = drainNs / chunkedNs;
    state.counters["allocations"] = static_cast<double>(allocations.load(std::memory_order_relaxed));
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}
BENCHMARK(BM_DrainFullRing);

void BM_WholeSample(benchmark::State& state) {
    FilledRing filled;
    DataSlotTable slots;
    int kind = 0;
    allocations.store(0, std::memory_order_relaxed);
    countAllocations.store(true, std::memory_order_relaxed);
    for (auto _ : state) {
        if (drainMessages(filled.ring, slots, kind) != DrainResult::sampleEnd) {
            filled.rewind();
            drainMessages(filled.ring, slots, kind);
        }
        benchmark::DoNotOptimize(slots.dataSlot(65));
        slots.clearDataSlots();
    }
    countAllocations.store(false, std::memory_order_relaxed);
    if (allocations.load(std::memory_order_relaxed) != 0) state.SkipWithError("the drain allocated");
    state.counters["sample_bytes"] = filled.sampleBytes;
    state.SetBytesProcessed(static_cast<std::int64_t>(filled.sampleBytes) * state.iterations());
}
BENCHMARK(BM_WholeSample);

}  // namespace

BENCHMARK_MAIN();
