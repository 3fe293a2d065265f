// The drain of a ring full of realistic telemetry samples, against memcpy of the same payloads
// into the same slots and of the whole ring, and the cost of one whole sample (drain +
// clearDataSlots). The drain must not allocate.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <utility>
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
constexpr int kMessagesPerSample = static_cast<int>(std::size(kSample)) + 1;

// One payload of the ring and the slot buffer the drain copies it into.
struct Piece {
    const unsigned char* source;
    unsigned char* slot;
    std::size_t length;
};

class FilledRing {
public:
    explicit FilledRing(DataSlotTable& slots) : view_(new unsigned char[kViewSize]()) {
        initialiseChannelHeader(view_.get());
        attachIncomingRing(ring_, view_.get(), nullptr, nullptr, nullptr);
        std::vector<unsigned char> sample;
        std::vector<std::pair<std::size_t, Kind>> payloads;  // offset in the sample, message
        for (const Kind& k : kSample) {
            sample.insert(sample.end(), {k.kind, 0, static_cast<unsigned char>(k.length & 0xFF), static_cast<unsigned char>(k.length >> 8)});
            payloads.emplace_back(sample.size(), k);
            for (std::uint16_t i = 0; i < k.length; ++i) sample.push_back(static_cast<unsigned char>(i * 7 + k.kind));
        }
        sample.insert(sample.end(), {255, 0, 0, 0});
        sampleBytes = static_cast<std::int32_t>(sample.size());
        RingWriter game = ring_.writer();
        // From place 0 on, without wrapping: sample i starts at i * sampleBytes.
        while (game.freeSpace() >= sampleBytes) {
            for (const auto& [offset, k] : payloads)
                pieces.push_back({storage() + std::size_t(samples) * sample.size() + offset, slots.slot(k.kind).buffer, k.length});
            game.write(sampleBytes, sample.data(), false);
            ++samples;
        }
        bytes = ring_.reader().used();
    }

    RingReader reader() { return ring_.reader(); }
    // Replays the same ring content: only the reader's index moves back.
    void rewind() { std::memcpy(view_.get() + kIncomingBlock + kRingReadIndex, "\0\0\0\0", 4); }
    const unsigned char* storage() const { return view_.get() + kIncomingBlock + kRingStorage; }

    std::int32_t sampleBytes = 0;
    std::int32_t bytes = 0;
    int samples = 0;
    std::vector<Piece> pieces;  // every payload in ring order

private:
    std::unique_ptr<unsigned char[]> view_;
    ChannelRing ring_;
};

int drainAll(FilledRing& filled, DataSlotTable& slots) {
    int kind = 0;
    int markers = 0;
    while (drainMessages(filled.reader(), slots, kind) == DrainResult::sampleEnd) ++markers;
    return markers;
}

void copyPieces(const std::vector<Piece>& pieces) {
    for (const Piece& piece : pieces) std::memcpy(piece.slot, piece.source, piece.length);
    benchmark::ClobberMemory();
}

// glibc's copy on some processors runs an order of magnitude slower when the destination lies a
// few bytes past the source modulo 4 KiB; the whole-ring copy's destination therefore sits at the
// source's own offset within a page, so that the baseline measures the copy and not that case.
class PageMatchedBuffer {
public:
    PageMatchedBuffer(const unsigned char* like, std::size_t size) : bytes_(size + 8192) {
        const auto base = reinterpret_cast<std::uintptr_t>(bytes_.data());
        const auto want = reinterpret_cast<std::uintptr_t>(like) & 4095u;
        data_ = bytes_.data() + ((want - base) & 4095u);
    }
    unsigned char* data() { return data_; }

private:
    std::vector<unsigned char> bytes_;
    unsigned char* data_ = nullptr;
};

double nsBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::nano>(b - a).count();
}

// Three kinds of pass over the same full ring: the drain into the slots; memcpy of each message's
// payload into its slot over the same message list (the drain's floor: its copies without the
// framing); memcpy of the whole ring's bytes into one buffer. Each timed pass follows an untimed
// pass of its own kind, so that each finds the caches as it left them. Ratios are drain time
// over baseline time.
void BM_DrainFullRing(benchmark::State& state) {
    DataSlotTable slots;
    FilledRing filled(slots);
    PageMatchedBuffer ringCopy(filled.storage(), static_cast<std::size_t>(filled.bytes));
    const auto copyRing = [&] {
        std::memcpy(ringCopy.data(), filled.storage(), static_cast<std::size_t>(filled.bytes));
        benchmark::ClobberMemory();
    };
    using Clock = std::chrono::steady_clock;

    double drainNs = 0;
    double piecesNs = 0;
    double ringNs = 0;
    allocations.store(0, std::memory_order_relaxed);
    for (auto _ : state) {
        countAllocations.store(true, std::memory_order_relaxed);
        filled.rewind();
        const int warmMarkers = drainAll(filled, slots);
        filled.rewind();
        const auto t0 = Clock::now();
        const int markers = drainAll(filled, slots);
        const auto t1 = Clock::now();
        countAllocations.store(false, std::memory_order_relaxed);
        if (markers != filled.samples || warmMarkers != filled.samples) state.SkipWithError("drain lost a sample");

        copyPieces(filled.pieces);
        const auto t2 = Clock::now();
        copyPieces(filled.pieces);
        const auto t3 = Clock::now();

        copyRing();
        const auto t4 = Clock::now();
        copyRing();
        const auto t5 = Clock::now();

        drainNs += nsBetween(t0, t1);
        piecesNs += nsBetween(t2, t3);
        ringNs += nsBetween(t4, t5);
    }
    if (allocations.load(std::memory_order_relaxed) != 0) state.SkipWithError("the drain allocated");
    const double iterations = static_cast<double>(state.iterations());
    const double messages = static_cast<double>(filled.samples) * kMessagesPerSample * iterations;
    const double total = static_cast<double>(filled.bytes) * iterations;
    state.counters["ring_bytes"] = filled.bytes;
    state.counters["messages"] = static_cast<double>(filled.samples) * kMessagesPerSample;
    state.counters["drain_GBps"] = total / drainNs;
    state.counters["drain_ns_per_msg"] = drainNs / messages;
    state.counters["slot_memcpy_ns_per_msg"] = piecesNs / messages;
    state.counters["drain_vs_slot_memcpy"] = drainNs / piecesNs;
    state.counters["ring_memcpy_GBps"] = total / ringNs;
    state.counters["drain_vs_ring_memcpy"] = drainNs / ringNs;
    state.counters["allocations"] = static_cast<double>(allocations.load(std::memory_order_relaxed));
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}
BENCHMARK(BM_DrainFullRing);

void BM_WholeSample(benchmark::State& state) {
    DataSlotTable slots;
    FilledRing filled(slots);
    int kind = 0;
    allocations.store(0, std::memory_order_relaxed);
    countAllocations.store(true, std::memory_order_relaxed);
    for (auto _ : state) {
        if (drainMessages(filled.reader(), slots, kind) != DrainResult::sampleEnd) {
            filled.rewind();
            drainMessages(filled.reader(), slots, kind);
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
