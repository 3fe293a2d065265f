// Cost of one OnTelemetry body (lock, apply the body records and the common record, publish the
// 1012-byte image into a view-sized buffer, unlock) against the least any publish must do: an
// uncontended lock and unlock around a bare 1012-byte copy. Prints the ratio of the two, and
// fails a run whose loop allocated.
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

// Passes results to the console and keeps each run's time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Iteration) {
                nanoseconds_[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
            } else if (run.aggregate_name == "median") {
                medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double body = median("BM_TelemetryBody");
        const double baseline = median("BM_LockedCopyBaseline");
        if (body > 0 && baseline > 0) {
            std::printf("telemetry body %.1f ns, locked copy baseline %.1f ns, ratio %.2f (target: at most 2)\n",
                        body, baseline, body / baseline);
        }
    }

private:
    // Median over repetitions, so one disturbed repetition does not decide the ratio.
    double median(const std::string& name) {
        if (const auto given = medians_.find(name); given != medians_.end()) return given->second;
        auto found = nanoseconds_.find(name);
        if (found == nanoseconds_.end() || found->second.empty()) return 0;
        std::vector<double>& times = found->second;
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }

    std::map<std::string, std::vector<double>> nanoseconds_;
    std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
