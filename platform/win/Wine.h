#pragma once
// Whether the program runs inside Wine, which behaves differently from Windows in ways a program
// must know (a console that claims escape sequences it shows as text; drive Z: for Linux paths).

#include <windows.h>

namespace win {

// Only Wine's ntdll exports wine_get_version.
[[nodiscard]] inline bool runningUnderWine() noexcept {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace win
