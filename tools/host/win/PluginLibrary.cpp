/*
 * Loads the plug-in DLL and offers its exported functions as one set, complete or empty. load()
 * opens the module and looks up four exports by name; the result takes over the module only when
 * every lookup succeeded, and otherwise comes back empty with the reason in error. unload() drops
 * the function pointers before releasing the module they point into.
 */
#include "tools/host/win/PluginLibrary.h"

#include "tools/common/win/SystemText.h"

namespace host {

namespace {

template <class Fn>
bool resolve(HMODULE module, const std::wstring& path, const char* name, Fn& out, std::string& error) {
    const FARPROC address = ::GetProcAddress(module, name);
    if (address == nullptr) {
        error = tools::win::toUtf8(path) + ": no export " + name + ": " + tools::win::systemText(::GetLastError());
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
        error = tools::win::toUtf8(path) + ": cannot be loaded: " + tools::win::systemText(::GetLastError());
        return library;
    }
    PluginExports exports;
    // The || chain stops at the first missing export, so error names that one; the local module is
    // then given up on return.
    if (!resolve(module.get(), path, movn::GetABIVersionName, exports.getABIVersion, error) ||
        !resolve(module.get(), path, movn::QueryInterfaceName, exports.queryInterface, error) ||
        !resolve(module.get(), path, movn::SetLogSinkName, exports.setLogSink, error) ||
        !resolve(module.get(), path, movn::SetSimulatorEnvName, exports.setSimulatorEnv, error)) {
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
