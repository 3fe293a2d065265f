#pragma once
// The session's ports on the real system: the game's channel, its memory through a
// PROCESS_VM_READ handle, the process watch, the sampler thread and the steady clock. The rules
// that use them are in bridge/core/Session.h.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "bridge/core/SamplerShared.h"
#include "bridge/core/SessionPorts.h"
#include "gameclient/win/GameChannel.h"
#include "platform/win/UniqueHandle.h"

namespace bridge {

// The dashboard whose run bounds the bridge's: the dashboard watch and the wait for the simulation
// both end the bridge once it is gone.
inline constexpr wchar_t kDashboardProcess[] = L"HalvaneWPF.exe";

class SystemChannel final : public ChannelPort {
public:
    explicit SystemChannel(gameclient::GameChannel& channel) noexcept : channel_(channel) {}
    bool open() override;
    void close() override { channel_.close(); }
    bool isSimActive() override { return channel_.isSimActive(); }
    bool waitForMessage(int& kind, int timeoutMs) override;
    const gameclient::DataSlotTable& dataSlots() const override { return channel_.dataSlots(); }
    void clearDataSlots() override { channel_.clearDataSlots(); }
    bool isOverrun() override { return channel_.isOverrun() != 0; }
    void clearOverrun() override { channel_.clearOverrun(); }
    void subscribe(std::span<const int> kinds) override;
    void sendCommand0(std::uint8_t value) override { static_cast<void>(channel_.sendCommand0(value)); }
    void sendCommand2(std::uint8_t value) override { static_cast<void>(channel_.sendCommand2(value)); }

private:
    gameclient::GameChannel& channel_;
};

class SystemGameMemory final : public GameMemoryPort {
public:
    void open(std::uint32_t processId) override;
    bool read(std::uintptr_t address, void* bytes, std::size_t size) override;
    void close() override { process_.reset(); }
    // The handle the sampler reads through; null while closed.
    [[nodiscard]] HANDLE handle() const noexcept { return process_.get(); }

private:
    win::UniqueHandle process_;  // PROCESS_VM_READ, for the loop and the sampler
};

// Watches the game's process for its end, which simActive may never show (a crash or a kill).
// Another process of the game's name (a decoy that started first, and so was the one found) may
// end while the game plays on: the session then ends only if no process of that name is left,
// and otherwise the watch moves to the one that is.
class SystemGameWatch final : public GameWatchPort {
public:
    bool dashboardRuns() override;
    std::uint32_t findGame() override;
    std::uintptr_t moduleBase(std::uint32_t processId) override;
    void watch(std::uint32_t processId) override;
    bool gameEnded() override;
    void close() override { process_.reset(); }

private:
    std::uint32_t pid_ = 0;
    win::UniqueHandle process_;  // wait-only; the memory reads have their own handle
};

// The sampler thread of one session. Destroying it stops and joins a sampler still running, so
// its thread object never ends the program.
class SystemSampler final : public SamplerPort {
public:
    SystemSampler(SamplerShared& shared, const SystemGameMemory& memory, MirrorPort& mirror) noexcept
        : shared_(shared), memory_(memory), mirror_(mirror) {}
    SystemSampler(const SystemSampler&) = delete;
    SystemSampler& operator=(const SystemSampler&) = delete;
    ~SystemSampler() { static_cast<void>(stopAndJoin()); }

    std::optional<std::string> start(std::uintptr_t gameModuleBase, BridgeBlock& block) override;
    std::optional<std::string> stopAndJoin() override;

private:
    SamplerShared& shared_;
    const SystemGameMemory& memory_;
    MirrorPort& mirror_;
    std::thread thread_;
};

class SystemClock final : public ClockPort {
public:
    std::int64_t nowNs() override { return steadyNowNs(); }
    void sleepMs(std::uint32_t ms) override { ::Sleep(ms); }
};

// The six ports together; the mirror is the program's (bridge/win/SharedBlock.h). Members are
// destroyed last first: the sampler is stopped and joined before the watch and the memory handle
// it reads through are closed.
struct SystemSession {
    SystemSession(gameclient::GameChannel& channel, SamplerShared& sampler, MirrorPort& mirror) noexcept
        : channelPort(channel), samplerPort(sampler, memory, mirror), mirrorPort(mirror) {}
    SystemSession(const SystemSession&) = delete;
    SystemSession& operator=(const SystemSession&) = delete;

    [[nodiscard]] SessionPorts ports() noexcept { return {channelPort, memory, watch, samplerPort, clock, mirrorPort}; }

    SystemChannel channelPort;
    SystemGameMemory memory;
    SystemGameWatch watch;
    SystemSampler samplerPort;
    SystemClock clock;
    MirrorPort& mirrorPort;
};

}  // namespace bridge
