#pragma once
// Owners of the section handle and its view, and the two calls that obtain them. The Windows
// calls live in win/TelemetrySection.cpp; this header keeps <windows.h> out of the plug-in object.

#include <utility>

namespace plugin {

inline constexpr const wchar_t* kTelemetrySectionName = L"Local\\HVMOVENNATelemetry";

template <void (*Close)(void*) noexcept>
class UniqueOsResource {
public:
    UniqueOsResource() noexcept = default;
    explicit UniqueOsResource(void* value) noexcept : value_(value) {}
    UniqueOsResource(UniqueOsResource&& other) noexcept : value_(other.release()) {}
    UniqueOsResource& operator=(UniqueOsResource&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueOsResource(const UniqueOsResource&) = delete;
    UniqueOsResource& operator=(const UniqueOsResource&) = delete;
    ~UniqueOsResource() { reset(); }

    [[nodiscard]] void* get() const noexcept { return value_; }
    [[nodiscard]] explicit operator bool() const noexcept { return value_ != nullptr; }
    void* release() noexcept { return std::exchange(value_, nullptr); }
    void reset(void* value = nullptr) noexcept {
        void* old = std::exchange(value_, value);
        if (old != nullptr) Close(old);
    }

private:
    void* value_ = nullptr;
};

void CloseSectionHandle(void* handle) noexcept;
void UnmapSectionView(void* view) noexcept;

using SectionHandle = UniqueOsResource<&CloseSectionHandle>;
using SectionView = UniqueOsResource<&UnmapSectionView>;

// Creates (or opens, if it exists) the paging-file-backed 1012-byte section; empty on failure.
[[nodiscard]] SectionHandle CreateTelemetrySection() noexcept;
// Maps a write view of the whole section; empty on failure.
[[nodiscard]] SectionView MapTelemetryView(const SectionHandle& section) noexcept;

}  // namespace plugin
