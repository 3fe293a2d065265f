#pragma once
// Where a block's mirror file goes: the folder named by HV_SHM_DIR joined with the block's name
// without its "Local\" namespace. Plain string work, no <windows.h>, so it is tested natively.

#include <string>
#include <string_view>

namespace win {

inline constexpr wchar_t kMirrorVariable[] = L"HV_SHM_DIR";

// The block's name without a leading "Local\" or "Global\".
[[nodiscard]] inline std::wstring_view mirrorFileName(std::wstring_view sectionName) {
    for (std::wstring_view prefix : {std::wstring_view{L"Local\\"}, std::wstring_view{L"Global\\"}})
        if (sectionName.starts_with(prefix)) return sectionName.substr(prefix.size());
    return sectionName;
}

// folder: the variable's value. Under Wine a value starting with '/' is a Linux folder, reached
// through drive Z: (the Linux root); anything else is a Windows folder, used as it is. Empty when
// the value names no folder, which leaves the mirror off.
[[nodiscard]] inline std::wstring mirrorFilePath(std::wstring_view folder, std::wstring_view sectionName, bool underWine) {
    if (folder.empty()) return {};
    std::wstring path;
    if (underWine && folder.front() == L'/') {
        path = L"Z:";
        for (wchar_t c : folder) {
            if (c != L'/') path += c;
            else if (!path.ends_with(L'\\')) path += L'\\';  // "//" is one separator in Linux
        }
    } else {
        path = folder;
    }
    while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/') && !path.ends_with(L":\\")) path.pop_back();
    if (!path.ends_with(L'\\') && !path.ends_with(L'/')) path += L'\\';
    path += mirrorFileName(sectionName);
    return path;
}

}  // namespace win
