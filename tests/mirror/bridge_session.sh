#!/usr/bin/env bash
# A whole bridge session under Wine with HV_SHM_DIR set: a native Linux reader of the mirror file
# sees updateCount move and the same track name, driver name and lap time that HVInspect reads by
# name; the file stays, with the last values, after the bridge has ended.
# Then the same with a folder that does not exist: one line, and the session is served from the
# paging-file block all the same.
# usage: bridge_session.sh PROBE WINE_RUN BRIDGE GAME DASHBOARD INSPECT SCENARIO
probe="$1" wine_run="$2" bridge="$3" game="$4" dashboard="$5" inspect="$6" scenario="$7"
source "$(dirname "$0")/common.sh"
require_probe "$probe"

export HV_SHM_DIR="$work_dir/shm"
mkdir "$HV_SHM_DIR"
mirror="$HV_SHM_DIR/HVKestro"

start_wine "$work_dir/dashboard.log" "$dashboard" 120
start_wine "$work_dir/bridge.log" "$bridge"
bridge_pid=$last_pid
wait_for_line "$work_dir/bridge.log" "Shared memory space created, size 11561" 20
wait_for_file "$mirror" 11561 5
start_wine "$work_dir/game.log" "$game" "$(winpath "$scenario")"
game_pid=$last_pid
wait_for_line "$work_dir/game.log" "mark serving" 20

# The game's events reach the block in the bridge's own time: read until the lap is in.
deadline=$((SECONDS + 10))
until "$probe" kestro "$mirror" --car 3 --wait-moving 2 >"$work_dir/native.json" &&
    grep -qF '"lastLapTime":83.25' "$work_dir/native.json"; do
  ((SECONDS < deadline)) || fail "the native reader did not see the session: $(cat "$work_dir/native.json")"
  sleep 0.05
done
"$wine_run" "$inspect" kestro --once --json >"$work_dir/windows.json"
grep -qF "mark streamed" "$work_dir/game.log" && fail "the stream ended before both readers had read"

python3 - "$work_dir/native.json" "$work_dir/windows.json" <<'PY'
import json, sys
native = json.load(open(sys.argv[1]))
windows = json.loads(open(sys.argv[2]).readline())
car = next(c for c in windows["cars"] if c["index"] == 3)
pairs = [("track", native["track"], windows["weekend"]["track"], "Mirror Ring"),
         ("driver name", native["name"], car["name"], "Ann Example"),
         ("last lap time", native["lastLapTime"], car["lastLapTime"], 83.25)]
bad = [f"{what}: native {n!r}, by name {w!r}, expected {e!r}" for what, n, w, e in pairs if not (n == w == e)]
if native["movedTo"] == native["movedFrom"]:
    bad.append("updateCount did not move")
if bad:
    sys.exit("FAIL: " + "; ".join(bad))
PY

wait_for_line "$work_dir/game.log" "mark done" 30
wait "$game_pid" || fail "the game stand-in failed: $(cat "$work_dir/game.log")"
wait_for_line "$work_dir/bridge.log" "*** Game exit ***" 10
kill "${started_pids[0]}"  # the dashboard: the bridge ends at its next turn
wait "$bridge_pid" || fail "the bridge exited with $?: $(cat "$work_dir/bridge.log")"

# The file stays with the last values; a reader sees them standing still.
last=$("$probe" kestro "$mirror" --car 3) || fail "the mirror file is gone after the bridge ended"
"$probe" kestro "$mirror" --wait-moving 0.3 >/dev/null && fail "updateCount moved with no bridge running"
python3 -c 'import json,sys; d=json.loads(sys.argv[1]); m=json.loads(sys.argv[2]); sys.exit(0 if d["updateCount"] > m["movedTo"] else "FAIL: last updateCount %d not past %d" % (d["updateCount"], m["movedTo"]))' \
  "$last" "$(cat "$work_dir/native.json")"
echo "bridge session mirrored: $(cat "$work_dir/native.json") then $last"

export HV_SHM_DIR="$work_dir/missing"
start_wine "$work_dir/dashboard2.log" "$dashboard" 120
dashboard_pid=$last_pid
start_wine "$work_dir/bridge2.log" "$bridge"
bridge_pid=$last_pid
wait_for_line "$work_dir/bridge2.log" "Shared memory space created, size 11561" 20
expected="*** Cannot open the file (HV_SHM_DIR file $(winpath "$HV_SHM_DIR/HVKestro")), error 3; using the paging file ***"
[[ "$(head -n 1 "$work_dir/bridge2.log" | tr -d '\r')" == "$expected" ]] ||
  fail "first line is not \"$expected\": $(cat "$work_dir/bridge2.log")"
[[ -e "$HV_SHM_DIR" ]] && fail "the missing folder was made"
start_wine "$work_dir/game2.log" "$game" "$(winpath "$scenario")"
wait_for_line "$work_dir/game2.log" "mark serving" 20
"$wine_run" "$inspect" kestro --once --json >"$work_dir/first.json"
sleep 0.3
"$wine_run" "$inspect" kestro --once --json >"$work_dir/second.json"
python3 - "$work_dir/first.json" "$work_dir/second.json" <<'PY'
import json, sys
first, second = (json.loads(open(p).readline()) for p in sys.argv[1:3])
if not (second["updateCount"] > first["updateCount"] and second["weekend"]["track"] == "Mirror Ring"):
    sys.exit(f"FAIL: the fallback block is not served: updateCount {first['updateCount']} -> {second['updateCount']}, "
             f"track {second['weekend']['track']!r}")
PY
kill "$dashboard_pid"
wait_for_line "$work_dir/bridge2.log" "*** Halvane not running, exiting... ***" 20
echo "unusable folder: one line, session served from the paging file"
