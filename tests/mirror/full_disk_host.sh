#!/usr/bin/env bash
# HVIntegration.dll publishes under Wine, inside a MovennaHost.exe with crash handlers of its own,
# with HV_SHM_DIR on a small tmpfs that fills up: a file without pages left by a cleanup, no room
# for a new file, the file cut while there is no room, then room again. After each: the host lives
# (its handlers never saw a fault), the section by name keeps moving for a Windows reader, one
# line, no stale file, and the mirror is back and moving for a native reader once there is room.
# usage: full_disk_host.sh PROBE WINE_RUN HOST DLL INSPECT SCENARIO
probe="$1" wine_run="$2" host="$3" dll="$4" inspect="$5" scenario="$6"
source "$(dirname "$0")/common.sh"
require_probe "$probe"

export HV_SHM_DIR="$work_dir/shm"
small_disk
mirror="$HV_SHM_DIR/HVMOVENNATelemetry"
block_kind=movenna block_size=1012 writer_name=host
probe_args=() block_marker='"setupSourceWord":22'
run=0
writer_check() {
  if grep -qF "MovennaHost: " "$log"; then fail "$1: the host's handlers saw a fault: $(cat "$log")"; fi
}

start_writer() {
  run=$((run + 1))
  log="$work_dir/host-$run.log"
  start_wine "$log" "$host" --crash-handlers --dll "$(winpath "$dll")" "$(winpath "$scenario")"
  writer_pid=$last_pid
  wait_for_line "$log" "Section Local\\HVMOVENNATelemetry" 20
}
stop_writer() {
  kill "$writer_pid"
  wait "$writer_pid" 2>/dev/null || true
}

full_disk "[HVIntegration] [Error] Section Local\\HVMOVENNATelemetry: HV_SHM_DIR file $(winpath "$mirror")" ""
echo "the host outlived a full disk"
