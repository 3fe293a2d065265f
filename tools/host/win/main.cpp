// MovennaHost.exe: stands in for the simulator that loads HVIntegration.dll. It drives the
// plug-in as the simulator does (exports by name, interfaces by name, calls through their
// virtual tables only) from a scenario file, reads the shared block back, and reports every
// deviation it sees from what a host relies on as a "plug-in fault".
//
// Usage: MovennaHost.exe [--dll PATH] [--dump] [--json] [--no-stop] [--timed SECONDS] [SCENARIO]
// The scenario format is described in scenario/Scenario.h. Exit codes are the tools' own
// (tools/common/CommandLine.h): 1 a plug-in fault or a failed 'expect', 2 a bad command line or
// scenario, 3 an unreadable scenario file, 6 a DLL that does not load or lacks an export.

#include <windows.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "tools/common/CommandLine.h"
#include "tools/common/Pacing.h"
#include "tools/common/win/SystemText.h"
#include "tools/host/win/PluginLibrary.h"
#include "tools/host/win/SectionReader.h"
#include "tools/host/scenario/Block.h"
#include "tools/host/scenario/Records.h"
#include "tools/host/scenario/Runner.h"
#include "tools/host/scenario/Scenario.h"
#include "tools/host/scenario/Utf.h"

namespace host {
namespace {

using Json = nlohmann::json;

// Every line goes to standard output at once; with --json each line is one JSON object.
class Console {
public:
    explicit Console(bool json) : json_(json) {}
    [[nodiscard]] bool json() const noexcept { return json_; }

    void emit(const Json& event) const {
        // Indent -1 keeps the object on one line. The replace handler substitutes invalid UTF-8,
        // for instance from a plug-in's log text, where the default handler would throw.
        writeLine(event.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    void text(const std::string& line) const { writeLine(line); }
    void error(const std::string& message) const {
        std::fprintf(stderr, "MovennaHost: %s\n", message.c_str());
        std::fflush(stderr);
        // In JSON mode the message goes to both streams, so a reader of standard output alone
        // still sees the error in sequence with the other events.
        if (json_) emit({{"event", "error"}, {"message", message}});
    }

private:
    static void writeLine(const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        // Flushing each line means that what was reported before a crash inside the plug-in has
        // already left this process.
        std::fflush(stdout);
    }
    bool json_;
};

std::string hex64(std::uint64_t value) {
    char text[24];
    // Pads to 16 digits, so 255 becomes 0x00000000000000ff. That is 18 characters and a
    // terminator, which fits the 24 bytes.
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
    return text;
}

// The name must be zero-terminated, since the view finds its length by scanning for the
// terminator.
std::string narrow(const char16_t* name) {
    std::u16string_view view(name);
    return utf16ToUtf8(view.data(), view.size());
}

// The host's records as the SDK declares them; filled from the scenario's bytes before each call.
struct CallRecords {
    // These live as long as the Host rather than for one call, so the addresses passed to the
    // plug-in stay the same from step to step, and so does any content that fill() does not
    // overwrite.
    movn::VehicleSetup setup{};
    movn::TelemetryCommon common{};
    movn::BodyValues values{}, values2{};
    movn::BodyState state{}, state2{};
    movn::MotorEngineState engine{};
    movn::TransmissionState transmission{};
    movn::VehicleControllerState controller{};
    movn::DashboardRecordA dashboardA{};
    movn::DashboardRecordB dashboardB{};
    movn::DashboardRecordC dashboardC{};
    movn::WheelHubPlacement placement{};
    movn::WheelHubRecordA wheelA{};
    movn::WheelHubRecordB wheelB{};
    movn::SkipWord skip = 0;
    std::int32_t selector = 0;
};

// Copies the scenario's bytes over the record and returns its address for use as a call argument.
// The smaller size wins: 48 bytes for a 64-byte record set the first 48 and leave the last 16 as
// they were, while 80 bytes are cut to 64. The memcpy is why the record has to be trivially
// copyable.
template <class Record>
const Record* fill(Record& record, const RecordSet& records, RecordId id) {
    static_assert(std::is_trivially_copyable_v<Record>);
    const std::size_t size = std::min(sizeof(Record), records.size(id));
    std::memcpy(&record, records.data(id), size);
    return &record;
}

struct Interfaces {
    // Null means that the interface is not available now; available() tests for this before a step
    // calls through the pointer.
    movn::IPluginNotifySpawnV1* spawn = nullptr;
    movn::IPluginTelemetryV1* telemetry = nullptr;
    movn::IPluginMotorEngineV1* engine = nullptr;
    movn::IPluginTransmissionV1* transmission = nullptr;
    movn::IPluginVehicleControllerV1* controller = nullptr;
    movn::IPluginDashboardV1* dashboard = nullptr;
    movn::IPluginWheelHubV1* wheelHub = nullptr;
};

// Declared ahead of Host because begin() passes its address, and defined after Host because its
// body needs the complete class.
void logSink(void* context, std::int32_t level, const char16_t* text, std::uint32_t length);

class Host final : public HostTarget {
public:
    // Console and library are kept by reference, so both must outlive the Host; run() declares
    // them first.
    Host(const Console& console, PluginLibrary& library, std::string scenarioName, bool dumpEachStep)
        : console_(console), library_(library), scenarioName_(std::move(scenarioName)), dumpEachStep_(dumpEachStep) {}

    [[nodiscard]] int faults() const noexcept { return faults_; }
    [[nodiscard]] bool expectationFailed() const noexcept { return expectationFailed_; }

    // The simulator's start: sink, version, environment, the wrapper, Start, the other interfaces.
    bool begin() {
        const PluginExports& exports = library_.exports();
        // The sink goes in before any other call, so log lines from the calls that follow are
        // reported. The plug-in gets this Host's address as context, so the Host must stay alive
        // until finish() has unloaded the library.
        exports.setLogSink(this, &logSink);
        const std::int32_t version = exports.getABIVersion();
        if (console_.json()) {
            console_.emit({{"event", "abi"}, {"version", version}});
        } else {
            console_.text("GetABIVersion: " + std::to_string(version));
        }
        // On a version mismatch nothing further is called. plugin_ stays null, and finish() then
        // skips Stop and only unloads.
        if (version != 1) return fault("GetABIVersion returned " + std::to_string(version) + ", this host speaks 1");
        exports.setSimulatorEnv(u"MovennaHost", 1, u"", u"");

        void* wrapper = nullptr;
        // The wrapper is required even before Start, hence true here, while the other interfaces
        // are expected only while running_ is set.
        if (!queryOne(movn::IPluginV1::Name.data(), movn::IPluginV1::TypeId, true, wrapper)) return false;
        plugin_ = static_cast<movn::IPluginV1*>(wrapper);
        plugin_->Start();
        // Set before fetchInterfaces(), which uses the flag to decide whether each query should
        // give a pointer.
        running_ = true;
        return fetchInterfaces();
    }

    // The simulator's end: Stop unless told otherwise, FreeLibrary, then the block as left.
    void finish(bool stop) {
        // running_ is already false after a Stop step in the scenario, so Stop is not called a
        // second time. plugin_ is null when begin() failed before it got the wrapper.
        if (stop && running_ && plugin_ != nullptr) {
            plugin_->Stop();
            running_ = false;
        }
        // All pointers into the DLL are dropped before the unload, because their virtual tables
        // and code go away with the module.
        interfaces_ = {};
        plugin_ = nullptr;
        library_.unload();
        if (console_.json()) {
            console_.emit({{"event", "unloaded"}});
        } else {
            console_.text("unloaded");
        }
        // If an earlier read mapped the section, section_ still holds that view and the block can
        // be printed although the DLL is gone. Otherwise this read tries to open the section by
        // name.
        if (dumpEachStep_) dumpBlock("after unload", 0, "unload", 0);
    }

    void call(Action action, const RecordSet& records) override {
        CallRecords& r = callRecords_;
        // Both words are loaded again for every call, so a value from an earlier step cannot
        // linger. skip is kept in the record because the calls pass its address.
        r.skip = static_cast<movn::SkipWord>(records.loadWord(RecordId::Call, kCallSkipOffset));
        r.selector = static_cast<std::int32_t>(records.loadWord(RecordId::Call, kCallSelectorOffset));
        const void* context = this;  // parameter 1: the host's own, never read by the plug-in
        switch (action) {
        case Action::Spawn:
            if (available(interfaces_.spawn, "spawn")) interfaces_.spawn->OnSpawn(fill(r.setup, records, RecordId::Setup));
            break;
        case Action::Telemetry:
            if (available(interfaces_.telemetry, "telemetry")) {
                // The compiler may evaluate the fill() arguments in any order. That is harmless
                // here because each one writes a different record; two of them sharing a record
                // would make the result depend on that order.
                interfaces_.telemetry->OnTelemetry(context, &r.skip, nullptr, fill(r.common, records, RecordId::Common),
                                                   fill(r.values, records, RecordId::Values), nullptr,
                                                   fill(r.state, records, RecordId::State), nullptr, nullptr, nullptr,
                                                   r.selector, fill(r.values2, records, RecordId::Values2), nullptr,
                                                   fill(r.state2, records, RecordId::State2));
            }
            break;
        case Action::Engine:
            if (available(interfaces_.engine, "engine")) {
                interfaces_.engine->OnMotorEngine(context, &r.skip, nullptr, nullptr, nullptr,
                                                  fill(r.engine, records, RecordId::Engine));
            }
            break;
        case Action::Transmission:
            if (available(interfaces_.transmission, "transmission")) {
                interfaces_.transmission->OnTransmission(context, &r.skip, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                         fill(r.transmission, records, RecordId::Transmission));
            }
            break;
        case Action::Controller:
            if (available(interfaces_.controller, "controller")) {
                interfaces_.controller->OnVehicleController(context, &r.skip,
                                                            fill(r.controller, records, RecordId::Controller));
            }
            break;
        case Action::Dashboard:
            if (available(interfaces_.dashboard, "dashboard")) {
                interfaces_.dashboard->OnDashboard(context, &r.skip, nullptr, nullptr, nullptr, nullptr,
                                                   fill(r.dashboardA, records, RecordId::DashboardA), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, fill(r.dashboardB, records, RecordId::DashboardB),
                                                   nullptr, fill(r.dashboardC, records, RecordId::DashboardC));
            }
            break;
        case Action::Wheel:
            if (available(interfaces_.wheelHub, "wheel")) {
                interfaces_.wheelHub->OnWheelHub(context, &r.skip, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 fill(r.wheelA, records, RecordId::WheelA),
                                                 fill(r.wheelB, records, RecordId::WheelB),
                                                 fill(r.placement, records, RecordId::WheelPlacement));
            }
            break;
        // Actions without a record call end up here and do nothing; the ones that steer the host
        // are handled in control().
        default:
            break;
        }
    }

    bool control(const Step& step) override {
        switch (step.action) {
        case Action::Despawn:
            // Despawn goes through the same interface as Spawn, so it is skipped in the same way
            // while the plug-in is stopped.
            if (available(interfaces_.spawn, "despawn")) interfaces_.spawn->OnDespawn();
            return true;
        case Action::Stop:
            // plugin_ is used unchecked here and for Start: run() starts a scenario only after
            // begin() succeeded, and that requires the wrapper.
            plugin_->Stop();
            running_ = false;
            // With running_ now false, each query must still succeed and report its type but give
            // no pointer. interfaces_ ends up all null, so later call steps are skipped instead of
            // reaching stale pointers.
            return fetchInterfaces();
        case Action::Start:
            plugin_->Start();
            running_ = true;
            // The pointers are queried anew after a Start, as the ones from before a Stop were
            // discarded.
            return fetchInterfaces();
        case Action::Sleep:
            std::this_thread::sleep_for(std::chrono::milliseconds(step.sleepMs));
            return true;
        case Action::Dump:
            dumpBlock("dump", step.line, "dump", 0);
            return true;
        case Action::Expect:
            return expect(step);
        default:
            return true;
        }
    }

    void pace(std::size_t depth, std::uint64_t index, double rateHz) override {
        // Iteration 0 sets the time base for its depth, so nested repeats keep separate clocks.
        // depth must be below kMaxRepeatDepth, and the first iteration has to pass through here
        // before later ones.
        if (index == 0) repeatStarts_[depth] = std::chrono::steady_clock::now();
        // Due times count from the start of the repeat, not from the previous iteration, so small
        // delays do not add up. At 50 Hz, iteration 3 is due 3 / 50 s = 60 ms after the start.
        // rateHz must be above zero.
        const auto due = repeatStarts_[depth] + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                            std::chrono::duration<double>(static_cast<double>(index) / rateHz));
        pacing::sleepUntil(due);
    }

    void afterStep(const Step& step, std::uint64_t index) override {
        // Dump has just printed the block itself, and Expect and Setup steps are left out to keep
        // the output to steps that act on the plug-in.
        if (dumpEachStep_ && step.action != Action::Dump && step.action != Action::Expect && step.action != Action::Setup) {
            dumpBlock("after", step.line, actionName(step.action), index);
        }
    }

    // OnTelemetry in a tight loop: the calls per second that the plug-in sustains.
    bool timed(double seconds, RecordSet& records) {
        // Both pointers are needed: spawn brackets the run with OnSpawn and OnDespawn, and
        // telemetry is the call being timed.
        if (interfaces_.spawn == nullptr || interfaces_.telemetry == nullptr) return fault("no interfaces to time");
        interfaces_.spawn->OnSpawn(fill(callRecords_.setup, records, RecordId::Setup));
        CallRecords& r = callRecords_;
        // The records are prepared once, outside the loop, so copying scenario bytes does not
        // count towards the measured time. Fields not set here keep their initial values.
        r.state.vectorX24.store(3.0f);
        r.state.vectorY28.store(4.0f);
        r.state.angle12.store(1.0f);
        r.skip = 0;
        movn::IPluginTelemetryV1* const telemetry = interfaces_.telemetry;
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                          std::chrono::duration<double>(seconds));
        std::uint64_t calls = 0;
        auto now = start;
        do {
            // The clock is read once per 4096 calls, so its cost hardly shows in the rate. The run
            // can pass the deadline by up to one batch, and the total is a multiple of 4096.
            for (int i = 0; i < 4096; ++i) {
                telemetry->OnTelemetry(this, &r.skip, nullptr, &r.common, &r.values, nullptr, &r.state, nullptr, nullptr,
                                       nullptr, 0, &r.values2, nullptr, &r.state2);
            }
            calls += 4096;
            now = std::chrono::steady_clock::now();
        } while (now < deadline);
        // Uses the time really spent, including the overshoot of the last batch. The loop ends
        // only at the deadline and --timed accepts no less than 0.01 s, so the division below is
        // never by zero.
        const double elapsed = std::chrono::duration<double>(now - start).count();
        const double perSecond = static_cast<double>(calls) / elapsed;

        // Read before OnDespawn, so the count compared is the one the loop left behind.
        const auto block = section_.read();
        // The block's first word is 32 bits wide, so the total is reduced the same way: 4294971392
        // calls are compared as 4096. The check expects one count per call, starting from zero
        // after OnSpawn.
        const auto expectedCount = static_cast<std::uint32_t>(calls);
        const bool countOk = block && (*block)[0] == expectedCount;
        if (console_.json()) {
            console_.emit({{"event", "timed"}, {"calls", calls}, {"seconds", elapsed}, {"callsPerSecond", perSecond}});
        } else {
            char text[160];
            std::snprintf(text, sizeof text, "timed: %llu OnTelemetry calls in %.3f s: %.0f calls per second",
                          static_cast<unsigned long long>(calls), elapsed, perSecond);
            console_.text(text);
        }
        interfaces_.spawn->OnDespawn();
        // Judged only after OnDespawn, so the plug-in gets its despawn even when the count is
        // wrong.
        if (!countOk) {
            return fault("after " + std::to_string(calls) + " telemetry calls the block's count is " +
                         (block ? std::to_string((*block)[0]) : std::string("unreadable")));
        }
        return true;
    }

    void onLog(void* context, std::int32_t level, const char16_t* text, std::uint32_t length) {
        // The text comes with an explicit length and is converted by that length, not up to a
        // terminator.
        const std::string line = utf16ToUtf8(text, length);
        if (console_.json()) {
            console_.emit({{"event", "log"}, {"level", level}, {"length", length}, {"text", line}});
        } else {
            console_.text("log " + std::to_string(level) + " (" + std::to_string(length) + "): " + line);
        }
        if (context != this) fault("log sink called with a context that is not the host's");
        // Each unexpected property counts as its own fault, so a single line can add several. The
        // line itself has been printed above, which puts the faults right after their cause.
        if (level != 2) fault("log line at level " + std::to_string(level));
        if (!line.starts_with("[HVIntegration] ") && !line.starts_with("[Error] ")) fault("log line without a known prefix");
    }

private:
    // Counts and reports a deviation. It always returns false, so a check can report and fail in
    // one statement with return fault(...). A nonzero count makes run() end with the CheckFailed
    // code.
    bool fault(const std::string& message) {
        ++faults_;
        if (console_.json()) {
            console_.emit({{"event", "fault"}, {"message", message}});
        } else {
            console_.text("plug-in fault: " + message);
        }
        return false;
    }

    // Guards the calls made through an interface. On null it reports the skip and returns false
    // without touching faults_, so a scenario can go on sending steps after a Stop and still pass.
    template <class I>
    bool available(I* pointer, const char* step) {
        if (pointer != nullptr) return true;
        // Stopped: the interfaces are not there, which a host takes in its stride.
        if (console_.json()) {
            console_.emit({{"event", "skipped"}, {"step", step}, {"reason", "interface not available"}});
        } else {
            console_.text(std::string(step) + ": interface not available, call skipped");
        }
        return false;
    }

    // Asks the plug-in for one interface and checks the answer in three steps: result 1, the
    // expected type id, and a pointer present exactly when wantPointer says so. The answer is
    // printed before it is judged, so a fault always follows the values that caused it.
    bool queryOne(const char16_t* name, std::uint64_t typeId, bool wantPointer, void*& out) {
        void* pointer = nullptr;
        std::uint64_t reportedType = 0;
        const std::int32_t result = library_.exports().queryInterface(name, &pointer, &reportedType);
        const std::string nameText = narrow(name);
        if (console_.json()) {
            console_.emit({{"event", "query"}, {"name", nameText}, {"result", result}, {"typeId", hex64(reportedType)},
                           {"interface", pointer != nullptr}});
        } else {
            console_.text("QueryInterface " + nameText + ": " + std::to_string(result) + " type " + hex64(reportedType) +
                          (pointer != nullptr ? " interface" : " no interface"));
        }
        // Handed out even when a check below fails, so callers must look at the return value
        // before they use the pointer.
        out = pointer;
        if (result != 1) return fault("QueryInterface(" + nameText + ") returned " + std::to_string(result));
        if (reportedType != typeId) return fault("QueryInterface(" + nameText + ") gave type " + hex64(reportedType));
        // Both directions are faults: no pointer while running, and a pointer that is still given
        // out after Stop.
        if ((pointer != nullptr) != wantPointer) {
            return fault("QueryInterface(" + nameText + ") gave " + (pointer ? "an interface" : "no interface") +
                         (running_ ? " while running" : " while stopped"));
        }
        return true;
    }

    template <class I>
    bool fetch(I*& out) {
        void* pointer = nullptr;
        // The expected name and type id come from the interface class itself, and running_ says
        // whether a pointer should be there.
        const bool ok = queryOne(I::Name.data(), I::TypeId, running_, pointer);
        out = static_cast<I*>(pointer);
        return ok;
    }

    bool fetchInterfaces() {
        Interfaces fresh;
        bool ok = fetch(fresh.spawn);
        // fetch() stands to the left of && so that it runs even when an earlier query failed; the
        // other way round, the first fault would hide those after it.
        ok = fetch(fresh.telemetry) && ok;
        ok = fetch(fresh.engine) && ok;
        ok = fetch(fresh.transmission) && ok;
        ok = fetch(fresh.controller) && ok;
        ok = fetch(fresh.dashboard) && ok;
        ok = fetch(fresh.wheelHub) && ok;
        void* wrapper = nullptr;
        ok = queryOne(movn::IPluginV1::Name.data(), movn::IPluginV1::TypeId, true, wrapper) && ok;
        // The wrapper must be the same object for the whole session, because plugin_ is fetched
        // once in begin() and used for each later Start and Stop.
        if (wrapper != plugin_) ok = fault("QueryInterface(IPluginV1) gave a different object after Start or Stop");
        // One bad answer discards the whole set, so no step calls through a pointer from a query
        // round that had a fault.
        interfaces_ = ok ? fresh : Interfaces{};
        return ok;
    }

    // Prints the block for a person or as one JSON event. line is the scenario line, or 0 for the
    // dump after unloading, and index is the repeat iteration.
    void dumpBlock(const char* what, std::uint32_t line, std::string_view action, std::uint64_t index) {
        const auto block = section_.read();
        if (console_.json()) {
            Json event{{"event", "block"}, {"what", what}, {"line", line}, {"action", std::string(action)},
                       {"iteration", index}, {"mapped", block.has_value()}};
            // The words key is present only when the section could be read; mapped tells a JSON
            // reader which case it has.
            if (block) event["words"] = *block;
            console_.emit(event);
            return;
        }
        std::string header = std::string(what) + " line " + std::to_string(line) + " " + std::string(action);
        // The first iteration carries no number: index 0 gives a plain header, and index 2 adds
        // #2.
        if (index != 0) header += " #" + std::to_string(index);
        if (!block) {
            console_.text(header + ": no section");
            return;
        }
        console_.text(header + ":");
        for (const std::string& field : describeBlock(*block)) console_.text("  " + field);
    }

    bool expect(const Step& step) {
        const auto block = section_.read();
        // A missing section is passed on as a null block, so the step is still evaluated and its
        // outcome reported.
        const auto failures = checkExpectations(step, block ? &*block : nullptr);
        if (console_.json()) console_.emit({{"event", "expect"}, {"line", step.line}, {"ok", failures.empty()}, {"failures", failures}});
        if (failures.empty()) return true;
        // Kept apart from faults_, since a failed expectation is not counted as a plug-in fault;
        // either one leads to the CheckFailed exit code.
        expectationFailed_ = true;
        for (const std::string& failure : failures) {
            console_.error(scenarioName_ + ":" + std::to_string(step.line) + ": expect failed: " + failure);
        }
        return false;
    }

    const Console& console_;
    PluginLibrary& library_;
    // Belongs to the Host, not to the library, so its view survives unload() and finish() can
    // still read the block.
    SectionReader section_;
    std::string scenarioName_;
    bool dumpEachStep_;
    movn::IPluginV1* plugin_ = nullptr;
    // Follows the Start and Stop calls made by this host and decides whether queries must give a
    // pointer.
    bool running_ = false;
    Interfaces interfaces_;
    CallRecords callRecords_;
    std::array<std::chrono::steady_clock::time_point, kMaxRepeatDepth> repeatStarts_{};  // by depth
    int faults_ = 0;
    bool expectationFailed_ = false;
};

// The plug-in calls this plain function, and the context given to setLogSink leads back to the
// Host object.
void logSink(void* context, std::int32_t level, const char16_t* text, std::uint32_t length) {
    static_cast<Host*>(context)->onLog(context, level, text, length);
}

std::wstring defaultDllPath() {
    // A path that fills the buffer was cut short: grow until it fits (long paths exceed MAX_PATH).
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = 0;
    // The buffer doubles from 260 to 520, 1040 and so on; at 33280 characters the size limit ends
    // the loop even if the path still fills it.
    while ((length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) == path.size() &&
           path.size() < 32768)
        path.resize(path.size() * 2);
    path.resize(length);
    const auto slash = path.find_last_of(L"\\/");
    // The separator is kept, so C:\Tools\MovennaHost.exe gives C:\Tools\HVIntegration.dll. If the
    // path could not be read, length is 0 and the bare file name is left to the loader's search
    // order.
    return (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) + L"HVIntegration.dll";
}

int run() {
    CLI::App app{"Loads HVIntegration.dll as the simulator does and drives it from a scenario file.", "MovennaHost"};
    tools::applyConvention(app);
    std::string dllPath;
    std::string scenarioPath;
    bool dump = false;
    bool json = false;
    bool noStop = false;
    double timedSeconds = 0.0;
    app.add_option("--dll", dllPath, "plug-in to load (default: HVIntegration.dll next to this program)");
    app.add_flag("--dump", dump, "print the shared block after every step");
    app.add_flag("--json", json, "one JSON object per output line");
    app.add_flag("--no-stop", noStop, "unload the library without calling Stop first");
    // The lower bound also makes 0.0 usable below as the sign that --timed was not given. A
    // scenario file cannot be combined with it.
    auto* timedOption = app.add_option("--timed", timedSeconds, "call OnTelemetry in a tight loop for SECONDS")
                            ->check(tools::InRange(0.01, 3600.0));
    app.add_option("scenario", scenarioPath, "scenario file")->excludes(timedOption);
    const tools::win::Utf8Arguments arguments;
    if (const auto exitCode = tools::parse(app, arguments.argc(), arguments.argv(), std::cout, std::cerr)) return *exitCode;
    const Console console(json);

    Scenario scenario;
    // The scenario is read and parsed before the DLL is loaded, so a bad file ends the program
    // before any plug-in code runs. Without a path the scenario stays empty.
    if (!scenarioPath.empty()) {
        const tools::win::FileText file = tools::win::readWholeFile(scenarioPath);
        if (!file.bytes) {
            console.error(file.error);
            return tools::code(tools::Exit::FileAccess);
        }
        ParseResult parsed = parseScenario(*file.bytes, scenarioPath);
        if (!parsed.scenario) {
            console.error(parsed.error.text());
            return tools::code(tools::Exit::Usage);
        }
        scenario = std::move(*parsed.scenario);
    }

    std::string loadError;
    PluginLibrary library = PluginLibrary::load(dllPath.empty() ? defaultDllPath() : tools::win::fromUtf8(dllPath), loadError);
    if (!library.loaded()) {
        console.error(loadError);
        return tools::code(tools::Exit::LibraryLoad);
    }
    // Declared after library so that it is destroyed first and never holds a reference to a
    // library that is gone.
    Host host(console, library, scenarioPath, dump);
    RecordSet records;
    bool completed = host.begin();
    if (completed) {
        // Either mode returns false when it did not run to its end as expected, and that alone is
        // enough for a failing exit code.
        completed = timedSeconds > 0.0 ? host.timed(timedSeconds, records) : runScenario(scenario, records, host);
    }
    // Called after a failed begin() or an aborted scenario too, so the library is unloaded in each
    // case. The fault count is read only afterwards, because log lines during Stop can still add
    // faults.
    host.finish(!noStop);
    if (console.json()) console.emit({{"event", "done"}, {"faults", host.faults()}, {"completed", completed}});
    return host.faults() == 0 && !host.expectationFailed() && completed ? tools::code(tools::Exit::Ok)
                                                                         : tools::code(tools::Exit::CheckFailed);
}

}  // namespace
}  // namespace host

int main() {
    try {
        // An exception that leaves run() becomes a message on standard error and the same exit
        // code as a failed check.
        return host::run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "MovennaHost: %s\n", e.what());
        return tools::code(tools::Exit::CheckFailed);
    }
}
