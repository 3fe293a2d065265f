#!/usr/bin/env bash
# The bridge under Wine with HV_SHM_DIR on a small tmpfs that fills up: a file without pages left
# by a cleanup, no room for a new file, the file cut while there is no room, then room again.
# After each: the bridge lives, the block by name keeps moving for a Windows reader, one line, no
# stale file, and the mirror is back and moving for a native reader once there is room.
# usage: full_disk_bridge.sh PROBE WINE_RUN BRIDGE GAME DASHBOARD INSPECT SCENARIO
probe="$1" wine_run="$2" bridge="$3" game="$4" dashboard="$5" inspect="$6" scenario="$7"
source "$(dirname "$0")/common.sh"
require_probe "$probe"

export HV_SHM_DIR="$work_dir/shm"
small_disk
mirror="$HV_SHM_DIR/HVKestro"
block_kind=kestro block_size=11561 writer_name=bridge
probe_args=(--car 3) block_marker='"track":"Hostile Ring"'
run=0

start_wine "$work_dir/dashboard.log" "$dashboard" 120
start_writer() {
  run=$((run + 1))
  log="$work_dir/bridge-$run.log"
  start_wine "$log" "$bridge"
  writer_pid=$last_pid
  wait_for_line "$log" "Shared memory space created, size 11561" 20
  start_wine "$work_dir/game-$run.log" "$game" "$(winpath "$scenario")"
  game_pid=$last_pid
  wait_for_line "$work_dir/game-$run.log" "mark serving" 20
}
stop_writer() {
  kill "$game_pid" "$writer_pid"
  wait "$game_pid" "$writer_pid" 2>/dev/null || true
}

full_disk "*** HV_SHM_DIR file $(winpath "$mirror")" " ***"
echo "the bridge outlived a full disk"
