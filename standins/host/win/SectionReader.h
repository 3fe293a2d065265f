#pragma once
// Read-only view of "Local\HVMOVENNATelemetry", opened the first time it exists and then held,
// as the dashboard holds it: the last image stays readable after the plug-in closes its side.

#include <optional>

#include "platform/win/ReadOnlyBlockView.h"
#include "plugin/publisher/TelemetryBlock.h"
#include "standins/host/scenario/Block.h"

namespace host {

inline constexpr const wchar_t* kSectionName = plugin::kTelemetryBlockNameWide;

class SectionReader {
public:
    // The block now, or nothing while no section of that name exists.
    [[nodiscard]] std::optional<BlockWords> read();
    [[nodiscard]] bool open() const noexcept { return static_cast<bool>(view_); }

private:
    win::ReadOnlyBlockView view_;
};

}  // namespace host
