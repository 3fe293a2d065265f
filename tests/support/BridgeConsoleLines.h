#pragma once
// Console lines of KestroBridge.exe that its end-to-end tests wait for and count, exactly as printed.

namespace testsupport::bridge_lines {

inline constexpr char kCreated[] = "Shared memory space created";  // the start of the line; the size follows
inline constexpr char kWaiting[] = "*** Waiting for game connection ... ***";
inline constexpr char kConnected[] = "*** Game connected ***";
inline constexpr char kGameExit[] = "*** Game exit ***";
inline constexpr char kNotReady[] = "*** Telemetry not ready, restart the game ***";
inline constexpr char kHostGone[] = "*** Halvane not running, exiting... ***";
inline constexpr char kOverrun[] = "*OVERRUN*";

}  // namespace testsupport::bridge_lines
