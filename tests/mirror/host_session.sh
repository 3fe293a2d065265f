#!/usr/bin/env bash
# HVIntegration.dll driven by MovennaHost.exe under Wine with HV_SHM_DIR set: a native Linux
# reader of the mirror file sees updateCount move and the values HVInspect reads by name; after
# the host has ended the file holds the last, inactive image.
# usage: host_session.sh PROBE WINE_RUN HOST DLL INSPECT SCENARIO
probe="$1" wine_run="$2" host="$3" dll="$4" inspect="$5" scenario="$6"
source "$(dirname "$0")/common.sh"
require_probe "$probe"

export HV_SHM_DIR="$work_dir/shm"
mkdir "$HV_SHM_DIR"
mirror="$HV_SHM_DIR/HVMOVENNATelemetry"

start_wine "$work_dir/host.log" "$host" --dll "$(winpath "$dll")" "$(winpath "$scenario")"
host_pid=$last_pid
wait_for_file "$mirror" 1012 20
"$probe" movenna "$mirror" --wait-moving 5 >"$work_dir/native.json" ||
  fail "the native reader saw updateCount stand still: $(cat "$work_dir/native.json")"
"$wine_run" "$inspect" movenna --once --json >"$work_dir/windows.json"
kill -0 "$host_pid" 2>/dev/null || fail "the host ended before both readers had read"

python3 - "$work_dir/native.json" "$work_dir/windows.json" <<'PY'
import json, sys
native = json.load(open(sys.argv[1]))
windows = json.loads(open(sys.argv[2]).readline())
field = {f["offset"]: f for f in windows["fields"].values()}
pairs = [("vehicleActive", native["vehicleActive"], windows["vehicleActive"], 1),
         ("length at 32", native["bodyVectorLength"], field[32]["value"], 5.0),
         ("word at 60", native["setupSourceWord"], int(field[60]["hex"], 16), 22)]
bad = [f"{what}: native {n!r}, by name {w!r}, expected {e!r}" for what, n, w, e in pairs if not (n == w == e)]
if native["movedTo"] == native["movedFrom"]:
    bad.append("updateCount did not move")
if bad:
    sys.exit("FAIL: " + "; ".join(bad))
PY

wait "$host_pid" || fail "the host stand-in failed: $(cat "$work_dir/host.log")"
last=$("$probe" movenna "$mirror") || fail "the mirror file is gone after the host ended"
[[ "$last" == *'"updateCount":302'* && "$last" == *'"vehicleActive":0'* ]] ||
  fail "the file does not hold the last image (302 publishes, inactive): $last"
echo "host session mirrored: $(cat "$work_dir/native.json") then $last"
