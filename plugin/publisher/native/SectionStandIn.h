#pragma once
// The native stand-in's reader side, for tests that look at the block from outside the plug-in
// object the way the dashboard opens the section by name.

#include "plugin/publisher/TelemetrySection.h"

namespace plugin {

// An owner of the existing block, or empty when no owner has made it; like the system's section,
// the block lives on while this owner holds it.
[[nodiscard]] TelemetrySection OpenExistingTelemetrySection();

}  // namespace plugin
