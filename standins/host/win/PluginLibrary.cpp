/*
 * Loads a plug-in DLL and looks up its four exports, giving either a complete library or an empty
 * one with an error text. load() holds the module in a local until every export is found. The
 * helpers above it word the failures, reading the file's first bytes when the system calls it a
 * bad image.
 */
#include "standins/host/win/PluginLibrary.h"

#include <vector>

#include "platform/win/UniqueHandle.h"
#include "libs/support/SystemMessage.h"
#include "libs/support/win/SystemText.h"

namespace host {

namespace {

// Fn must match the export's real signature, since the casts check nothing. out is left alone on
// failure.
template <class Fn>
bool resolve(HMODULE module, const std::wstring& path, const char* name, Fn& out, std::string& error) {
    const FARPROC address = ::GetProcAddress(module, name);
    if (address == nullptr) {
        error = tools::win::toUtf8(path) + ": no export " + name + ": " + tools::win::systemText(::GetLastError(), name);
        return false;
    }
    out = reinterpret_cast<Fn>(reinterpret_cast<void*>(address));
    return true;
}

// The first bytes of a file, as many as a program image's headers take; empty when it cannot be read.
std::vector<unsigned char> fileStart(const std::wstring& path) {
    std::vector<unsigned char> bytes(4096);
    const win::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD read = 0;
    // A failed open or read counts as 0 bytes, and a short file gives just what it has: 300 bytes
    // stay 300 after the resize.
    if (!file || !::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) read = 0;
    bytes.resize(read);
    return bytes;
}

std::string loadFailureText(const std::wstring& path, DWORD error) {
    const std::string utf8 = tools::win::toUtf8(path);
    // The system's own words for a bad image name neither the file nor the 32/64-bit question
    // that is nearly always the reason.
    if (error == ERROR_BAD_EXE_FORMAT)
        return tools::notA64BitDllText(tools::imageMachine(fileStart(path))) + " (error " + std::to_string(error) + ")";
    return tools::win::fileProblemText(utf8, error);
}

}  // namespace

PluginLibrary PluginLibrary::load(const std::wstring& path, std::string& error) {
    PluginLibrary library;
    UniqueModule module(::LoadLibraryW(path.c_str()));
    if (!module) {
        error = tools::win::toUtf8(path) + ": cannot be loaded: " + loadFailureText(path, ::GetLastError());
        return library;
    }
    PluginExports exports;
    // The chain stops at the first missing export, so error names that one; returning from here
    // frees the DLL through module.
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
    // The addresses point into the DLL, so they are cleared before it is freed.
    exports_ = {};
    module_.reset();
}

}  // namespace host
