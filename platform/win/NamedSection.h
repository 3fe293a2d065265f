#pragma once
// A named read/write section backed by the paging file, and its one writable view. A block's
// HV_SHM_DIR file is a mirror of it kept by BlockMirror, never its memory.
// A failure keeps which step failed and the system's error code of that step.

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/win/MirrorPath.h"
#include "platform/win/StepResult.h"
#include "platform/win/UniqueHandle.h"
#include "platform/win/Wine.h"

namespace win {

#ifdef HV_TEST_HOOKS
// Test builds only: runs as part of each mapping of a view, standing for a system whose
// successful calls leave something else in the thread's last error.
namespace test_hooks {
inline void (*afterViewMapped)() = nullptr;
}  // namespace test_hooks
#endif

// MapViewOfFile, with the test build's hook inside it: whatever reads the last error after the
// mapping sees what the hook left there.
[[nodiscard]] inline void* mapWritableView(HANDLE mapping, std::uint32_t size) noexcept {
    void* view = ::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, size);
#ifdef HV_TEST_HOOKS
    if (view != nullptr && test_hooks::afterViewMapped != nullptr) test_hooks::afterViewMapped();
#endif
    return view;
}

class NamedSection {
public:
    NamedSection() = default;

    // Creates the section, or opens it when an object of that name exists already.
    static NamedSection create(const wchar_t* name, std::uint32_t size) noexcept {
        NamedSection section;
        section.mapping_.reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name));
        if (!section.mapping_) {
            section.result_.fail(Step::createSection);
            return section;
        }
        // At once: any later call may set the thread's last error.
        section.existedBefore_ = ::GetLastError() == ERROR_ALREADY_EXISTS;
        section.view_.reset(mapWritableView(section.mapping_.get(), size));
        if (!section.view_) {
            section.result_.fail(Step::mapView);
            return section;
        }
        section.size_ = size;
        return section;
    }

    [[nodiscard]] explicit operator bool() const noexcept { return static_cast<bool>(view_); }
    [[nodiscard]] void* view() const noexcept { return view_.get(); }
    [[nodiscard]] unsigned char* bytes() const noexcept { return view_.bytes(); }
    // The section's start as a T, asserted to fit the section and T's alignment.
    template <class T>
    [[nodiscard]] T* as() const noexcept {
        return view_.as<T>(size_);
    }
    [[nodiscard]] bool hasMapping() const noexcept { return static_cast<bool>(mapping_); }
    // The section was there before (another process, or an earlier run, still holds it).
    [[nodiscard]] bool existedBefore() const noexcept { return existedBefore_; }
    // Empty while nothing failed.
    [[nodiscard]] const char* failedStep() const noexcept { return result_.text(); }
    [[nodiscard]] std::uint32_t errorCode() const noexcept { return result_.errorCode(); }
    [[nodiscard]] const StepResult& result() const noexcept { return result_; }

private:
    // Closed in reverse: the view, then the section.
    UniqueHandle mapping_;
    UniqueView view_;
    std::uint32_t size_ = 0;  // mapped bytes, while the view is there
    bool existedBefore_ = false;
    StepResult result_;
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

}  // namespace win
