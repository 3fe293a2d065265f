#pragma once
// Loading the real HVIntegration.dll in the test process as the simulator does, capturing its log
// lines, holding its shared section open like the dashboard, and building host records by offset.

#include <windows.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plugin/sdk/movn/Plugin.h"
#include "standins/host/win/HostCalls.h"
#include "platform/win/ReadOnlyBlockView.h"

namespace hosttest {

inline constexpr std::uint32_t kBlockSize = 1012;
inline constexpr const wchar_t* kSectionName = L"Local\\HVMOVENNATelemetry";
using Block = std::array<std::uint32_t, kBlockSize / 4>;

std::wstring pluginPath();

struct LogLine {
    void* context;
    std::int32_t level;
    std::u16string text;
};

// A log sink that keeps every line; its context is the capture itself.
class LogCapture {
public:
    static void sink(void* context, std::int32_t level, const char16_t* text, std::uint32_t length);
    [[nodiscard]] std::vector<LogLine> lines() const;
    [[nodiscard]] std::vector<std::u16string> texts() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};

// "Local\HVMOVENNATelemetry" opened read-only and held until close().
class HeldSection {
public:
    [[nodiscard]] static bool exists();
    bool open();
    void close() noexcept;
    [[nodiscard]] Block read() const;

private:
    win::ReadOnlyBlockView view_;
};

[[nodiscard]] float asFloat(std::uint32_t bits) noexcept;
[[nodiscard]] std::uint32_t floatBits(float value) noexcept;
[[nodiscard]] inline std::uint32_t at(const Block& block, std::uint32_t offset) { return block[offset / 4]; }

// Writes value at a byte offset of a host record, the way the host lays its records out.
template <class Record, class T>
void put(Record& record, std::size_t offset, T value) {
    static_assert(std::is_trivially_copyable_v<Record> && std::is_trivially_copyable_v<T>);
    std::memcpy(reinterpret_cast<unsigned char*>(&record) + offset, &value, sizeof value);
}

// One frame's records as the host hands them over, all zero to begin with (the setup and the call
// words are the host stand-in's; the calls below take skip and selector as arguments), and the
// interfaces, laid out and called exactly as MovennaHost does.
using Frame = host::CallRecords;
using PluginInterfaces = host::Interfaces;

// One load of the DLL, with the calls a host makes, through the virtual tables only.
class LoadedPlugin {
public:
    LoadedPlugin() = default;
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;
    ~LoadedPlugin() { unload(); }

    // False when the library or one of its exports is missing.
    bool load();
    void unload() noexcept;
    [[nodiscard]] HMODULE module() const noexcept { return module_; }
    [[nodiscard]] const movn::GetABIVersionFn& getABIVersion() const noexcept { return getABIVersion_; }

    std::int32_t query(const char16_t* name, void** interfaceOut, std::uint64_t* typeIdOut) const;
    void setLogSink(void* context, movn::LogSinkCallback callback) const { setLogSink_(context, callback); }
    void setSimulatorEnv(const char16_t* a, std::int32_t n, const char16_t* b, const char16_t* c) const {
        setSimulatorEnv_(a, n, b, c);
    }

    // The wrapper's IPluginV1, and every other interface as the registry gives it now.
    [[nodiscard]] movn::IPluginV1* wrapper() const;
    [[nodiscard]] PluginInterfaces interfaces() const;
    // Start through the wrapper and the interfaces of the new object.
    PluginInterfaces start() const;

private:
    HMODULE module_ = nullptr;
    movn::GetABIVersionFn getABIVersion_ = nullptr;
    movn::QueryInterfaceFn queryInterface_ = nullptr;
    movn::SetLogSinkFn setLogSink_ = nullptr;
    movn::SetSimulatorEnvFn setSimulatorEnv_ = nullptr;
};

// The data callbacks with the frame's records at their parameter positions.
void callTelemetry(const PluginInterfaces& plugin, const Frame& frame, movn::SkipWord skip = 0, std::int32_t selector = 0);
void callEngine(const PluginInterfaces& plugin, const Frame& frame, movn::SkipWord skip = 0);
void callTransmission(const PluginInterfaces& plugin, const Frame& frame, movn::SkipWord skip = 0);
void callController(const PluginInterfaces& plugin, const Frame& frame, movn::SkipWord skip = 0);
void callDashboard(const PluginInterfaces& plugin, const Frame& frame, movn::SkipWord skip = 0);
void callWheelHub(const PluginInterfaces& plugin, const Frame& frame, movn::SkipWord skip = 0);
// All six, one after the other, OnTelemetry last.
void callAllData(const PluginInterfaces& plugin, const Frame& frame, movn::SkipWord skip = 0, std::int32_t selector = 0);

}  // namespace hosttest
