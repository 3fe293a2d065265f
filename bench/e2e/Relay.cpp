#include "bench/e2e/Relay.h"

#include <windows.h>

#include <atomic>
#include <thread>

#include "bridge/core/SamplerPacing.h"
#include "bench/e2e/GamePhases.h"
#include "platform/win/ProcessMemory.h"

namespace e2e {
namespace {

constexpr DWORD kPageSize = 4096;
constexpr wchar_t kRequestName[] = L"Local\\HVBenchRequest";
constexpr wchar_t kReplyName[] = L"Local\\HVBenchReply";
constexpr wchar_t kPulseName[] = L"Local\\HVBenchPulse";
constexpr DWORD kWaitMs = 100;  // the bridge's own message wait
constexpr auto kReadyTimeout = std::chrono::seconds{10};
constexpr DWORD kHighResolutionTimer = 0x00000002;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION

struct RequestPage {
    std::uint32_t sequence;  // release-stored after value, so the relay sees the value it announces
    std::uint32_t stop;
    double value;
};
struct ReplyPage {
    std::uint32_t updateCount;
    std::uint32_t ready;        // set once the relay's handles and its sampler thread are up
    double value;
    std::uint32_t playerIndex;  // the byte read last, kept like the bridge keeps it
};
static_assert(sizeof(RequestPage) == 16 && offsetof(RequestPage, value) == 8);
static_assert(sizeof(ReplyPage) == 24 && offsetof(ReplyPage, value) == 8 && offsetof(ReplyPage, playerIndex) == 16);

// Opens or creates one page; create only on the game's side.
template <class PageT>
PageT openPage(const wchar_t* name, bool create) {
    PageT page;
    page.mapping.reset(create ? ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kPageSize, name)
                              : ::OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name));
    const std::string quoted = "\"" + tools::win::toUtf8(name) + "\"";
    if (!page.mapping) {
        if (create) fail(tools::Exit::BlockMapping, quoted + " cannot be created");
        fail(tools::Exit::NoBlock, quoted + " does not exist");
    }
    page.view.reset(::MapViewOfFile(page.mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kPageSize));
    if (!page.view) fail(tools::Exit::BlockMapping, quoted + " cannot be mapped at " + std::to_string(kPageSize) + " bytes");
    return page;
}

struct RelayPage {
    win::UniqueHandle mapping;
    win::UniqueView view;
};

// One read of the game's memory, as the bridge makes it; true when every byte arrived.
template <std::size_t N>
bool readGame(HANDLE game, std::uintptr_t address, unsigned char (&bytes)[N]) {
    return win::readProcessMemoryExactly(game, address, bytes, N);
}

// One pass of the sampler's reads; true when all of them arrived.
bool samplerReads(HANDLE game, std::uintptr_t base, SamplerReads reads) {
    if (reads == SamplerReads::Span) {
        unsigned char value[bridge::kSampledValueSize], span[bridge::kSampledSpanSize];
        const bool gotValue = readGame(game, base + kValueOffset, value);
        return readGame(game, base + bridge::kSampledSpanOffset, span) && gotValue;
    }
    if (reads == SamplerReads::Groups) {
        unsigned char value[4], vector[12], matrix[36];
        const bool gotValue = readGame(game, base + kValueOffset, value);
        const bool gotVector = readGame(game, base + kVectorOffset, vector);
        return readGame(game, base + kMatrixOffset, matrix) && gotValue && gotVector;
    }
    unsigned char one[4];
    bool all = readGame(game, base + kValueOffset, one);
    for (std::uintptr_t i = 0; i < 3; ++i) all = readGame(game, base + kVectorOffset + 4 * i, one) && all;
    for (std::uintptr_t i = 0; i < 9; ++i) all = readGame(game, base + kMatrixOffset + 4 * i, one) && all;
    return all;
}

}  // namespace

std::optional<PlayerRead> parsePlayerRead(const std::string& text) {
    if (text == "none") return PlayerRead::None;
    if (text == "before") return PlayerRead::BeforePublish;
    if (text == "after") return PlayerRead::AfterPublish;
    return std::nullopt;
}

std::optional<SamplerReads> parseSamplerReads(const std::string& text) {
    if (text == "none") return SamplerReads::None;
    if (text == "span") return SamplerReads::Span;
    if (text == "groups") return SamplerReads::Groups;
    if (text == "floats") return SamplerReads::Floats;
    return std::nullopt;
}

const char* name(PlayerRead read) {
    switch (read) {
        case PlayerRead::None: return "none";
        case PlayerRead::BeforePublish: return "before";
        case PlayerRead::AfterPublish: return "after";
    }
    return "?";
}

const char* name(SamplerReads reads) {
    switch (reads) {
        case SamplerReads::None: return "none";
        case SamplerReads::Span: return "span";
        case SamplerReads::Groups: return "groups";
        case SamplerReads::Floats: return "floats";
    }
    return "?";
}

int runRelay(const RelayConfig& config, std::uint32_t gamePid, std::uintptr_t gameBase) {
    // The bridge's own priority class, so the relay competes for the processor as it does.
    ::SetPriorityClass(::GetCurrentProcess(), HIGH_PRIORITY_CLASS);
    auto request = openPage<RelayPage>(kRequestName, false);
    auto reply = openPage<RelayPage>(kReplyName, false);
    win::UniqueHandle pulse{::OpenEventW(SYNCHRONIZE, FALSE, kPulseName)};
    if (!pulse) fail(tools::Exit::SystemCall, "OpenEventW");
    // The game's end: the relay ends with it, should it end without asking.
    win::UniqueHandle gameExit{::OpenProcess(SYNCHRONIZE, FALSE, gamePid)};
    if (!gameExit) fail(tools::Exit::SystemCall, "OpenProcess " + std::to_string(gamePid));
    win::UniqueHandle game;
    if (config.playerRead != PlayerRead::None || config.samplerReads != SamplerReads::None) {
        game.reset(::OpenProcess(PROCESS_VM_READ, FALSE, gamePid));
        if (!game) fail(tools::Exit::SystemCall, "OpenProcess " + std::to_string(gamePid));
        // Failed reads cost less than real ones: a baseline whose reads fail would flatter the bridge.
        unsigned char player[1];
        if (!readGame(game.get(), gameBase + kPlayerIndexOffset, player) ||
            !samplerReads(game.get(), gameBase, SamplerReads::Groups))
            fail(tools::Exit::SystemCall, "ReadProcessMemory of the game's memory");
    }
    auto* in = static_cast<RequestPage*>(request.view.get());
    auto* out = static_cast<ReplyPage*>(reply.view.get());
    // The second object of the two-object wait, never set, like the ring's overrun event.
    win::UniqueHandle neverSet{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    if (!neverSet) fail(tools::Exit::SystemCall, "CreateEventW");
    const HANDLE waitPair[2] = {pulse.get(), neverSet.get()};

    std::atomic<bool> stopSampler{false};
    std::thread sampler;
    if (config.samplerReads != SamplerReads::None) {
        sampler = std::thread([&] {
            // The bridge's schedule and wait: the 5 ms grid of bridge::nextSamplerStart, each
            // pass waited for on a high-resolution waitable timer (Sleep where there is none).
            win::UniqueHandle timer{::CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS)};
            const auto nowNs = [] { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); };
            std::int64_t dueNs = nowNs();
            // Relaxed: a plain stop request; the join orders everything after it.
            while (!stopSampler.load(std::memory_order_relaxed)) {
                static_cast<void>(samplerReads(game.get(), gameBase, config.samplerReads));
                dueNs = bridge::nextSamplerStart(dueNs, nowNs());
                for (int pass = 0; pass < 8; ++pass) {
                    const std::int64_t remainingNs = dueNs - nowNs();
                    if (remainingNs <= 0) break;
                    LARGE_INTEGER due;
                    due.QuadPart = -((remainingNs + 99) / 100);  // relative, 100 ns units
                    if (timer && ::SetWaitableTimer(timer.get(), &due, 0, nullptr, nullptr, FALSE)) {
                        static_cast<void>(::WaitForSingleObject(timer.get(), static_cast<DWORD>(remainingNs / 1'000'000 + 2)));
                    } else {
                        ::Sleep(static_cast<DWORD>((remainingNs + 999'999) / 1'000'000));
                    }
                }
            }
        });
    }
    struct JoinSampler {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~JoinSampler() {
            stop.store(true, std::memory_order_relaxed);  // relaxed: see the load above
            if (thread.joinable()) thread.join();
        }
    } joinSampler{stopSampler, sampler};

    // Release: the game's side reads the pages only after its acquire load sees ready.
    std::atomic_ref<std::uint32_t>(out->ready).store(1, std::memory_order_release);
    std::uint32_t handled = std::atomic_ref<std::uint32_t>(in->sequence).load(std::memory_order_acquire);
    for (;;) {
        // Acquire: pairs with the writer's release store, so value is the one this sequence announces.
        const std::uint32_t sequence = std::atomic_ref<std::uint32_t>(in->sequence).load(std::memory_order_acquire);
        // Relaxed: stop is only a request to end, ordered by the sequence load above.
        if (std::atomic_ref<std::uint32_t>(in->stop).load(std::memory_order_relaxed) != 0) return 0;
        if (sequence == handled) {
            const DWORD woke = config.twoObjectWait ? ::WaitForMultipleObjects(2, waitPair, FALSE, kWaitMs)
                                                    : ::WaitForSingleObject(pulse.get(), kWaitMs);
            if (woke == WAIT_TIMEOUT &&
                ::WaitForSingleObject(gameExit.get(), 0) == WAIT_OBJECT_0)
                return 1;
            continue;
        }
        handled = sequence;
        // Like the bridge: the count first, then the payload; relaxed and release, as a reader
        // polls both and trusts the value only through its own acquire load.
        std::atomic_ref<std::uint32_t> count(out->updateCount);
        count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        unsigned char player[1]{};
        if (config.playerRead == PlayerRead::BeforePublish)
            static_cast<void>(readGame(game.get(), gameBase + kPlayerIndexOffset, player));
        std::atomic_ref<double>(out->value).store(in->value, std::memory_order_release);
        if (config.playerRead == PlayerRead::AfterPublish)
            static_cast<void>(readGame(game.get(), gameBase + kPlayerIndexOffset, player));
        if (config.playerRead != PlayerRead::None) out->playerIndex = player[0];
    }
}

RelayHost::RelayHost()
    : request_(openPage<Page>(kRequestName, true)),
      reply_(openPage<Page>(kReplyName, true)),
      pulse_(::CreateEventW(nullptr, TRUE, FALSE, kPulseName)) {
    if (!pulse_) fail(tools::Exit::SystemCall, "CreateEventW");
}

void RelayHost::start(const RelayConfig& config) {
    auto* in = static_cast<RequestPage*>(request_.view.get());
    auto* out = static_cast<ReplyPage*>(reply_.view.get());
    // Relaxed: no relay runs now; the relay's start orders these stores before its first load.
    std::atomic_ref<std::uint32_t>(in->stop).store(0, std::memory_order_relaxed);
    std::atomic_ref<std::uint32_t>(out->ready).store(0, std::memory_order_relaxed);
    const std::wstring arguments = L"--relay --player-read " + tools::win::fromUtf8(name(config.playerRead)) +
                                   L" --sampler-reads " + tools::win::fromUtf8(name(config.samplerReads)) +
                                   (config.twoObjectWait ? L" --two-object-wait" : L"") +
                                   L" --game-pid " + std::to_wstring(::GetCurrentProcessId()) + L" --game-base " +
                                   std::to_wstring(imageBase());
    relay_ = testsupport::ChildProcess::start(ownPath(), arguments);
    if (!relay_.handle()) fail(tools::Exit::SystemCall, "CreateProcessW (the relay)");
    const bool ready = testsupport::eventually(
        [&] {
            // Acquire: pairs with the relay's release store of ready.
            return std::atomic_ref<std::uint32_t>(out->ready).load(std::memory_order_acquire) != 0 || !relay_.running();
        },
        kReadyTimeout, std::chrono::milliseconds{1});
    if (!ready || !relay_.running()) {
        static_cast<void>(relay_.waitExit(std::chrono::seconds{1}));
        throw BenchFailure{tools::Exit::CheckFailed, "the relay did not start: " + relay_.output()};
    }
    linuxPid_ = prefixProcessPid(tools::win::toUtf8(ownPath().substr(ownPath().find_last_of(L"\\/") + 1)), {"--relay"});
}

LatencyRound RelayHost::measure(double rateHz, int samples) {
    auto* in = static_cast<RequestPage*>(request_.view.get());
    auto* out = static_cast<ReplyPage*>(reply_.view.get());
    const std::uint32_t base = base_;
    base_ += static_cast<std::uint32_t>(samples) + 1;
    auto write = [&](int k) {
        in->value = static_cast<double>(base) + k;
        // Release: the relay's acquire load of the sequence then sees the value.
        std::atomic_ref<std::uint32_t>(in->sequence).store(base + static_cast<std::uint32_t>(k), std::memory_order_release);
        ::PulseEvent(pulse_.get());
    };
    auto seen = [&] {
        // Acquire: pairs with the relay's release store of the value.
        const double value = std::atomic_ref<double>(out->value).load(std::memory_order_acquire);
        return value >= base ? static_cast<int>(value - base) : 0;
    };
    return measureLatency(rateHz, samples, write, seen);
}

void RelayHost::stop() {
    auto* in = static_cast<RequestPage*>(request_.view.get());
    // Relaxed is enough: the sequence store below publishes it.
    std::atomic_ref<std::uint32_t>(in->stop).store(1, std::memory_order_relaxed);
    std::atomic_ref<std::uint32_t>(in->sequence).fetch_add(1, std::memory_order_release);
    ::PulseEvent(pulse_.get());
    if (!relay_.waitExit(std::chrono::seconds{5})) relay_.kill();
    const auto code = relay_.exitCode();
    const std::string output = relay_.output();
    relay_ = {};
    linuxPid_ = 0;
    if (code != 0) throw BenchFailure{tools::Exit::CheckFailed, "the relay ended with " + std::to_string(code) + ": " + output};
}

}  // namespace e2e
