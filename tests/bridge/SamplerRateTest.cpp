// The sampler thread under Wine, reading this process's own memory laid out as the game's: its
// iteration rate, its three group reads landing in the block and each pass told to the mirror, and
// how fast a stop ends it.

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bridge/core/BridgeBlock.h"
#include "bridge/core/SamplerReads.h"
#include "bridge/win/SamplerThread.h"
#include "platform/win/UniqueHandle.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Counts the sampler's word that it wrote the block, from the sampler's thread.
class CountingMirror final : public bridge::MirrorPort {
public:
    void published() noexcept override { publishes.fetch_add(1, std::memory_order_relaxed); }  // relaxed: a count
    std::atomic<std::uint32_t> publishes{0};
};

template <class T>
void put(std::vector<unsigned char>& memory, std::uintptr_t offset, const T& value) {
    std::memcpy(memory.data() + offset, &value, sizeof value);
}

TEST(SamplerThread, RunsTwoHundredTimesASecondIntoTheBlockAndEndsWithinAPeriodOfTheStop) {
    // The module's image as far as the sampler reads it; the base is this buffer.
    std::vector<unsigned char> memory(bridge::kSampledValueOffset + 4);
    put(memory, bridge::kSampledValueOffset, 7.25f);
    put(memory, bridge::kSampledVectorOffset, std::array<float, 3>{1.0f, 2.0f, 2.0f});
    put(memory, bridge::kSampledMatrixOffset, std::array<float, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1});
    const win::UniqueHandle self{::OpenProcess(PROCESS_VM_READ, FALSE, ::GetCurrentProcessId())};
    ASSERT_TRUE(self);
    auto block = std::make_unique<bridge::BridgeBlock>();
    std::memset(block.get(), 0, sizeof *block);
    bridge::SamplerShared shared;
    shared.sampleTimeBase.store(bridge::steadyNowNs());
    CountingMirror mirror;

    std::thread sampler(bridge::runSampler, std::ref(shared),
                        bridge::SamplerTarget{self.get(), reinterpret_cast<std::uintptr_t>(memory.data()), block.get(), &mirror});
    std::this_thread::sleep_for(300ms);  // warm: the thread and its timer are up

    const std::uint32_t first = shared.iterations.load();
    const auto from = Clock::now();
    std::this_thread::sleep_for(3s);
    const std::uint32_t last = shared.iterations.load();
    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    const double rate = (last - first) / seconds;
    std::printf("sampler: %.1f iterations/s over %.2f s\n", rate, seconds);
    RecordProperty("iterations_per_second", std::to_string(rate));

    // The grid gives at most one start more than 200 a second allows in any window: 200.33 over 3 s.
    EXPECT_LE(rate, 200.5);
    // A wake-up more than a period late drops one start; 185 leaves room for that on a loaded
    // machine, where a plain 5 ms pause after each pass gave about 174.
    EXPECT_GE(rate, 185.0);

    EXPECT_EQ(block->sampledValue.load(), 7.25f);
    EXPECT_EQ(block->sampledVector.x(), 1.0f);
    EXPECT_EQ(block->sampledVector.z(), 2.0f);
    EXPECT_EQ(block->sampledVectorLength.load(), 3.0f);
    EXPECT_EQ(block->sampledYaw.load(), 90.0f) << "the identity matrix";

    const auto stopAt = Clock::now();
    shared.samplerStop.store(true, std::memory_order_release);
    sampler.join();
    const auto stopTook = Clock::now() - stopAt;
    // One period plus the thread's scheduling under a loaded machine.
    EXPECT_LT(stopTook, 50ms) << std::chrono::duration<double, std::milli>(stopTook).count() << " ms";
    EXPECT_FALSE(shared.samplerStop.load()) << "cleared for the next session's sampler";
    EXPECT_EQ(mirror.publishes.load(), shared.iterations.load()) << "each pass goes to the mirror";
}

}  // namespace
