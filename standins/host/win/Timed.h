#pragma once
// --timed: OnTelemetry in a tight loop, the calls per second that the plug-in sustains, and the
// block's count checked against the calls made.

#include "standins/host/scenario/Records.h"
#include "standins/host/win/Host.h"

namespace host {

// After host.begin(); false on a plug-in fault. seconds > 0.
bool runTimed(Host& host, double seconds, RecordSet& records);

}  // namespace host
