#pragma once
// A reader's hold on the telemetry section, from outside the plug-in object the way the dashboard
// opens it by name: the system's section under Windows, the native stand-in's block elsewhere.
// Holding it keeps the section alive after the plug-in closes it.

#ifdef _WIN32
#include "platform/win/ReadOnlyBlockView.h"
#else
#include "plugin/publisher/native/SectionStandIn.h"
#endif

#include "plugin/publisher/TelemetryBlock.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace plugin_test {

inline constexpr std::size_t kSectionBlockSize = 1012;

class SectionReader {
public:
#ifdef _WIN32
    static constexpr const wchar_t* kName = plugin::kTelemetryBlockNameWide;

    SectionReader() : block_(win::ReadOnlyBlockView::open(kName, kSectionBlockSize)), view_(block_.bytes()) {}
#else
    SectionReader() : section_(plugin::OpenExistingTelemetrySection()), view_(plugin::TelemetryView(section_)) {}
#endif
    SectionReader(const SectionReader&) = delete;
    SectionReader& operator=(const SectionReader&) = delete;

    [[nodiscard]] bool open() const { return view_ != nullptr; }
    [[nodiscard]] std::vector<unsigned char> bytes() const {
        const auto* first = static_cast<const unsigned char*>(view_);
        return {first, first + kSectionBlockSize};
    }
    template <class T = std::uint32_t>
    [[nodiscard]] T at(std::size_t offset) const {
        T value;
        std::memcpy(&value, static_cast<const unsigned char*>(view_) + offset, sizeof value);
        return value;
    }

private:
#ifdef _WIN32
    win::ReadOnlyBlockView block_;
#else
    plugin::TelemetrySection section_;
#endif
    const void* view_ = nullptr;
};

}  // namespace plugin_test
