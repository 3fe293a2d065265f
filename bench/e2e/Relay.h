#pragma once
// The baselines: a second process of this program (--relay) that does what the bridge does for
// one sample without the ring (wake on a named event, count, copy the value), optionally with
// the bridge's reads of the game's memory: one 1-byte read of the player index per sample,
// before or after the publish, and the sampler's reads every 5 ms on a second thread.

#include <cstdint>
#include <optional>
#include <string>

#include "bench/e2e/Latency.h"
#include "platform/win/UniqueHandle.h"
#include "tests/support/ChildProcess.h"

namespace e2e {

enum class PlayerRead { None, BeforePublish, AfterPublish };
// The bridge's two reads (the float, then the vector and the matrix as one 112-byte span), the
// earlier three group reads (4/12/36 bytes), or 13 x 4 bytes.
enum class SamplerReads { None, Span, Groups, Floats };

struct RelayConfig {
    PlayerRead playerRead = PlayerRead::None;
    SamplerReads samplerReads = SamplerReads::None;
    // Wait on the pulse and a second event that is never set, as the bridge waits on both of
    // the incoming ring's events: the one-object wait against the two-object one.
    bool twoObjectWait = false;
};

std::optional<PlayerRead> parsePlayerRead(const std::string& text);
std::optional<SamplerReads> parseSamplerReads(const std::string& text);
const char* name(PlayerRead read);
const char* name(SamplerReads reads);

// --relay: the relay's own process. gamePid and gameBase say whose memory to read.
int runRelay(const RelayConfig& config, std::uint32_t gamePid, std::uintptr_t gameBase);

// The game's side of the baselines: the pages and the event, created once for the whole run.
class RelayHost {
public:
    RelayHost();
    // Starts a relay with config and waits until it is ready.
    void start(const RelayConfig& config);
    // One round at rateHz through the running relay.
    LatencyRound measure(double rateHz, int samples);
    // Asks the relay to end and waits for it (bounded); its output goes to the log on failure.
    void stop();
    // The running relay's Linux process id; 0 when not found.
    std::uint32_t linuxPid() const { return linuxPid_; }

private:
    struct Page {
        win::UniqueHandle mapping;
        win::UniqueView view;
    };
    Page request_, reply_;
    win::UniqueHandle pulse_;
    testsupport::ChildProcess relay_;
    std::uint32_t linuxPid_ = 0;
    std::uint32_t base_ = 0;  // each round counts from its own base, above every earlier value
};

}  // namespace e2e
