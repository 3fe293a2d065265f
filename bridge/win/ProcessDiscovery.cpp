/*
 * Looks up processes by executable name and modules by path, giving 0 both for no match and for a
 * failed query. The two process lookups share one snapshot walk and differ only in the id they
 * pass over. An id found this way is what the module lookup takes; each call looks afresh, and
 * nothing is cached between calls.
 */
#include "bridge/win/ProcessDiscovery.h"

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <array>

#include "platform/win/UniqueHandle.h"

namespace bridge {

namespace {

std::uint32_t firstProcessId(std::wstring_view exeName, std::uint32_t skippedId) {
    win::UniqueFileHandle snapshot{::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)};
    if (!snapshot) return 0;

    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID != skippedId && exeName == std::wstring_view{entry.szExeFile}) return entry.th32ProcessID;
    }
    return 0;
}

}  // namespace

// Process id 0 is the system's idle process, never one of the names looked for.
std::uint32_t findProcessId(std::wstring_view exeName) { return firstProcessId(exeName, 0); }

std::uint32_t findProcessIdOtherThan(std::wstring_view exeName, std::uint32_t skippedId) {
    return firstProcessId(exeName, skippedId);
}

std::uintptr_t findModuleBase(std::uint32_t processId, std::wstring_view moduleName) {
    win::UniqueHandle process{::OpenProcess(PROCESS_ALL_ACCESS, TRUE, processId)};
    if (!process) return 0;

    std::array<HMODULE, 1024> modules{};
    DWORD bytesNeeded = 0;
    if (!::K32EnumProcessModules(process.get(), modules.data(), sizeof modules, &bytesNeeded)) return 0;
    if (bytesNeeded < sizeof(HMODULE)) return 0;

    // bytesNeeded covers the whole module list even when the array is too small: 12000 bytes of
    // 8-byte handles mean 1500 modules, of which only the first 1024 were stored.
    const std::size_t listed = std::min<std::size_t>(bytesNeeded / sizeof(HMODULE), modules.size());
    for (std::size_t i = 0; i < listed; ++i) {
        std::array<wchar_t, MAX_PATH> path{};
        const DWORD length = ::K32GetModuleFileNameExW(process.get(), modules[i], path.data(), MAX_PATH);
        // One unreadable path does not end the search.
        if (length == 0) continue;
        if (std::wstring_view{path.data(), length}.find(moduleName) != std::wstring_view::npos) {
            return reinterpret_cast<std::uintptr_t>(modules[i]);
        }
    }
    return 0;
}

}  // namespace bridge
