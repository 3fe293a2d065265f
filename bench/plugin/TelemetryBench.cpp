// Cost of one OnTelemetry body (lock, apply the body records and the common record, publish the
// 1012-byte image into a view-sized buffer, unlock) against the least any publish must do: an
// uncontended lock and unlock around a bare 1012-byte copy. Both are warmed the same way and run
// in interleaved repetitions (defaults below, which command-line flags override); the last line
// is the median of the per-repetition ratios. A run whose loop allocated fails.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

#include "plugin/publisher/TelemetryImage.h"

namespace {
// relaxed: a plain event count, read on the same thread after the loop.
std::atomic<std::size_t> allocations{0};
}  // namespace

// Replacing the global pair lets the run count allocations. GCC takes the free() of a replaced
// operator new for a mismatch once both are inlined into static initialisation.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace {

template <class Record>
Record filled(unsigned char seed) {
    Record record;
    for (std::size_t i = 0; i < sizeof record; ++i)
        reinterpret_cast<unsigned char*>(&record)[i] = static_cast<unsigned char>(seed + i);
    return record;
}

struct Inputs {
    movn::TelemetryCommon common = filled<movn::TelemetryCommon>(1);
    movn::BodyValues values = filled<movn::BodyValues>(2);
    movn::BodyState state = filled<movn::BodyState>(3);
    Inputs() {
        // Realistic angles and values rather than arbitrary bit patterns.
        state.angle12.store(0.3f);
        state.angle16.store(-2.9f);
        state.angle20.store(1.7f);
        state.vectorX24.store(12.5f);
        state.vectorY28.store(-0.4f);
        state.vectorZ32.store(3.25f);
        state.value48.store(9.81f);
        state.value60.store(-1.0f);
        state.value64.store(0.02f);
    }
};

void reportAllocations(benchmark::State& state, std::size_t before) {
    const std::size_t during = allocations.load(std::memory_order_relaxed) - before;
    state.counters["allocations"] = static_cast<double>(during);
    if (during != 0) state.SkipWithError("the data path allocated");
}

void BM_TelemetryBody(benchmark::State& state) {
    const Inputs inputs;
    std::mutex mutex;
    plugin::TelemetryBlock image;
    plugin::image::initialise(image, movn::VehicleSetup{});
    alignas(64) static unsigned char view[plugin::kTelemetryBlockSize];
    const std::size_t before = allocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        const std::lock_guard lock(mutex);
        plugin::image::applyTelemetry(image, 0, inputs.common, &inputs.values, &inputs.state, nullptr, nullptr);
        plugin::image::publish(image, view);
        benchmark::DoNotOptimize(view);
        benchmark::ClobberMemory();
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_TelemetryBody);

void BM_LockedCopyBaseline(benchmark::State& state) {
    std::mutex mutex;
    plugin::TelemetryBlock image;
    std::memset(&image, 0x5A, sizeof image);
    alignas(64) static unsigned char view[plugin::kTelemetryBlockSize];
    const std::size_t before = allocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        const std::lock_guard lock(mutex);
        benchmark::DoNotOptimize(image);
        std::memcpy(view, &image, sizeof image);
        benchmark::DoNotOptimize(view);
        benchmark::ClobberMemory();
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_LockedCopyBaseline);

// Passes results to the console and keeps each repetition's time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that saved output stays plain text.
    RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Iteration) nanoseconds_[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto& body = nanoseconds_["BM_TelemetryBody"];
        const auto& baseline = nanoseconds_["BM_LockedCopyBaseline"];
        // Repetitions pair up in the order they ran; interleaved, each pair saw the same load.
        std::vector<double> ratios;
        for (std::size_t i = 0; i < std::min(body.size(), baseline.size()); ++i)
            if (baseline[i] > 0) ratios.push_back(body[i] / baseline[i]);
        if (ratios.empty()) {
            std::printf("ratio: not measured (both BM_TelemetryBody and BM_LockedCopyBaseline must run)\n");
            return;
        }
        std::printf("telemetry body %.1f ns, locked copy baseline %.1f ns (medians of %zu repetitions); "
                    "ratio %.2f (median of the per-repetition ratios, %.2f-%.2f; target: at most 1.5)\n",
                    median(body), median(baseline), ratios.size(), median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    }

private:
    static double median(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const std::size_t middle = values.size() / 2;
        return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    }

    std::map<std::string, std::vector<double>> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
    // Defaults first, so that the same flags given on the command line win.
    std::vector<char*> arguments{argv[0]};
    char repetitions[] = "--benchmark_repetitions=9";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    char warmUp[] = "--benchmark_min_warmup_time=0.2";
    arguments.insert(arguments.end(), {repetitions, interleaving, warmUp});
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
