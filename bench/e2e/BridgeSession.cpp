#include "bench/e2e/BridgeSession.h"

#include <atomic>
#include <cmath>
#include <optional>
#include <string>

#include "bench/e2e/GamePhases.h"
#include "bridge/core/BridgeBlock.h"
#include "bridge/win/WakeStamps.h"

namespace e2e {
namespace {

constexpr std::size_t kUpdateCountAt = offsetof(bridge::BridgeBlock, updateCount);
constexpr std::size_t kSampleTimeAt = offsetof(bridge::BridgeBlock, kind0Data) + bridge::kind0::kSampleTime;

// Waits without giving up the processor: a sleep would last far longer than the gap.
void spinFor(Clock::duration gap) {
    const auto end = Clock::now() + gap;
    while (Clock::now() < end) {
    }
}

// The game's side of one sample: kinds 0 and 1, then the marker, pulsed as the pattern says.
bool writeSample(gameside::GameEnd& game, int k, double sampleTime, PulsePattern pattern) {
    unsigned char kind0[20]{};
    unsigned char kind1[76]{};
    const std::uint32_t id = 1;
    std::memcpy(kind0 + bridge::kind0::kSampleId, &id, sizeof id);
    std::memcpy(kind0 + bridge::kind0::kSampleTime, &sampleTime, sizeof sampleTime);
    const float velocity[3] = {20.0f + 0.001f * static_cast<float>(k % 1000), 0.0f, 0.0f};
    std::memcpy(kind1 + bridge::kind1::kVelocity, velocity, sizeof velocity);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (game.incomingFree() >= static_cast<std::int32_t>(4 + sizeof kind0 + 4 + sizeof kind1 + 4)) {
            const bool each = pattern != PulsePattern::OnePerSample;
            const bool gaps = pattern == PulsePattern::EveryMessageWithGap;
            if (!game.writeMessage(0, kind0, sizeof kind0, each)) return false;
            if (gaps) spinFor(kGapBetweenMessages);
            if (!game.writeMessage(1, kind1, sizeof kind1, each)) return false;
            if (gaps) spinFor(kGapBetweenMessages);
            return game.writeSampleEnd(true);
        }
        ::Sleep(1);
    }
    return false;
}

// Each round's sample times start above every earlier round's, in this session or one before:
// a block another bridge left behind may still hold an older time.
double nextBase = 0;

// The file name of a path, for finding the process in /proc.
std::string fileName(const std::wstring& path) {
    return tools::win::toUtf8(path.substr(path.find_last_of(L"\\/") + 1));
}

}  // namespace

BridgeSession::BridgeSession(const std::wstring& path, const std::wstring& shmDir) {
    // The child takes this process's environment as it is at the start.
    if (!shmDir.empty()) ::SetEnvironmentVariableW(L"HV_SHM_DIR", shmDir.c_str());
    process_ = testsupport::ChildProcess::start(path);
    if (!shmDir.empty()) ::SetEnvironmentVariableW(L"HV_SHM_DIR", nullptr);
    if (!process_.handle()) fail(tools::Exit::SystemCall, "CreateProcessW " + tools::win::toUtf8(path));
    const std::string program = fileName(path);
    testsupport::eventually([&] { return (linuxPid_ = prefixProcessPid(program)) != 0; }, std::chrono::seconds{5});
}

BridgeSession::~BridgeSession() { process_.kill(); }

bool BridgeSession::readCommands() {
    for (const auto& command : game_.readCommands()) {
        if (command.code == 0) sawCommand0_ = true;
        if (command.code == 2 && sawCommand0_) confirmed_ = true;
    }
    return confirmed_;
}

bool BridgeSession::connect() {
    if (!testsupport::eventually([&] { return game_.attach("Kestro"); }, std::chrono::seconds{20}, std::chrono::milliseconds{5})) {
        print("bench: the bridge's channel did not appear\n");
        return false;
    }
    block_ = win::ReadOnlyBlockView::open(bridge::kBridgeBlockNameWide, bridge::kBridgeBlockSize);
    if (block_.missing()) fail(tools::Exit::NoBlock, "\"Local\\HVKestro\" does not exist");
    if (!block_)
        fail(tools::Exit::BlockMapping,
             "\"Local\\HVKestro\" cannot be mapped at " + std::to_string(bridge::kBridgeBlockSize) + " bytes");
    if (!testsupport::eventually([&] { readCommands(); return game_.haveMask(); }, std::chrono::seconds{10},
                                 std::chrono::milliseconds{5})) {
        print("bench: the bridge did not subscribe\n");
        return false;
    }
    confirmed_ = false;
    game_.setSimActive(true);
    if (!testsupport::eventually([&] { return readCommands(); }, std::chrono::seconds{10}, std::chrono::milliseconds{5})) {
        print("bench: the bridge did not confirm the simulation\n");
        return false;
    }
    ::Sleep(300);  // the session's reset and the sampler's start
    // The bench build with wake-up stamps has made its page by now; other builds have none.
    if (win::UniqueHandle mapping{::OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, bridge::wakestamps::kPageName)}) {
        stamps_.reset(::MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(bridge::wakestamps::StampPage)));
        stampsMapping_ = std::move(mapping);
    }
    return true;
}

LatencyRound BridgeSession::stream(double rateHz, int samples, PulsePattern pattern) {
    const double base = nextBase;
    nextBase += std::ceil((samples + 1) / rateHz) + 1;
    auto write = [&](int k) {
        if (!writeSample(game_, k, base + k / rateHz, pattern)) print("bench: the incoming ring stayed full\n");
    };
    // The count moves first in the bridge's iteration and the payload's time after it.
    const auto* block = block_.bytes();
    const std::uint32_t countAtStart = readShared<std::uint32_t>(block, kUpdateCountAt);
    auto seen = [&] {
        const double time = readShared<double>(block, kSampleTimeAt);
        if (readShared<std::uint32_t>(block, kUpdateCountAt) == countAtStart) return 0;
        return time >= base ? static_cast<int>(std::lround((time - base) * rateHz)) : 0;
    };
    const auto withTimes = [&](LatencyRound round) {
        round.base = base;
        round.rateHz = rateHz;
        return round;
    };
    if (!stamps_) return withTimes(measureLatency(rateHz, samples, write, seen));
    auto* page = static_cast<bridge::wakestamps::StampPage*>(stamps_.get());
    auto returned = [page]() -> std::optional<Clock::time_point> {
        // Acquire: pairs with the bridge's release store of the even count.
        std::atomic_ref<std::uint32_t> sequence(page->sequence);
        const std::uint32_t before = sequence.load(std::memory_order_acquire);
        if (before % 2 != 0) return std::nullopt;
        const auto returnedNs = std::atomic_ref<std::int64_t>(page->returnedNs).load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);  // the stamp's load before the check below
        if (sequence.load(std::memory_order_relaxed) != before) return std::nullopt;
        return Clock::time_point{std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds{returnedNs})};
    };
    return withTimes(measureLatency(rateHz, samples, write, seen, returned));
}

std::string BridgeSession::end() {
    game_.setSimActive(false);
    if (!testsupport::eventually([&] { readCommands(); return game_.clientAttached() == 0; }, std::chrono::seconds{5}))
        print("bench: the bridge kept the channel after the simulation ended\n");
    game_.detach();
    block_ = {};
    stamps_.reset();
    stampsMapping_.reset();
    process_.kill();
    return process_.output();
}

}  // namespace e2e
