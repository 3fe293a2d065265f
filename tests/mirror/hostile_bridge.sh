#!/usr/bin/env bash
# The bridge serves a session under Wine with HV_SHM_DIR set while a Linux process does to the
# mirror file what a careless user or script would: cuts it to nothing and to a few bytes, grows
# it, makes it read-only, replaces it (by a file of another size, then by one of the block's
# size), deletes it. After each: the bridge lives, the block by name keeps moving for a Windows
# reader, the bridge said one line, and the file is back and moving for a native reader where it
# can be. Then the files the bridge must never write through: a link to a decoy of another size
# and a folder.
# usage: hostile_bridge.sh PROBE WINE_RUN BRIDGE GAME DASHBOARD INSPECT SCENARIO
probe="$1" wine_run="$2" bridge="$3" game="$4" dashboard="$5" inspect="$6" scenario="$7"
source "$(dirname "$0")/common.sh"
require_probe "$probe"

export HV_SHM_DIR="$work_dir/shm"
mkdir "$HV_SHM_DIR"
mirror="$HV_SHM_DIR/HVKestro"
shown="$(winpath "$mirror")"
log="$work_dir/bridge.log"

start_wine "$work_dir/dashboard.log" "$dashboard" 120
start_wine "$log" "$bridge"
bridge_pid=$last_pid
wait_for_line "$log" "Shared memory space created, size 11561" 20
start_wine "$work_dir/game.log" "$game" "$(winpath "$scenario")"
game_pid=$last_pid
wait_for_line "$work_dir/game.log" "mark serving" 20
"$probe" kestro "$mirror" --wait-moving 5 >/dev/null || fail "the mirror does not move before the first cut"

block_kind=kestro block_size=11561 writer_pid=$bridge_pid writer_name=bridge
probe_args=(--car 3) block_marker='"track":"Hostile Ring"'

incidents "*** HV_SHM_DIR file $shown" " ***" 20000

kill "$game_pid" "${started_pids[0]}"  # the game, then the dashboard: the bridge ends at its next turn
wait_for_line "$log" "*** Halvane not running, exiting... ***" 20
wait "$bridge_pid" || fail "the bridge exited with $?: $(cat "$log")"
echo "bridge outlived every incident: $(grep -c 'HV_SHM_DIR file' "$log") lines"

# Never written through: a link to a decoy of another size, a folder.
for kind in link folder; do
  rm -rf "$mirror"
  if [[ "$kind" == link ]]; then
    head -c 5000 /dev/zero | tr '\0' '\253' >"$work_dir/decoy"
    ln -s "$work_dir/decoy" "$mirror"
    expected="*** HV_SHM_DIR file $shown is 5000 bytes, not the block's 11561, left untouched; using the paging file ***"
  else
    mkdir "$mirror"
    expected="*** HV_SHM_DIR file $shown is a folder, left untouched; using the paging file ***"
  fi
  "$wine_run" "$bridge" >"$work_dir/start-$kind.log" 2>&1 </dev/null
  [[ "$(head -n 1 "$work_dir/start-$kind.log" | tr -d '\r')" == "$expected" ]] ||
    fail "$kind: first line is not \"$expected\": $(cat "$work_dir/start-$kind.log")"
done
[[ "$(head -c 5000 /dev/zero | tr '\0' '\253' | cmp - "$work_dir/decoy" && echo same)" == same ]] || fail "the decoy changed"
[[ -d "$mirror" && -z "$(ls -A "$mirror")" ]] || fail "the folder changed"
echo "a link to a decoy and a folder: one line each, left untouched"
