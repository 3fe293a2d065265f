#include "tests/host/PluginHarness.h"

#include <bit>

#include "platform/win/UniqueHandle.h"
#include "tests/support/ChildProcess.h"

namespace hosttest {

std::wstring pluginPath() { return testsupport::programDirectory() + L"HVIntegration.dll"; }

void LogCapture::sink(void* context, std::int32_t level, const char16_t* text, std::uint32_t length) {
    auto* self = static_cast<LogCapture*>(context);
    const std::lock_guard lock(self->mutex_);
    self->lines_.push_back({context, level, std::u16string(text, length)});
}

std::vector<LogLine> LogCapture::lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::u16string> LogCapture::texts() const {
    std::vector<std::u16string> texts;
    for (const LogLine& line : lines()) texts.push_back(line.text);
    return texts;
}

void LogCapture::clear() {
    const std::lock_guard lock(mutex_);
    lines_.clear();
}

bool HeldSection::exists() {
    const win::UniqueHandle probe(::OpenFileMappingW(FILE_MAP_READ, FALSE, kSectionName));
    return static_cast<bool>(probe);
}

bool HeldSection::open() {
    close();
    view_ = win::ReadOnlyBlockView::open(kSectionName, kBlockSize);
    return static_cast<bool>(view_);
}

void HeldSection::close() noexcept { view_.close(); }

Block HeldSection::read() const {
    Block block{};
    if (view_) view_.copyOut(0, block.data(), kBlockSize);
    return block;
}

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
    return resolve(module_, movn::GetABIVersionName, getABIVersion_) &&
           resolve(module_, movn::QueryInterfaceName, queryInterface_) &&
           resolve(module_, movn::SetLogSinkName, setLogSink_) &&
           resolve(module_, movn::SetSimulatorEnvName, setSimulatorEnv_);
}

void LoadedPlugin::unload() noexcept {
    if (module_ != nullptr) ::FreeLibrary(module_);
    module_ = nullptr;
    getABIVersion_ = nullptr;
    queryInterface_ = nullptr;
    setLogSink_ = nullptr;
    setSimulatorEnv_ = nullptr;
}

std::int32_t LoadedPlugin::query(const char16_t* name, void** interfaceOut, std::uint64_t* typeIdOut) const {
    return queryInterface_(name, interfaceOut, typeIdOut);
}

namespace {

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
    return {queryAs<movn::IPluginNotifySpawnV1>(*this),   queryAs<movn::IPluginTelemetryV1>(*this),
            queryAs<movn::IPluginMotorEngineV1>(*this),   queryAs<movn::IPluginTransmissionV1>(*this),
            queryAs<movn::IPluginVehicleControllerV1>(*this), queryAs<movn::IPluginDashboardV1>(*this),
            queryAs<movn::IPluginWheelHubV1>(*this)};
}

PluginInterfaces LoadedPlugin::start() const {
    movn::IPluginV1* const plugin = wrapper();
    if (plugin == nullptr) return {};
    plugin->Start();
    return interfaces();
}

void callTelemetry(const PluginInterfaces& plugin, const Frame& frame, movn::SkipWord skip, std::int32_t selector) {
    plugin.telemetry->OnTelemetry(nullptr, &skip, nullptr, &frame.common, &frame.values1, nullptr, &frame.state1, nullptr,
                                  nullptr, nullptr, selector, &frame.values2, nullptr, &frame.state2);
}

void callEngine(const PluginInterfaces& plugin, const Frame& frame, movn::SkipWord skip) {
    plugin.engine->OnMotorEngine(nullptr, &skip, nullptr, nullptr, nullptr, &frame.engine);
}

void callTransmission(const PluginInterfaces& plugin, const Frame& frame, movn::SkipWord skip) {
    plugin.transmission->OnTransmission(nullptr, &skip, nullptr, nullptr, nullptr, nullptr, nullptr, &frame.transmission);
}

void callController(const PluginInterfaces& plugin, const Frame& frame, movn::SkipWord skip) {
    plugin.controller->OnVehicleController(nullptr, &skip, &frame.controller);
}

void callDashboard(const PluginInterfaces& plugin, const Frame& frame, movn::SkipWord skip) {
    plugin.dashboard->OnDashboard(nullptr, &skip, nullptr, nullptr, nullptr, nullptr, &frame.dashboardA, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, &frame.dashboardB, nullptr, &frame.dashboardC);
}

void callWheelHub(const PluginInterfaces& plugin, const Frame& frame, movn::SkipWord skip) {
    plugin.wheelHub->OnWheelHub(nullptr, &skip, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &frame.wheelA,
                                &frame.wheelB, &frame.placement);
}

void callAllData(const PluginInterfaces& plugin, const Frame& frame, movn::SkipWord skip, std::int32_t selector) {
    callEngine(plugin, frame, skip);
    callTransmission(plugin, frame, skip);
    callController(plugin, frame, skip);
    callDashboard(plugin, frame, skip);
    callWheelHub(plugin, frame, skip);
    callTelemetry(plugin, frame, skip, selector);
}

}  // namespace hosttest
