/*
 * Drives one plug-in from start to unload and checks what it answers on the way. begin() queries
 * the wrapper object, starts it and fetches the other interfaces; call() copies scenario records
 * into callRecords_ and passes them through those interfaces; control() takes steps such as Stop,
 * Sleep and Expect. running_ decides whether queryOne() expects the other interfaces to be there
 * or absent, so it must change before fetchInterfaces() runs. Deviations go through fault(), which
 * counts them, while a failed expectation sets a flag of its own.
 */
#include "standins/host/win/Host.h"

#include <thread>

#include "libs/support/win/Pacing.h"
#include "standins/host/scenario/Utf.h"

namespace host {
namespace {

// The name must end in a null, since the view finds its length by it; log text comes with a length
// instead.
std::string narrow(const char16_t* name) {
    std::u16string_view view(name);
    return utf16ToUtf8(view.data(), view.size());
}

// context is the Host that begin() registered, so that Host must live as long as the plug-in may
// log.
void logSink(void* context, std::int32_t level, const char16_t* text, std::uint32_t length) {
    static_cast<Host*>(context)->onLog(context, level, text, length);
}

}  // namespace

bool Host::begin() {
    const PluginExports& exports = library_.exports();
    // Set before any other export is called, so lines logged while starting already reach onLog().
    exports.setLogSink(this, &logSink);
    const std::int32_t version = exports.getABIVersion();
    reporter_.abiVersion(version);
    if (version != 1) return fault("GetABIVersion returned " + std::to_string(version) + ", this host speaks 1");
    exports.setSimulatorEnv(u"MovennaHost", 1, u"", u"");

    void* wrapper = nullptr;
    // A pointer is wanted even before Start: the wrapper is the one interface expected while
    // running_ is still false.
    if (!queryOne(movn::IPluginV1::Name.data(), movn::IPluginV1::TypeId, true, wrapper)) return false;
    plugin_ = static_cast<movn::IPluginV1*>(wrapper);
    plugin_->Start();
    running_ = true;
    return fetchInterfaces();
}

void Host::finish(bool stop) {
    if (stop && running_ && plugin_ != nullptr) {
        plugin_->Stop();
        running_ = false;
    }
    // These point to the plug-in's objects, so they are cleared before its DLL is unloaded.
    interfaces_ = {};
    plugin_ = nullptr;
    library_.unload();
    reporter_.unloaded();
    if (dumpEachStep_) dumpBlock("after unload", 0, "unload", 0);
}

void Host::call(Action action, const RecordSet& records) {
    CallRecords& r = callRecords_;
    // Both words are loaded on every call, whatever the action, so neither carries over from an
    // earlier one.
    r.skip = static_cast<movn::SkipWord>(records.loadWord(RecordId::Call, kCallSkipOffset));
    r.selector = static_cast<std::int32_t>(records.loadWord(RecordId::Call, kCallSelectorOffset));
    const void* context = this;
    switch (action) {
    case Action::Spawn:
        if (available(interfaces_.spawn, "spawn")) interfaces_.spawn->OnSpawn(fill(r.setup, records, RecordId::Setup));
        break;
    case Action::Telemetry:
        if (available(interfaces_.telemetry, "telemetry")) {
            fill(r.common, records, RecordId::Common);
            fill(r.values1, records, RecordId::Values);
            fill(r.state1, records, RecordId::State);
            fill(r.values2, records, RecordId::Values2);
            fill(r.state2, records, RecordId::State2);
            callTelemetry(*interfaces_.telemetry, r, context);
        }
        break;
    case Action::Engine:
        if (available(interfaces_.engine, "engine")) {
            fill(r.engine, records, RecordId::Engine);
            callEngine(*interfaces_.engine, r, context);
        }
        break;
    case Action::Transmission:
        if (available(interfaces_.transmission, "transmission")) {
            fill(r.transmission, records, RecordId::Transmission);
            callTransmission(*interfaces_.transmission, r, context);
        }
        break;
    case Action::Controller:
        if (available(interfaces_.controller, "controller")) {
            fill(r.controller, records, RecordId::Controller);
            callController(*interfaces_.controller, r, context);
        }
        break;
    case Action::Dashboard:
        if (available(interfaces_.dashboard, "dashboard")) {
            fill(r.dashboardA, records, RecordId::DashboardA);
            fill(r.dashboardB, records, RecordId::DashboardB);
            fill(r.dashboardC, records, RecordId::DashboardC);
            callDashboard(*interfaces_.dashboard, r, context);
        }
        break;
    case Action::Wheel:
        if (available(interfaces_.wheelHub, "wheel")) {
            fill(r.wheelA, records, RecordId::WheelA);
            fill(r.wheelB, records, RecordId::WheelB);
            fill(r.placement, records, RecordId::WheelPlacement);
            callWheelHub(*interfaces_.wheelHub, r, context);
        }
        break;
    // Setup ends here without calling the plug-in.
    default:
        break;
    }
}

// False when an expectation or an interface check fails; a Despawn skipped for want of its
// interface still returns true.
bool Host::control(const Step& step) {
    switch (step.action) {
    case Action::Despawn:
        if (available(interfaces_.spawn, "despawn")) interfaces_.spawn->OnDespawn();
        return true;
    case Action::Stop:
        plugin_->Stop();
        // Must precede the fetch: while stopped, each of the seven interfaces is expected to come
        // back null.
        running_ = false;
        return fetchInterfaces();
    case Action::Start:
        plugin_->Start();
        running_ = true;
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

// Iteration index is due index / rateHz seconds after iteration 0 began: at 50 Hz, iteration 10 is
// due at 200 ms. Counting from the start and not from the previous iteration keeps one late
// iteration from shifting the rest. Each depth has its own start, so an inner repeat does not
// disturb the outer one. depth must be below kMaxRepeatDepth and rateHz above 0.
void Host::pace(std::size_t depth, std::uint64_t index, double rateHz) {
    if (index == 0) repeatStarts_[depth] = std::chrono::steady_clock::now();
    const auto due = repeatStarts_[depth] + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        std::chrono::duration<double>(static_cast<double>(index) / rateHz));
    pacing::sleepUntil(due);
}

// Dump has already written the block, Expect only reads it and Setup makes no plug-in call, so
// these three get no dump of their own.
void Host::afterStep(const Step& step, std::uint64_t index) {
    if (dumpEachStep_ && step.action != Action::Dump && step.action != Action::Expect && step.action != Action::Setup) {
        dumpBlock("after", step.line, actionName(step.action), index);
    }
}

void Host::onLog(void* context, std::int32_t level, const char16_t* text, std::uint32_t length) {
    const std::string line = utf16ToUtf8(text, length);
    // Reported before the checks, so the line comes ahead of its faults. One line can count twice,
    // as at level 1 with an unknown prefix.
    reporter_.log(level, length, line);
    if (context != this) fault("log sink called with a context that is not the host's");
    if (level != 2) fault("log line at level " + std::to_string(level));
    if (!line.starts_with("[HVIntegration] ") && !line.starts_with("[Error] ")) fault("log line without a known prefix");
}

bool Host::fault(const std::string& message) {
    ++faults_;
    reporter_.fault(message);
    return false;
}

// Null is reported as a skipped step and leaves faults_ alone.
template <class I>
bool Host::available(I* pointer, const char* step) {
    if (pointer != nullptr) return true;
    // Stopped: the interfaces are not there, which a host takes in its stride.
    reporter_.skipped(step);
    return false;
}

// Checks result, type and presence in that order and reports only the first mismatch. A result of
// 1 with the right type is wanted even while stopped, when just the pointer should be null. out is
// set before the checks, so after a failure it can still hold a pointer.
bool Host::queryOne(const char16_t* name, std::uint64_t typeId, bool wantPointer, void*& out) {
    void* pointer = nullptr;
    std::uint64_t reportedType = 0;
    const std::int32_t result = library_.exports().queryInterface(name, &pointer, &reportedType);
    const std::string nameText = narrow(name);
    reporter_.query(nameText, result, reportedType, pointer != nullptr);
    out = pointer;
    if (result != 1) return fault("QueryInterface(" + nameText + ") returned " + std::to_string(result));
    if (reportedType != typeId) return fault("QueryInterface(" + nameText + ") gave type " + hex64(reportedType));
    if ((pointer != nullptr) != wantPointer) {
        return fault("QueryInterface(" + nameText + ") gave " + (pointer ? "an interface" : "no interface") +
                     (running_ ? " while running" : " while stopped"));
    }
    return true;
}

template <class I>
bool Host::fetch(I*& out) {
    void* pointer = nullptr;
    const bool ok = queryOne(I::Name.data(), I::TypeId, running_, pointer);
    out = static_cast<I*>(pointer);
    return ok;
}

bool Host::fetchInterfaces() {
    Interfaces fresh;
    bool ok = fetch(fresh.spawn);
    // fetch() stands left of && so that each interface is queried and reported even after an
    // earlier one has failed.
    ok = fetch(fresh.telemetry) && ok;
    ok = fetch(fresh.engine) && ok;
    ok = fetch(fresh.transmission) && ok;
    ok = fetch(fresh.controller) && ok;
    ok = fetch(fresh.dashboard) && ok;
    ok = fetch(fresh.wheelHub) && ok;
    void* wrapper = nullptr;
    ok = queryOne(movn::IPluginV1::Name.data(), movn::IPluginV1::TypeId, true, wrapper) && ok;
    // plugin_ is kept across Stop and Start, so the wrapper must stay the same object.
    if (wrapper != plugin_) ok = fault("QueryInterface(IPluginV1) gave a different object after Start or Stop");
    // All or nothing: one failure leaves every pointer null, and later calls are skipped.
    interfaces_ = ok ? fresh : Interfaces{};
    return ok;
}

void Host::dumpBlock(const char* what, std::uint32_t line, std::string_view action, std::uint64_t index) {
    reporter_.block({what, line, action, index, section_.read()});
}

bool Host::expect(const Step& step) {
    const auto block = section_.read();
    // When no block could be read, the check is given null in its place.
    const auto failures = checkExpectations(step, block ? &*block : nullptr);
    reporter_.expectation(step.line, failures);
    if (failures.empty()) return true;
    // Kept apart from faults_, which a failed expectation does not raise.
    expectationFailed_ = true;
    for (const std::string& failure : failures) {
        reporter_.error(scenarioName_ + ":" + std::to_string(step.line) + ": expect failed: " + failure);
    }
    return false;
}

}  // namespace host
