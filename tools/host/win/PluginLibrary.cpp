#include "tools/host/win/PluginLibrary.h"

namespace host {

namespace {

template <class Fn>
bool resolve(HMODULE module, const char* name, Fn& out, std::string& error) {
    const FARPROC address = ::GetProcAddress(module, name);
    if (address == nullptr) {
        error = std::string("the library has no export ") + name;
        return false;
    }
    out = reinterpret_cast<Fn>(reinterpret_cast<void*>(address));
    return true;
}

}  // namespace

PluginLibrary PluginLibrary::load(const std::wstring& path, std::string& error) {
    PluginLibrary library;
    UniqueModule module(::LoadLibraryW(path.c_str()));
    if (!module) {
        error = "LoadLibraryW failed with error " + std::to_string(::GetLastError());
        return library;
    }
    PluginExports exports;
    if (!resolve(module.get(), movn::GetABIVersionName, exports.getABIVersion, error) ||
        !resolve(module.get(), movn::QueryInterfaceName, exports.queryInterface, error) ||
        !resolve(module.get(), movn::SetLogSinkName, exports.setLogSink, error) ||
        !resolve(module.get(), movn::SetSimulatorEnvName, exports.setSimulatorEnv, error)) {
        return library;
    }
    library.module_ = std::move(module);
    library.exports_ = exports;
    return library;
}

void PluginLibrary::unload() noexcept {
    exports_ = {};
    module_.reset();
}

}  // namespace host
