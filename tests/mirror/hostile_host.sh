#!/usr/bin/env bash
# HVIntegration.dll publishes under Wine with HV_SHM_DIR set, inside a MovennaHost.exe that has
# crash handlers of its own installed first, while a Linux process cuts, grows, replaces, deletes
# the mirror file and makes it read-only. After each: the host lives (its handlers never saw a
# fault), the section by name keeps moving for a Windows reader, the plug-in logged one
# "[HVIntegration] [Error] ..." line, and the file is back and moving for a native reader where it
# can be. Then a link to a decoy of another size and a folder: left untouched, one line each.
# usage: hostile_host.sh PROBE WINE_RUN HOST DLL INSPECT SCENARIO
probe="$1" wine_run="$2" host="$3" dll="$4" inspect="$5" scenario="$6"
source "$(dirname "$0")/common.sh"
require_probe "$probe"

export HV_SHM_DIR="$work_dir/shm"
mkdir "$HV_SHM_DIR"
mirror="$HV_SHM_DIR/HVMOVENNATelemetry"
shown="$(winpath "$mirror")"
log="$work_dir/host.log"
prefix="[HVIntegration] [Error] Section Local\\HVMOVENNATelemetry: HV_SHM_DIR file $shown"

start_wine "$log" "$host" --crash-handlers --dll "$(winpath "$dll")" "$(winpath "$scenario")"
host_pid=$last_pid
wait_for_file "$mirror" 1012 20
"$probe" movenna "$mirror" --wait-moving 5 >/dev/null || fail "the mirror does not move before the first cut"

block_kind=movenna block_size=1012 writer_pid=$host_pid writer_name=host
probe_args=() block_marker='"setupSourceWord":22'
writer_check() {
  if grep -qF "MovennaHost: " "$log"; then fail "$1: the host's handlers saw a fault: $(cat "$log")"; fi
}

incidents "$prefix" "" 5000

kill "$host_pid"
echo "the host outlived every incident: $(grep -cF "$prefix" "$log") lines"

# Never written through: a link to a decoy of another size, a folder.
for kind in link folder; do
  rm -rf "$mirror"
  if [[ "$kind" == link ]]; then
    head -c 5000 /dev/zero | tr '\0' '\253' >"$work_dir/decoy"
    ln -s "$work_dir/decoy" "$mirror"
    expected="$prefix is 5000 bytes, not the block's 1012, left untouched; using the paging file"
  else
    mkdir "$mirror"
    expected="$prefix is a folder, left untouched; using the paging file"
  fi
  "$wine_run" "$host" --dll "$(winpath "$dll")" "$(winpath "$(dirname "$0")/mirror_drive.movenna")" >"$work_dir/start-$kind.log" 2>&1 </dev/null ||
    fail "$kind: the host failed: $(cat "$work_dir/start-$kind.log")"
  grep -qF -- "$expected" "$work_dir/start-$kind.log" || fail "$kind: no line \"$expected\": $(cat "$work_dir/start-$kind.log")"
  (($(grep -cF -- "$prefix" "$work_dir/start-$kind.log") == 1)) || fail "$kind: more than one line: $(cat "$work_dir/start-$kind.log")"
done
[[ "$(head -c 5000 /dev/zero | tr '\0' '\253' | cmp - "$work_dir/decoy" && echo same)" == same ]] || fail "the decoy changed"
[[ -d "$mirror" && -z "$(ls -A "$mirror")" ]] || fail "the folder changed"
echo "a link to a decoy and a folder: one line each, left untouched"
