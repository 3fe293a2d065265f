// End-to-end figures of KestroBridge.exe under the real kernel objects, against baselines
// measured in the same run, in interleaved rounds. Runs as the game: staged as "Kestro.exe", it
// holds the game's memory at the game's offsets, writes the game's end of the channel itself
// (gameside::GameEnd) and starts KestroBridge.exe and HalvaneWPF.exe as child processes.
//
// Each round, in turn (the order reversed every other round, so a drift in the machine's load
// does not favour one side):
//   quiet     no bridge: the game's first thread spins a counter (also just before each idle
//             phase below, as the figure without reads that its loss is measured against);
//   floor     a process that only waits 5 ms in a loop (--ticker): its processor time, and the
//             Wine server's, is what waking 200 times a second costs here;
//   relays    latency through a second process of this program (--relay) at the bridge's
//             priority: the bare hop (named event and page), the same with the reads the bridge
//             makes of the game's memory (the player index per sample before or after the
//             publish, the sampler's reads every 5 ms), and the bare hop beside the sampler's reads;
//   bridges   KestroBridge.exe (and the build without its sampler, and with its block over a file
//             when asked) through one session: idle (the game's thread spinning, the sampler's
//             rate), then streams at 60 Hz and 1,000 Hz, with its and the Wine server's
//             processor times read from /proc (GetProcessTimes of another process reports the
//             caller's times under Wine); the bridge (and an earlier build of it, when given)
//             then through the game's pulse patterns: one pulse a sample after its marker, a
//             pulse after each message, and a pulse after each message with a gap between them.
// Latency is from the sample's first write (the ring write's release store of the write index,
// or the page write and pulse) until a poller sees the change in the block or reply page.
//
// Usage: Kestro.exe --bridge PATH --dashboard PATH [options]; see --help. --relay and --ticker
// are the program's own child processes.
// Exit codes are the tools' own (libs/cli/CommandLine.h); 1 when samples were lost.

#include <windows.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "bench/e2e/BenchCommon.h"
#include "bench/e2e/BridgeSession.h"
#include "bench/e2e/GamePhases.h"
#include "bench/e2e/Relay.h"
#include "bench/e2e/Report.h"
#include "tests/support/ChildProcess.h"
#include "libs/cli/CommandLine.h"
#include "libs/support/win/SystemText.h"

// The game's memory that the bridge's sampler reads: part of this image, like the game's own
// (.bss costs nothing on disk). External linkage keeps stores that only another process reads.
unsigned char benchGameMemory[0xB00000];

namespace e2e {
namespace {

constexpr wchar_t kTickerStopName[] = L"Local\\HVBenchTickerStop";
constexpr char kJsonMarker[] = "--- bench.json ---";
constexpr DWORD kSettleMs = 300;

struct Options {
    std::string bridge, bridgeNoSampler, bridgeBaseline, bridgeWakeStamps, dashboard, log, json, mirrorDir, trace;
    bool mirrorOnly = false;  // with mirrorDir: the bridge with and without its mirror, nothing else
    int rounds = 4;
    int samples60 = 450;
    int samples1000 = 3000;
    int idleMs = 2000;
    std::string playerRead;  // the work baselines: after (the bridge's order, the default), before or both; the relay's: none (the default), before or after
    std::string samplerReads = "span";
    // The program's own child processes.
    bool relay = false, ticker = false, twoObjectWait = false;
    std::uint32_t gamePid = 0;
    std::uintptr_t gameBase = 0;
};

bool memoryCoversGameOffsets() {
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(benchGameMemory);
    const std::uintptr_t base = imageBase();
    return base + kPlayerIndexOffset >= start && base + kMatrixOffset >= start &&
           base + kValueOffset + 4 <= start + sizeof benchGameMemory;
}

// Empty when the run goes on; otherwise the exit code, with help, the version or the usage
// error printed.
std::optional<int> parseOptions(Options& options) {
    CLI::App app{"End-to-end figures of KestroBridge.exe under the real kernel objects, run as the game.", "E2EBench"};
    tools::applyConvention(app);
    auto* relay = app.add_flag("--relay", options.relay, "the baselines' second process (started by the bench itself)");
    auto* ticker = app.add_flag("--ticker", options.ticker, "the floor's process that waits 5 ms in a loop (started by the bench)");
    app.add_flag("--two-object-wait", options.twoObjectWait, "with --relay: wait on the pulse and a second event");
    app.add_option("--game-pid", options.gamePid, "with --relay and --ticker: the game's process id");
    app.add_option("--game-base", options.gameBase, "with --relay: the game's image base");
    app.add_option("--bridge", options.bridge, "KestroBridge.exe to measure")->excludes(relay, ticker);
    app.add_option("--bridge-no-sampler", options.bridgeNoSampler,
                   "the same bridge built without its sampler (the series is skipped when the file is missing)");
    app.add_option("--bridge-baseline", options.bridgeBaseline,
                   "another build of the bridge (an earlier one) through the same series in the same rounds");
    app.add_option("--bridge-wake-stamps", options.bridgeWakeStamps,
                   "the bridge's bench build with timestamps around its message wait, in the same rounds");
    app.add_option("--dashboard", options.dashboard, "HalvaneWPF.exe to keep the bridge running");
    app.add_option("--rounds", options.rounds, "interleaved rounds of every series")->check(tools::InRange(1, 100))->capture_default_str();
    app.add_option_function<int>(
           "--samples",
           [&](int samples) {
               options.samples60 = samples;
               options.samples1000 = samples;
           },
           "samples per round at both rates (sets --samples60 and --samples1000)")
        ->check(tools::InRange(100, 1'000'000));
    app.add_option("--samples60", options.samples60, "samples per round at 60 Hz (0: no 60 Hz series)")
        ->check(tools::InRange(0, 1'000'000))
        ->capture_default_str();
    app.add_option("--samples1000", options.samples1000, "samples per round at 1000 Hz (0: no 1000 Hz series)")
        ->check(tools::InRange(0, 1'000'000))
        ->capture_default_str();
    app.add_option("--idle-ms", options.idleMs, "length of each idle and floor phase")
        ->check(tools::InRange(200, 600'000))
        ->capture_default_str();
    app.add_option("--player-read", options.playerRead,
                   "the player-index read in the work baselines: after the publish (the bridge's order), before, or both; "
                   "with --relay: none, before or after")
        ->capture_default_str();
    app.add_option("--sampler-reads", options.samplerReads,
                   "the sampler's reads in the baselines: span (the bridge's 2 reads), groups (3 reads) or floats (13)")
        ->capture_default_str();
    app.add_option("--mirror-dir", options.mirrorDir,
                   "adds the bridge with its block over a file in this folder (HV_SHM_DIR), in the same rounds");
    app.add_flag("--mirror-only", options.mirrorOnly,
                 "with --mirror-dir: only the bridge without and with its mirror, idle and streaming, in the same rounds");
    app.add_option("--trace", options.trace,
                   "with --mirror-dir: file for each sample the bridge with the mirror published: rate, k, the sample "
                   "time's bits, written and seen by name (steady-clock ns)");
    app.add_option("--log", options.log, "file for the bridges' and the dashboard's output");
    app.add_option("--json", options.json, "file for the figures as JSON (also printed after the line \"--- bench.json ---\")");
    const tools::win::Utf8Arguments arguments;
    if (const auto exitCode = tools::parse(app, arguments.argc(), arguments.argv(), std::cout, std::cerr)) return exitCode;
    const auto usage = [](const char* text) {
        std::fprintf(stderr, "E2EBench: %s\nRun with --help for more information.\n", text);
        return tools::code(tools::Exit::Usage);
    };
    if (options.relay || options.ticker) return std::nullopt;
    if ((options.mirrorOnly || !options.trace.empty()) && options.mirrorDir.empty())
        return usage("--mirror-only and --trace need --mirror-dir");
    if (options.bridge.empty() || options.dashboard.empty()) return usage("--bridge and --dashboard are required");
    if (options.playerRead.empty()) options.playerRead = "after";
    if (options.playerRead != "before" && options.playerRead != "after" && options.playerRead != "both")
        return usage("--player-read is before, after or both");
    if (options.samplerReads != "span" && options.samplerReads != "groups" && options.samplerReads != "floats")
        return usage("--sampler-reads is span, groups or floats");
    return std::nullopt;
}

// --ticker: wakes every 5 ms until the bench sets the stop event, and does nothing else but look
// once a second whether the bench is still there.
int runTicker(std::uint32_t gamePid) {
    win::UniqueHandle stop{::OpenEventW(SYNCHRONIZE, FALSE, kTickerStopName)};
    if (!stop) fail(tools::Exit::SystemCall, "OpenEventW");
    win::UniqueHandle game{::OpenProcess(SYNCHRONIZE, FALSE, gamePid)};
    if (!game) fail(tools::Exit::SystemCall, "OpenProcess " + std::to_string(gamePid));
    for (unsigned wakes = 1; ::WaitForSingleObject(stop.get(), 5) == WAIT_TIMEOUT; ++wakes) {
        if (wakes % 200 == 0 && ::WaitForSingleObject(game.get(), 0) == WAIT_OBJECT_0) return 1;
    }
    return 0;
}

bool fileExists(const std::string& path) {
    return !path.empty() && ::GetFileAttributesW(tools::win::fromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ownFileName() {
    const std::wstring path = ownPath();
    return tools::win::toUtf8(path.substr(path.find_last_of(L"\\/") + 1));
}

// One step of a round; rounds run the steps forwards and backwards in turn.
using Step = std::function<void()>;

class Run {
public:
    Run(const Options& options, win::UniqueFileHandle log, win::UniqueFileHandle trace)
        : options_(options), wineServer_(wineServerPid()), log_(std::move(log)), trace_(std::move(trace)) {
        // Before any relay or ticker of this program starts, so the name finds this process only.
        firstThreadLinuxPid = prefixProcessPid(ownFileName());
        if (firstThreadLinuxPid == 0) figures_.notes.push_back("this process was not found in /proc: no figures of its first thread");
        figures_.rounds = options.rounds;
        figures_.samples60 = options.samples60;
        figures_.samples1000 = options.samples1000;
        if (wineServer_ == 0) figures_.notes.push_back("the Wine server of this prefix was not found in /proc: no figures for it");
    }

    RunFigures& figures() { return figures_; }

    void addQuiet() {
        steps_.push_back([this] {
            CpuMeter meter({wineServer_});
            meter.begin();
            const auto idle = runIdlePhase(idleLength(), nullptr);
            addIdle("quiet", "no bridge", idle, std::nullopt);
            addCpu("wineserver-quiet", "Wine server, no bridge (game stand-in idle)", meter.end()[0]);
        });
    }

    void addFloor() {
        steps_.push_back([this] {
            win::UniqueHandle stop{::CreateEventW(nullptr, TRUE, FALSE, kTickerStopName)};
            if (!stop) fail(tools::Exit::SystemCall, "CreateEventW");
            auto ticker =
                testsupport::ChildProcess::start(ownPath(), L"--ticker --game-pid " + std::to_wstring(::GetCurrentProcessId()));
            if (!ticker.handle()) fail(tools::Exit::SystemCall, "CreateProcessW (the ticker)");
            std::uint32_t pid = 0;
            testsupport::eventually([&] { return (pid = prefixProcessPid(ownFileName(), {"--ticker"})) != 0; },
                                    std::chrono::seconds{5});
            ::Sleep(kSettleMs);  // past the process's start, which is not the floor's cost
            CpuMeter meter({pid, wineServer_});
            meter.begin();
            ::Sleep(static_cast<DWORD>(options_.idleMs));
            const auto spans = meter.end();
            ::SetEvent(stop.get());
            if (!ticker.waitExit(std::chrono::seconds{5})) ticker.kill();
            addCpu("floor", "floor: a process waiting 5 ms in a loop", spans[0]);
            addCpu("wineserver-floor", "Wine server, beside the floor", spans[1]);
        });
    }

    // With an idle label: an idle phase beside the relay first, for the first thread's loss to its reads alone.
    void addRelay(const std::string& key, const std::string& label, RelayConfig config, bool at60,
                  const std::string& idleLabel = "") {
        steps_.push_back([this, key, label, config, at60, idleLabel] {
            if (!relays_) relays_.emplace();
            std::optional<IdleFigures> quiet;
            if (!idleLabel.empty()) quiet = runIdlePhase(idleLength(), nullptr);
            relays_->start(config);
            if (quiet) {
                ::Sleep(kSettleMs);  // past the relay's start, which is not the floor's cost
                CpuMeter meter({relays_->linuxPid(), wineServer_});
                meter.begin();
                addIdle(key, idleLabel, runIdlePhase(idleLength(), nullptr), quiet);
                const auto spans = meter.end();
                addCpu(key + "-idle", "relay, " + idleLabel + ", idle", spans[0]);
                addCpu("wineserver-" + key + "-idle", "Wine server, beside the relay, " + idleLabel, spans[1]);
            }
            if (at60 && options_.samples60 > 0)
                figures_.latencySeries(key, label, 60).rounds.push_back(relays_->measure(60, options_.samples60));
            if (options_.samples1000 > 0) {
                CpuMeter meter({relays_->linuxPid(), wineServer_});
                meter.begin();
                figures_.latencySeries(key, label, 1000).rounds.push_back(relays_->measure(1000, options_.samples1000));
                const auto spans = meter.end();
                addCpu(key + "-1000", "relay, " + label + ", 1000 Hz", spans[0]);
                addCpu("wineserver-" + key + "-1000", "Wine server, " + label + " at 1000 Hz", spans[1]);
            }
            relays_->stop();
        });
    }

    // patterns: after the streams with one pulse a sample, the same rates with the game's other
    // pulse patterns (a pulse a message, and with a gap between messages) through the same session.
    void addBridge(const std::string& key, const std::string& label, const std::string& path, const std::string& shmDir,
                   bool at60, bool patterns = false) {
        steps_.push_back([this, key, label, path, shmDir, at60, patterns] {
            const auto quiet = runIdlePhase(idleLength(), nullptr);
            BridgeSession session(tools::win::fromUtf8(path), tools::win::fromUtf8(shmDir));
            if (!session.connect()) {
                writeLog(key, session.end());
                throw BenchFailure{tools::Exit::CheckFailed, "the " + label + " did not start its session (see the log)"};
            }
            CpuMeter idleMeter({session.linuxPid(), wineServer_});
            idleMeter.begin();
            const auto idle = runIdlePhase(idleLength(), session.block());
            const auto idleSpans = idleMeter.end();
            addIdle(key, label, idle, quiet);
            addCpu(key + "-idle", label + ", idle in a session", idleSpans[0]);
            addCpu("wineserver-" + key + "-idle", "Wine server, " + label + " idle", idleSpans[1]);
            const bool traced = !shmDir.empty();
            if (at60 && options_.samples60 > 0) {
                figures_.latencySeries(key, label, 60).rounds.push_back(session.stream(60, options_.samples60));
                if (traced) writeTrace(figures_.latencySeries(key, label, 60).rounds.back());
            }
            if (options_.samples1000 > 0) {
                CpuMeter streamMeter({session.linuxPid(), wineServer_});
                streamMeter.begin();
                figures_.latencySeries(key, label, 1000).rounds.push_back(session.stream(1000, options_.samples1000));
                const auto spans = streamMeter.end();
                if (traced) writeTrace(figures_.latencySeries(key, label, 1000).rounds.back());
                addCpu(key + "-1000", label + ", 1000 Hz stream", spans[0]);
                addCpu("wineserver-" + key + "-1000", "Wine server, " + label + " at 1000 Hz", spans[1]);
            }
            if (patterns) streamPulsePatterns(session, key, label, at60);
            writeLog(key, session.end());
        });
    }

    void runRounds() {
        for (int round = 0; round < options_.rounds; ++round) {
            print("bench: round %d of %d\n", round + 1, options_.rounds);
            if (round % 2 == 0) {
                for (auto& step : steps_) step();
            } else {
                for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) (*step)();
            }
        }
    }

private:
    void streamPulsePatterns(BridgeSession& session, const std::string& key, const std::string& label, bool at60) {
        const struct {
            PulsePattern pattern;
            const char* suffix;
            const char* text;
        } kinds[] = {{PulsePattern::EveryMessage, "-pulse-message", ", a pulse a message"},
                     {PulsePattern::EveryMessageWithGap, "-pulse-gap", ", a pulse a message, 200 us apart"}};
        for (const auto& kind : kinds) {
            const std::string seriesKey = key + kind.suffix;
            const std::string seriesLabel = label + kind.text;
            if (at60 && options_.samples60 > 0)
                figures_.latencySeries(seriesKey, seriesLabel, 60).rounds.push_back(session.stream(60, options_.samples60, kind.pattern));
            if (options_.samples1000 > 0) {
                CpuMeter meter({session.linuxPid()});
                meter.begin();
                figures_.latencySeries(seriesKey, seriesLabel, 1000).rounds.push_back(
                    session.stream(1000, options_.samples1000, kind.pattern));
                addCpu(seriesKey + "-1000", seriesLabel + ", 1000 Hz", meter.end()[0]);
            }
        }
    }

    std::chrono::milliseconds idleLength() const { return std::chrono::milliseconds{options_.idleMs}; }

    // quiet: the phase without bridge or relay run just before, which the loss is measured against.
    void addIdle(const std::string& key, const std::string& label, const IdleFigures& idle,
                 const std::optional<IdleFigures>& quiet) {
        auto& series = figures_.idleSeries(key, label);
        series.spinsPerSecond.push_back(idle.spinsPerSecond);
        series.samplerChanges.push_back(idle.samplerChanges);
        series.firstThreadRunShare.push_back(idle.firstThreadRunShare);
        series.involuntarySwitches.push_back(idle.involuntarySwitches);
        series.voluntarySwitches.push_back(idle.voluntarySwitches);
        if (quiet) {
            series.quietSpinsPerSecond.push_back(quiet->spinsPerSecond);
            series.quietRunShare.push_back(quiet->firstThreadRunShare);
        }
    }

    void addCpu(const std::string& key, const std::string& label, const std::optional<CpuMeter::Span>& span) {
        auto& series = figures_.cpuSeries(key, label);
        if (!span) return;
        series.milliseconds.push_back(span->milliseconds);
        series.seconds.push_back(span->seconds);
    }

    // One line a sample seen by name: what a native reader's trace of the file is joined with.
    void writeTrace(const LatencyRound& round) {
        if (!trace_) return;
        std::string text;
        const auto ns = [](Clock::time_point at) {
            return static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
        };
        for (std::size_t i = 0; i < round.micros.size() && i + 1 < round.writtenAt.size(); ++i) {
            const int k = static_cast<int>(i) + 1;
            const double time = round.base + k / round.rateHz;  // as BridgeSession wrote it
            std::uint64_t bits = 0;
            std::memcpy(&bits, &time, sizeof bits);
            char line[128];
            std::snprintf(line, sizeof line, "%.0f %d %016llx %lld %lld\n", round.rateHz, k, static_cast<unsigned long long>(bits),
                          ns(round.writtenAt[i + 1]), ns(round.writtenAt[i + 1]) + static_cast<long long>(round.micros[i] * 1000.0));
            text += line;
        }
        DWORD written = 0;
        static_cast<void>(::WriteFile(trace_.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    }

    void writeLog(const std::string& key, const std::string& output) {
        if (!log_) return;
        const std::string text = "--- " + key + " ---\n" + output;
        DWORD written = 0;
        static_cast<void>(::WriteFile(log_.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    }

    const Options& options_;
    std::uint32_t wineServer_;
    RunFigures figures_;
    std::vector<Step> steps_;
    std::optional<RelayHost> relays_;
    win::UniqueFileHandle log_;
    win::UniqueFileHandle trace_;
};

// An output file, created empty; none for an empty path.
win::UniqueFileHandle createOutput(const std::string& path) {
    win::UniqueFileHandle file;
    if (path.empty()) return file;
    file.reset(::CreateFileW(tools::win::fromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) fail(tools::Exit::FileAccess, path + ": cannot be written");
    return file;
}

bool anyLost(const RunFigures& figures) {
    for (const auto& series : figures.latency)
        for (const auto& round : series.rounds)
            if (round.lost != 0) return true;
    return false;
}

int run(const Options& options) {
    if (options.ticker) return runTicker(options.gamePid);
    if (options.relay) {
        const auto playerRead = parsePlayerRead(options.playerRead.empty() ? "none" : options.playerRead);
        const auto samplerReads = parseSamplerReads(options.samplerReads);
        if (!playerRead || !samplerReads) fail(tools::Exit::Usage, "--relay: bad --player-read or --sampler-reads");
        return runRelay(RelayConfig{*playerRead, *samplerReads, options.twoObjectWait}, options.gamePid, options.gameBase);
    }
    if (!memoryCoversGameOffsets()) {
        std::fputs("bench: the game's memory region does not cover the game's offsets\n", stderr);
        return tools::code(tools::Exit::CheckFailed);
    }
    const SamplerReads reads = *parseSamplerReads(options.samplerReads);
    const std::string readsText = reads == SamplerReads::Span     ? "2 reads, the float and a 112-byte span"
                                  : reads == SamplerReads::Groups ? "3 group reads"
                                                                  : "13 x 4-byte reads";

    // Both files open before the run, so a bad path fails at once rather than after the rounds.
    win::UniqueFileHandle log = createOutput(options.log);
    win::UniqueFileHandle jsonFile = createOutput(options.json);
    win::UniqueFileHandle traceFile = createOutput(options.trace);
    auto dashboard = testsupport::ChildProcess::start(tools::win::fromUtf8(options.dashboard));
    if (!dashboard.handle()) fail(tools::Exit::SystemCall, "CreateProcessW " + options.dashboard);

    Run run(options, std::move(log), std::move(traceFile));
    RunFigures& figures = run.figures();
    if (options.mirrorOnly) {
        // The mirror's own bench: its cost against the same bridge without it, nothing else.
        run.addBridge("bridge", "bridge", options.bridge, "", true);
        run.addBridge("bridge-mirror", "bridge with its mirror (HV_SHM_DIR)", options.bridge, options.mirrorDir, true);
    } else {
        run.addQuiet();
        run.addFloor();
        run.addRelay("bare", "bare hop (event + page)", RelayConfig{PlayerRead::None, SamplerReads::None}, true);
        run.addRelay("bare-2wait", "bare hop, two-object wait", RelayConfig{PlayerRead::None, SamplerReads::None, true}, true);
        figures.ratios.push_back({"bare-2wait", "bare", "two-object wait / one-object wait (bare hops)"});
        run.addRelay("player", "relay + the player-index read only", RelayConfig{PlayerRead::BeforePublish, SamplerReads::None}, false);
        if (options.playerRead != "after") {
            run.addRelay("work-before", "relay + reads, player index before publish", RelayConfig{PlayerRead::BeforePublish, reads}, true);
            figures.ratios.push_back({"bridge", "work-before", "bridge / work floor (player read before publish)"});
        }
        if (options.playerRead != "before") {
            run.addRelay("work-after", "relay + reads, player index after publish", RelayConfig{PlayerRead::AfterPublish, reads}, true);
            figures.ratios.push_back({"bridge", "work-after", "bridge / work floor (player read after publish)"});
        }
        run.addRelay("bare+sampler", "bare hop beside the sampler's reads", RelayConfig{PlayerRead::None, reads}, true,
                     "relay with the sampler's reads alone");
        run.addBridge("bridge", "bridge", options.bridge, "", true, true);
        figures.ratios.push_back({"bridge-pulse-message", "bare", "bridge, a pulse a message / bare hop"});
        figures.ratios.push_back({"bridge-pulse-gap", "bare", "bridge, a pulse a message with gaps / bare hop"});
        figures.ratios.push_back({"bridge-pulse-message", "bridge", "bridge, a pulse a message / one pulse a sample"});
        if (!options.bridgeBaseline.empty()) {
            if (!fileExists(options.bridgeBaseline)) fail(tools::Exit::FileAccess, options.bridgeBaseline);
            run.addBridge("baseline", "baseline bridge", options.bridgeBaseline, "", true, true);
            figures.ratios.push_back({"bridge", "baseline", "bridge / baseline bridge"});
            figures.ratios.push_back({"bridge-pulse-message", "baseline-pulse-message", "bridge / baseline, a pulse a message"});
            figures.ratios.push_back({"bridge-pulse-gap", "baseline-pulse-gap", "bridge / baseline, a pulse a message with gaps"});
        }
        if (fileExists(options.bridgeNoSampler)) {
            run.addBridge("bridge-nosampler", "bridge without its sampler", options.bridgeNoSampler, "", true);
        } else {
            figures.notes.push_back("the bridge without its sampler (" +
                                    (options.bridgeNoSampler.empty() ? std::string{"no --bridge-no-sampler"} : options.bridgeNoSampler) +
                                    ") is not built: its series is skipped");
            print("bench: %s\n", figures.notes.back().c_str());
        }
        if (!options.bridgeWakeStamps.empty()) {
            if (!fileExists(options.bridgeWakeStamps)) fail(tools::Exit::FileAccess, options.bridgeWakeStamps);
            run.addBridge("bridge-stamps", "bridge with wake-up stamps", options.bridgeWakeStamps, "", true);
            figures.ratios.push_back({"bridge-stamps", "bare", "bridge with wake-up stamps / bare hop"});
        }
        if (!options.mirrorDir.empty())
            run.addBridge("bridge-mirror", "bridge with its mirror (HV_SHM_DIR)", options.bridge, options.mirrorDir, true);
    }
    if (!options.mirrorDir.empty()) {
        figures.ratios.push_back({"bridge-mirror", "bridge", "bridge with the mirror / bridge"});
        figures.cpuRatios.push_back({"bridge-mirror-idle", "bridge-idle", "bridge with the mirror / bridge, idle in a session"});
        figures.cpuRatios.push_back({"bridge-mirror-1000", "bridge-1000", "bridge with the mirror / bridge, 1000 Hz"});
    }
    figures.ratios.insert(figures.ratios.begin(), RatioDefinition{"bridge", "bare", "bridge / bare hop"});
    figures.ratios.push_back({"bridge-nosampler", "bare", "bridge without sampler / bare hop"});
    figures.ratios.push_back({"bridge", "bridge-nosampler", "bridge / bridge without sampler"});
    figures.ratios.push_back({"bare+sampler", "bare", "bare hop beside the sampler's reads / bare hop"});
    // Processor time against floors that make the bridge's own reads on its schedule.
    figures.cpuRatios.push_back({"bridge-idle", "bare+sampler-idle", "bridge idle / relay with the sampler's reads"});
    figures.cpuRatios.push_back({"wineserver-bridge-idle", "wineserver-bare+sampler-idle",
                                 "Wine server: bridge idle / relay with the sampler's reads"});
    figures.cpuRatios.push_back({"bridge-idle", "floor", "bridge idle / a process waking every 5 ms"});
    figures.cpuRatios.push_back({"bridge-1000", "work-after-1000", "bridge 1000 Hz / relay with player and sampler reads"});
    figures.cpuRatios.push_back({"wineserver-bridge-1000", "wineserver-work-after-1000",
                                 "Wine server: bridge 1000 Hz / relay with player and sampler reads"});
    figures.cpuRatios.push_back({"bridge-nosampler-1000", "player-1000", "bridge without sampler 1000 Hz / relay with the player read"});
    figures.cpuRatios.push_back({"wineserver-bridge-nosampler-1000", "wineserver-player-1000",
                                 "Wine server: bridge without sampler 1000 Hz / relay with the player read"});
    figures.notes.push_back("work floor: the relay makes one 1-byte read of the player index per sample and the sampler's " +
                            readsText + " every 5 ms on a second thread");

    print("bench: %d rounds; the dashboard stand-in runs throughout\n", options.rounds);
    run.runRounds();
    dashboard.kill();

    printTable(figures);
    const std::string json = toJson(figures);
    if (jsonFile) {
        const std::string text = json + "\n";
        DWORD written = 0;
        if (!::WriteFile(jsonFile.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written != text.size())
            fail(tools::Exit::FileAccess, options.json + ": cannot be written");
    }
    print("%s\n%s\n", kJsonMarker, json.c_str());
    return anyLost(figures) ? tools::code(tools::Exit::CheckFailed) : tools::code(tools::Exit::Ok);
}

}  // namespace
}  // namespace e2e

int main() {
    e2e::Options options;
    if (const auto exitCode = e2e::parseOptions(options)) return *exitCode;
    try {
        return e2e::run(options);
    } catch (const e2e::BenchFailure& failure) {
        std::fprintf(stderr, "bench: %s\n", failure.message.c_str());
        return tools::code(failure.exit);
    }
}
