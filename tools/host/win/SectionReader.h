#pragma once
// Read-only view of "Local\HVMOVENNATelemetry", opened the first time it exists and then held,
// as the dashboard holds it: the last image stays readable after the plug-in closes its side.

#include <windows.h>

#include <optional>

#include "tools/host/scenario/Block.h"
#include "platform/win/UniqueHandle.h"

namespace host {

inline constexpr const wchar_t* kSectionName = L"Local\\HVMOVENNATelemetry";

class SectionReader {
public:
    // The block now, or nothing while no section of that name exists.
    [[nodiscard]] std::optional<BlockWords> read();
    [[nodiscard]] bool open() const noexcept { return static_cast<bool>(view_); }

private:
    bool tryOpen();

    win::UniqueHandle section_;
    win::UniqueView view_;  // declared after the handle: unmapped before it is closed
};

}  // namespace host
