#pragma once
// The plug-in DLL as a host loads it: by path, the four exports found by name.

#include <windows.h>

#include <string>

#include "plugin/sdk/movn/Plugin.h"
#include "platform/win/UniqueHandle.h"

namespace host {

struct ModuleTraits {
    using Value = HMODULE;
    static Value empty() noexcept { return nullptr; }
    static bool isEmpty(Value module) noexcept { return module == nullptr; }
    static void close(Value module) noexcept { ::FreeLibrary(module); }
};
using UniqueModule = win::UniqueResource<ModuleTraits>;

struct PluginExports {
    movn::GetABIVersionFn getABIVersion = nullptr;
    movn::QueryInterfaceFn queryInterface = nullptr;
    movn::SetLogSinkFn setLogSink = nullptr;
    movn::SetSimulatorEnvFn setSimulatorEnv = nullptr;
};

class PluginLibrary {
public:
    // Empty library and a message in error, naming the path and giving the system's text, when
    // loading or an export fails.
    static PluginLibrary load(const std::wstring& path, std::string& error);

    [[nodiscard]] bool loaded() const noexcept { return static_cast<bool>(module_); }
    [[nodiscard]] const PluginExports& exports() const noexcept { return exports_; }
    // FreeLibrary now; the exports are gone afterwards.
    void unload() noexcept;

private:
    UniqueModule module_;
    PluginExports exports_;
};

}  // namespace host
