#include "plugin/publisher/TelemetrySection.h"

#include <windows.h>

#include <string>

#include "platform/win/BlockMirror.h"
#include "platform/win/BlockWriterClaim.h"
#include "platform/win/NamedSection.h"
#include "plugin/frame/Logging.h"
#include "plugin/publisher/TelemetryBlock.h"

namespace plugin {

namespace {

// How often the publishing thread looks at the mirror file: a few system calls each time.
constexpr ULONGLONG kMirrorCheckPeriodMs = 250;

std::u16string utf16(const std::wstring& text) { return {text.begin(), text.end()}; }
std::u16string utf16(const char* text) { return ToUTF16(text, std::char_traits<char>::length(text)); }

void logError(const std::wstring& what) {
    LogFormat(kLogLevel, u"[HVIntegration] [Error] Section {}: {}", utf16(kTelemetrySectionName), utf16(what));
}

}  // namespace

struct TelemetrySectionState {
    // Released in reverse: the mirror, the section, then the claim.
    win::BlockWriterClaim claim;
    win::NamedSection section;
    win::BlockMirror mirror;
    ULONGLONG lastMirrorCheck = 0;
};

void TelemetrySectionCloser::operator()(TelemetrySectionState* state) const noexcept { delete state; }

TelemetrySection OpenTelemetrySection() {
    TelemetrySection owner{new TelemetrySectionState};
    const std::u16string name = utf16(kTelemetrySectionName);
    // A replacing spawn of this process holds the claim too; only another process is a writer.
    owner->claim = win::BlockWriterClaim::claim(kTelemetrySectionName, L"HVIntegration.dll");
    if (owner->claim.anotherWriter()) {
        const std::wstring& who = owner->claim.otherWriter();
        logError(L"another program writes it (" + (who.empty() ? std::wstring{L"unknown"} : who) + L"); both now write it");
    }
    owner->section = win::NamedSection::create(kTelemetrySectionName, static_cast<std::uint32_t>(kTelemetryBlockSize));
    if (!owner->section) {
        LogFormat(kLogLevel, u"[HVIntegration] [Error] Section {}: cannot {}, error {}", name,
                  utf16(owner->section.failedStep()), owner->section.errorCode());
        return owner;
    }
    const std::wstring mirrorPath = win::mirrorFileFromEnvironment(kTelemetrySectionName);
    if (!mirrorPath.empty()) {
        static_cast<void>(owner->mirror.open(mirrorPath, static_cast<std::uint32_t>(kTelemetryBlockSize), owner->section.view(),
                                             [](const std::wstring& line) {
            // The first letter in lower case after the section's name: "cannot open the file ...".
            std::wstring text = line;
            if (text.starts_with(L"Cannot ")) text[0] = L'c';
            logError(text);
        }));
        owner->lastMirrorCheck = ::GetTickCount64();
    }
    return owner;
}

void* TelemetryView(const TelemetrySection& section) noexcept { return section ? section->section.view() : nullptr; }

void KeepTelemetryMirror(const TelemetrySection& section, const void* image) noexcept {
    if (!section) return;
    TelemetrySectionState& state = *section;
    state.mirror.copy(image);
    if (!state.mirror.path().empty()) {
        const ULONGLONG now = ::GetTickCount64();
        if (now - state.lastMirrorCheck < kMirrorCheckPeriodMs) return;
        state.lastMirrorCheck = now;
        try {
            state.mirror.check(image);
        } catch (...) {
            // Only a line could not be made (no memory): the block is published all the same.
        }
    }
}

}  // namespace plugin
