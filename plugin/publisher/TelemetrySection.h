#pragma once
// The section "Local\HVMOVENNATelemetry" and its view behind an opaque owner: the Windows calls
// live in win/TelemetrySection.cpp (native builds use the heap stand-in of native/), and this
// header keeps <windows.h> out of the plug-in object.

#include <memory>

#include "plugin/publisher/TelemetryBlock.h"

namespace plugin {

inline constexpr const wchar_t* kTelemetrySectionName = kTelemetryBlockNameWide;

struct TelemetrySectionState;
struct TelemetrySectionCloser {
    void operator()(TelemetrySectionState* state) const noexcept;  // unmaps the view, closes the section
};
using TelemetrySection = std::unique_ptr<TelemetrySectionState, TelemetrySectionCloser>;

// Creates (or opens, if it exists) the 1012-byte section in the paging file and maps a write view
// of it; with HV_SHM_DIR set, the file of that name in that folder is made its mirror for native
// readers. Another program that writes the section already, a mirror file that cannot be used,
// and each failure are logged as one "[HVIntegration] [Error] ..." line naming the section (the
// step and the system's error code where there is one). Never empty.
[[nodiscard]] TelemetrySection OpenTelemetrySection();

// The write view, or null when the section or its view could not be made.
[[nodiscard]] void* TelemetryView(const TelemetrySection& section) noexcept;

// Copies the image just published into the mirror file (a memcpy), and now and then (a quarter
// of a second apart) looks at the file and mends what a Linux process did to it, with one line
// per incident. Nothing without a mirror. Called by the publishing thread, as the view is.
void KeepTelemetryMirror(const TelemetrySection& section, const void* image) noexcept;

}  // namespace plugin
