#pragma once
// What a game session needs from the system, as six small ports: the game's channel, the game's
// memory, the watch on the game's and the dashboard's processes, the sampler thread, the clock
// and the block's mirror. The Windows adapters are in bridge/win/GameSession.h; tests give fakes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "bridge/core/BridgeBlock.h"
#include "gameclient/core/DataSlots.h"

namespace bridge {

// The game's telemetry channel (one client per process).
class ChannelPort {
public:
    // False, holding nothing, when the channel cannot be opened (a game's end of it still exists).
    virtual bool open() = 0;
    virtual void close() = 0;
    [[nodiscard]] virtual bool isSimActive() = 0;
    // True on an end-of-sample marker, false on an event (kind = its kind) or a time-out
    // (kind = gameclient::kNoEvent).
    virtual bool waitForMessage(int& kind, int timeoutMs) = 0;
    // The latest payload of each kind, as the waits above left them.
    [[nodiscard]] virtual const gameclient::DataSlotTable& dataSlots() const = 0;
    // Empties the data kinds 0..126; event slots keep their last payload.
    virtual void clearDataSlots() = 0;
    [[nodiscard]] virtual bool isOverrun() = 0;
    virtual void clearOverrun() = 0;
    // The client's commands; a full outgoing ring means the game is not reading it, and nothing
    // is resent, so they report nothing.
    virtual void subscribe(std::span<const int> kinds) = 0;
    virtual void sendCommand0(std::uint8_t value) = 0;
    virtual void sendCommand2(std::uint8_t value) = 0;

protected:
    ~ChannelPort() = default;
};

// The game's memory, for the session's own reads (the sampler reads through the same opening).
class GameMemoryPort {
public:
    // Opens the game's memory for reading; when that fails every read fails.
    virtual void open(std::uint32_t processId) = 0;
    // Fills `size` bytes from `address`; true only when every byte arrived.
    virtual bool read(std::uintptr_t address, void* bytes, std::size_t size) = 0;
    virtual void close() = 0;

protected:
    ~GameMemoryPort() = default;
};

// The processes the session looks for: the game (found by name, then watched for its end) and
// the dashboard whose run bounds the bridge's.
class GameWatchPort {
public:
    [[nodiscard]] virtual bool dashboardRuns() = 0;
    // The game's process id, 0 when no process has its name.
    [[nodiscard]] virtual std::uint32_t findGame() = 0;
    // The base of the game's module in that process, 0 when it cannot be found.
    [[nodiscard]] virtual std::uintptr_t moduleBase(std::uint32_t processId) = 0;
    // Starts watching the process for its end (a process id 0 is never seen to end).
    virtual void watch(std::uint32_t processId) = 0;
    // True once no process of the game's name is left; never for a game that was not found.
    [[nodiscard]] virtual bool gameEnded() = 0;
    virtual void close() = 0;

protected:
    ~GameWatchPort() = default;
};

// The sampler thread of one session, reading through the game's memory port.
class SamplerPort {
public:
    // Empty on success, otherwise the system's reason the thread could not start.
    [[nodiscard]] virtual std::optional<std::string> start(std::uintptr_t gameModuleBase, BridgeBlock& block) = 0;
    // Stops and joins a running sampler; nothing to do when none runs. Empty on success,
    // otherwise the system's reason the join failed.
    [[nodiscard]] virtual std::optional<std::string> stopAndJoin() = 0;

protected:
    ~SamplerPort() = default;
};

// The steady clock the sampler measures against, and the main thread's pause.
class ClockPort {
public:
    [[nodiscard]] virtual std::int64_t nowNs() = 0;
    virtual void sleepMs(std::uint32_t ms) = 0;

protected:
    ~ClockPort() = default;
};

// Where the block is published besides its name: the HV_SHM_DIR mirror file, when there is one.
// Told after each change is written, each on its own thread: by the loop after the session's
// reset, after a sample's publish (before the player index is read) and after each iteration, by
// the sampler after each pass.
class MirrorPort {
public:
    virtual void published() noexcept = 0;

protected:
    ~MirrorPort() = default;
};

struct SessionPorts {
    ChannelPort& channel;
    GameMemoryPort& memory;
    GameWatchPort& watch;
    SamplerPort& sampler;
    ClockPort& clock;
    MirrorPort& mirror;
};

}  // namespace bridge
