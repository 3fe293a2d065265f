/*
 * Drives the plugin library from a test and collects what it gives back. LoadedPlugin resolves the
 * exports by name, and every interface is then looked up through the query export, so load() has
 * to succeed first. The call helpers copy a frame, add the call words and pass the records to one
 * interface or to all six. Results return by two ways: log lines through LogCapture, whose list is
 * guarded by a mutex, and the published block through HeldSection. Interface pointers belong to
 * the object that was running when they were queried, so they must be fetched again after a start,
 * stop or reload.
 */
#include "tests/host/PluginHarness.h"

#include <bit>

#include "platform/win/UniqueHandle.h"
#include "tests/support/ChildProcess.h"

namespace hosttest {

// The two parts are joined as they are, so the directory has to end with a separator.
std::wstring pluginPath() { return testsupport::programDirectory() + L"HVIntegration.dll"; }

// Static, to fit the callback's signature; the capture comes back through the context. The text is
// copied by its length, so the stored line does not depend on the caller's buffer or on a
// terminator.
void LogCapture::sink(void* context, std::int32_t level, const char16_t* text, std::uint32_t length) {
    auto* self = static_cast<LogCapture*>(context);
    const std::lock_guard lock(self->mutex_);
    self->lines_.push_back({context, level, std::u16string(text, length)});
}

// Returns a copy made under the lock, so a test can walk it while further lines arrive.
std::vector<LogLine> LogCapture::lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::u16string> LogCapture::texts() const {
    std::vector<std::u16string> texts;
    // lines() takes the lock itself. Holding it here too would lock a non-recursive mutex twice.
    for (const LogLine& line : lines()) texts.push_back(line.text);
    return texts;
}

void LogCapture::clear() {
    const std::lock_guard lock(mutex_);
    lines_.clear();
}

// The probe's handle is closed on return, so asking does not prolong the mapping's life. A view
// held by this same test counts as well.
bool HeldSection::exists() {
    const win::UniqueHandle probe(::OpenFileMappingW(FILE_MAP_READ, FALSE, kSectionName));
    return static_cast<bool>(probe);
}

bool HeldSection::open() {
    // Must come before the lookup: if this view were the last hold on an earlier section, opening
    // by name would find that old section again.
    close();
    view_ = win::ReadOnlyBlockView::open(kSectionName, kBlockSize);
    return static_cast<bool>(view_);
}

void HeldSection::close() noexcept { view_.close(); }

// Without an open view the block is all zeros, which looks the same as a section holding zeros.
// Tests therefore check open() first.
Block HeldSection::read() const {
    Block block{};
    if (view_) view_.copyOut(0, block.data(), kBlockSize);
    return block;
}

// Reinterprets the bits and converts nothing: 0x40A00000 becomes 5.0f, not a large number.
float asFloat(std::uint32_t bits) noexcept { return std::bit_cast<float>(bits); }
std::uint32_t floatBits(float value) noexcept { return std::bit_cast<std::uint32_t>(value); }

namespace {

template <class Fn>
bool resolve(HMODULE module, const char* name, Fn& out) {
    const FARPROC address = ::GetProcAddress(module, name);
    out = reinterpret_cast<Fn>(reinterpret_cast<void*>(address));
    return address != nullptr;
}

}  // namespace

bool LoadedPlugin::load() {
    unload();
    module_ = ::LoadLibraryW(pluginPath().c_str());
    if (module_ == nullptr) return false;
    // The chain stops at the first missing export. The module then stays loaded with the remaining
    // pointers null, until unload(), the next load() or the destructor releases it.
    return resolve(module_, movn::GetABIVersionName, getABIVersion_) &&
           resolve(module_, movn::QueryInterfaceName, queryInterface_) &&
           resolve(module_, movn::SetLogSinkName, setLogSink_) &&
           resolve(module_, movn::SetSimulatorEnvName, setSimulatorEnv_);
}

void LoadedPlugin::unload() noexcept {
    if (module_ != nullptr) ::FreeLibrary(module_);
    module_ = nullptr;
    // These point into the library and are useless once it is freed. Calling unload() twice is
    // harmless because module_ is null by then.
    getABIVersion_ = nullptr;
    queryInterface_ = nullptr;
    setLogSink_ = nullptr;
    setSimulatorEnv_ = nullptr;
}

std::int32_t LoadedPlugin::query(const char16_t* name, void** interfaceOut, std::uint64_t* typeIdOut) const {
    return queryInterface_(name, interfaceOut, typeIdOut);
}

namespace {

// The type id is checked because the cast from void* cannot notice a wrong interface. Any result
// but 1, or an id other than I's own, becomes null.
template <class I>
I* queryAs(const LoadedPlugin& plugin) {
    void* pointer = nullptr;
    std::uint64_t typeId = 0;
    if (plugin.query(I::Name.data(), &pointer, &typeId) != 1 || typeId != I::TypeId) return nullptr;
    return static_cast<I*>(pointer);
}

}  // namespace

movn::IPluginV1* LoadedPlugin::wrapper() const { return queryAs<movn::IPluginV1>(*this); }

PluginInterfaces LoadedPlugin::interfaces() const {
    // The order must match the members of PluginInterfaces, and each pointer may be null on its
    // own.
    return {queryAs<movn::IPluginNotifySpawnV1>(*this),   queryAs<movn::IPluginTelemetryV1>(*this),
            queryAs<movn::IPluginMotorEngineV1>(*this),   queryAs<movn::IPluginTransmissionV1>(*this),
            queryAs<movn::IPluginVehicleControllerV1>(*this), queryAs<movn::IPluginDashboardV1>(*this),
            queryAs<movn::IPluginWheelHubV1>(*this)};
}

PluginInterfaces LoadedPlugin::start() const {
    movn::IPluginV1* const plugin = wrapper();
    if (plugin == nullptr) return {};
    plugin->Start();
    // Queried after Start, since Start replaces the object and earlier pointers would belong to
    // the old one.
    return interfaces();
}

namespace {

// The frame with this call's words; parameter 1 (the host's context) is null here.
host::CallRecords withCallWords(const Frame& frame, movn::SkipWord skip, std::int32_t selector) {
    // Works on a copy, so the caller's frame keeps its own skip and selector and can be reused for
    // the next call.
    host::CallRecords records = frame;
    records.skip = skip;
    records.selector = selector;
    return records;
}

}  // namespace

void callTelemetry(const PluginInterfaces& plugin, const Frame& frame, movn::SkipWord skip, std::int32_t selector) {
    // The interface is dereferenced unchecked, here and in the helpers below, so the plugin must
    // have been started.
    host::callTelemetry(*plugin.telemetry, withCallWords(frame, skip, selector), nullptr);
}

void callEngine(const PluginInterfaces& plugin, const Frame& frame, movn::SkipWord skip) {
    host::callEngine(*plugin.engine, withCallWords(frame, skip, 0), nullptr);
}

void callTransmission(const PluginInterfaces& plugin, const Frame& frame, movn::SkipWord skip) {
    host::callTransmission(*plugin.transmission, withCallWords(frame, skip, 0), nullptr);
}

void callController(const PluginInterfaces& plugin, const Frame& frame, movn::SkipWord skip) {
    host::callController(*plugin.controller, withCallWords(frame, skip, 0), nullptr);
}

void callDashboard(const PluginInterfaces& plugin, const Frame& frame, movn::SkipWord skip) {
    host::callDashboard(*plugin.dashboard, withCallWords(frame, skip, 0), nullptr);
}

void callWheelHub(const PluginInterfaces& plugin, const Frame& frame, movn::SkipWord skip) {
    host::callWheelHub(*plugin.wheelHub, withCallWords(frame, skip, 0), nullptr);
}

void callAllData(const PluginInterfaces& plugin, const Frame& frame, movn::SkipWord skip, std::int32_t selector) {
    // One copy serves all six calls, so they see the same data, skip and selector.
    const host::CallRecords records = withCallWords(frame, skip, selector);
    host::callEngine(*plugin.engine, records, nullptr);
    host::callTransmission(*plugin.transmission, records, nullptr);
    host::callController(*plugin.controller, records, nullptr);
    host::callDashboard(*plugin.dashboard, records, nullptr);
    host::callWheelHub(*plugin.wheelHub, records, nullptr);
    host::callTelemetry(*plugin.telemetry, records, nullptr);
}

}  // namespace hosttest
