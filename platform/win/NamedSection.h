#pragma once
// A named read/write section and its one writable view: backed by the paging file, or by a file
// of exactly the section's size, so that programs outside Windows (native Linux readers of a Wine
// prefix) can map the same pages. Either way the section has the same name, size and access.
// A failure keeps which step failed and the system's error code of that step.

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/win/MirrorPath.h"
#include "platform/win/UniqueHandle.h"
#include "platform/win/Wine.h"

namespace win {

class NamedSection {
public:
    NamedSection() = default;

    // Creates the section, or opens it when an object of that name exists already.
    static NamedSection create(const wchar_t* name, std::uint32_t size) noexcept {
        NamedSection section;
        section.mapAs(INVALID_HANDLE_VALUE, name, size);
        return section;
    }

    // The same over the file at filePath: created when missing, set to size when it has another
    // size, kept when the section closes.
    static NamedSection createOverFile(const wchar_t* name, std::uint32_t size, const std::wstring& filePath) noexcept {
        NamedSection section;
        if (section.openFileAtSize(filePath, size)) section.mapAs(section.file_.get(), name, size);
        return section;
    }

    [[nodiscard]] explicit operator bool() const noexcept { return static_cast<bool>(view_); }
    [[nodiscard]] void* view() const noexcept { return view_.get(); }
    [[nodiscard]] bool hasMapping() const noexcept { return static_cast<bool>(mapping_); }
    // The section was there before (another process, or an earlier run, still holds it).
    [[nodiscard]] bool existedBefore() const noexcept { return existedBefore_; }
    // Empty while nothing failed.
    [[nodiscard]] const char* failedStep() const noexcept { return failedStep_; }
    [[nodiscard]] std::uint32_t errorCode() const noexcept { return errorCode_; }

private:
    void mapAs(HANDLE backing, const wchar_t* name, std::uint32_t size) noexcept {
        mapping_.reset(::CreateFileMappingW(backing, nullptr, PAGE_READWRITE, 0, size, name));
        if (!mapping_) {
            fail("create the section");
            return;
        }
        existedBefore_ = ::GetLastError() == ERROR_ALREADY_EXISTS;
        view_.reset(::MapViewOfFile(mapping_.get(), FILE_MAP_WRITE, 0, 0, size));
        if (!view_) fail("map the view");
    }
    bool openFileAtSize(const std::wstring& filePath, std::uint32_t size) noexcept {
        // Other processes (a replacing instance, readers, an editor) may open it too.
        file_.reset(::CreateFileW(filePath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file_) return fail("open the file");
        LARGE_INTEGER current{};
        if (!::GetFileSizeEx(file_.get(), &current)) return fail("read the file's size");
        if (current.QuadPart == static_cast<LONGLONG>(size)) return true;
        LARGE_INTEGER wanted{};
        wanted.QuadPart = static_cast<LONGLONG>(size);
        if (!::SetFilePointerEx(file_.get(), wanted, nullptr, FILE_BEGIN) || !::SetEndOfFile(file_.get()))
            return fail("set the file's size");
        return true;
    }
    bool fail(const char* step) noexcept {
        failedStep_ = step;
        errorCode_ = ::GetLastError();
        return false;
    }

    // Closed in reverse: the view, then the section, then the file it lies over.
    UniqueFileHandle file_;
    UniqueHandle mapping_;
    UniqueView view_;
    bool existedBefore_ = false;
    const char* failedStep_ = "";
    std::uint32_t errorCode_ = 0;
};

// The mirror file for a section from HV_SHM_DIR, or empty when the variable is unset or empty.
[[nodiscard]] inline std::wstring mirrorFileFromEnvironment(const wchar_t* sectionName) {
    const DWORD needed = ::GetEnvironmentVariableW(kMirrorVariable, nullptr, 0);
    if (needed <= 1) return {};
    std::wstring value(needed, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(kMirrorVariable, value.data(), needed);
    if (got == 0 || got >= needed) return {};
    value.resize(got);
    return mirrorFilePath(value, sectionName, runningUnderWine());
}

// The section as the caller's block needs it: over the mirror file when HV_SHM_DIR asks for one,
// otherwise (or when that file cannot be used, after telling onMirrorFailure) over the paging file.
template <class OnMirrorFailure>
[[nodiscard]] NamedSection createBlockSection(const wchar_t* name, std::uint32_t size, OnMirrorFailure&& onMirrorFailure) {
    const std::wstring mirrorPath = mirrorFileFromEnvironment(name);
    if (!mirrorPath.empty()) {
        NamedSection mirrored = NamedSection::createOverFile(name, size, mirrorPath);
        if (mirrored) return mirrored;
        onMirrorFailure(mirrorPath, static_cast<const NamedSection&>(mirrored));
    }
    return NamedSection::create(name, size);
}

}  // namespace win
