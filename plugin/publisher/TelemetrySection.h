#pragma once
// The section "Local\HVMOVENNATelemetry" and its view behind an opaque owner: the Windows calls
// live in win/TelemetrySection.cpp (native builds use the heap stand-in of native/), and this
// header keeps <windows.h> out of the plug-in object.

#include <memory>

namespace plugin {

inline constexpr const wchar_t* kTelemetrySectionName = L"Local\\HVMOVENNATelemetry";

struct TelemetrySectionState;
struct TelemetrySectionCloser {
    void operator()(TelemetrySectionState* state) const noexcept;  // unmaps the view, closes the section
};
using TelemetrySection = std::unique_ptr<TelemetrySectionState, TelemetrySectionCloser>;

// Creates (or opens, if it exists) the 1012-byte section and maps a write view of it: over the
// HV_SHM_DIR file when that variable is set, otherwise (or when the file cannot be used) over the
// paging file. Each failure is logged as one "[HVIntegration] [Error] ..." line naming the
// section, the step and the system's error code. Never empty.
[[nodiscard]] TelemetrySection OpenTelemetrySection();

// The write view, or null when the section or its view could not be made.
[[nodiscard]] void* TelemetryView(const TelemetrySection& section) noexcept;

}  // namespace plugin
