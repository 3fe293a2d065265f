#include "plugin/publisher/TelemetrySection.h"

#include <string>

#include "platform/win/NamedSection.h"
#include "plugin/frame/Logging.h"
#include "plugin/publisher/TelemetryBlock.h"

namespace plugin {

struct TelemetrySectionState {
    win::NamedSection section;
};

void TelemetrySectionCloser::operator()(TelemetrySectionState* state) const noexcept { delete state; }

namespace {

std::u16string utf16(const std::wstring& text) { return {text.begin(), text.end()}; }
std::u16string utf16(const char* text) { return ToUTF16(text, std::char_traits<char>::length(text)); }

}  // namespace

TelemetrySection OpenTelemetrySection() {
    TelemetrySection owner{new TelemetrySectionState};
    const std::u16string name = utf16(kTelemetrySectionName);
    owner->section = win::createBlockSection(kTelemetrySectionName, static_cast<std::uint32_t>(kTelemetryBlockSize),
                                             [&](const std::wstring& path, const win::NamedSection& failed) {
        LogFormat(kLogLevel, u"[HVIntegration] [Error] Section {}: cannot {} (HV_SHM_DIR file {}), error {}; using the paging file",
                  name, utf16(failed.failedStep()), utf16(path), failed.errorCode());
    });
    if (!owner->section) {
        LogFormat(kLogLevel, u"[HVIntegration] [Error] Section {}: cannot {}, error {}", name,
                  utf16(owner->section.failedStep()), owner->section.errorCode());
    }
    return owner;
}

void* TelemetryView(const TelemetrySection& section) noexcept { return section ? section->section.view() : nullptr; }

}  // namespace plugin
