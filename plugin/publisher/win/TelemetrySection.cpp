#include <windows.h>

#include "plugin/publisher/TelemetryBlock.h"
#include "plugin/publisher/TelemetrySection.h"

namespace plugin {

void CloseSectionHandle(void* handle) noexcept { ::CloseHandle(handle); }

void UnmapSectionView(void* view) noexcept { ::UnmapViewOfFile(view); }

SectionHandle CreateTelemetrySection() noexcept {
    return SectionHandle(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                              static_cast<DWORD>(kTelemetryBlockSize),
                                              kTelemetrySectionName));
}

SectionView MapTelemetryView(const SectionHandle& section) noexcept {
    return SectionView(::MapViewOfFile(section.get(), FILE_MAP_WRITE, 0, 0, kTelemetryBlockSize));
}

}  // namespace plugin
