#!/usr/bin/env bash
# The two recorders give the same records for the same changes: one session, played at its own
# pace by HVReplay.exe into "Local\HVKestro" (recorded by HVInspect.exe --record) and by the test's
# native player into the block's file (recorded by hvinspect --record). Each recorder is started
# before its block exists, waits for it with one line, and is ended by Ctrl+C (SIGINT). Both
# recordings must hold the session's own records, byte for byte apart from their times.
#
#   recorders_agree.sh WIN32_BUILD NATIVE_BUILD
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
[[ $# -eq 2 ]] || { echo "usage: $0 WIN32_BUILD NATIVE_BUILD" >&2; exit 2; }
win32="$1" native="$2"
tool="$native/tests/recording/hv_recording_tool" hvinspect="$native/tools/inspector/hvinspect"
for program in "$tool" "$hvinspect"; do
  [[ -x "$program" ]] || { echo "FAIL: $program is missing: build the native preset first" >&2; exit 1; }
done
hv_wine_env
work=$(mktemp -d)
started=()
trap 'for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done; wait; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; for log in "$work"/*.log; do echo "--- $log"; cat "$log"; done >&2; exit 1; }

source "$(dirname "${BASH_SOURCE[0]}")/../support/waits.sh"  # wait_for_line, stop_program

"$tool" make "$work/session.rec"

wine "$win32/tools/inspector/HVInspect.exe" --record "$(hv_winpath "$work/windows.rec")" >"$work/windows.log" 2>&1 &
recorder=$!
started+=("$recorder")
wait_for_line "$work/windows.log" "waiting for it" 30
wine "$win32/tools/replay/HVReplay.exe" "$(hv_winpath "$work/session.rec")" --speed 1 >"$work/replay.log" 2>&1 ||
  fail "HVReplay.exe failed"
wait_for_line "$work/windows.log" "recording \"Local\\HVKestro\"" 5
stop_program "$recorder" "HVInspect.exe --record" 10
mkdir "$work/shm"
HV_SHM_DIR="$work/shm" "$hvinspect" --record "$work/native.rec" >"$work/native.log" 2>&1 &
recorder=$!
started+=("$recorder")
wait_for_line "$work/native.log" "waiting for it" 10
"$tool" play "$work/session.rec" "$work/shm" || fail "the native player failed"
wait_for_line "$work/native.log" "recording \"Local\\HVKestro\"" 5
stop_program "$recorder" "hvinspect --record" 10
for log in windows native; do
  (($(grep -c "waiting for it" "$work/$log.log") == 1)) || fail "$log: the wait is not said once"
done
"$tool" same "$work/session.rec" "$work/windows.rec" || fail "HVInspect.exe's recording is not the session's"
"$tool" same "$work/session.rec" "$work/native.rec" || fail "hvinspect's recording is not the session's"
"$tool" same "$work/windows.rec" "$work/native.rec" || fail "the recorders disagree"
echo "recorders_agree: both recorders wrote the session's $(grep -o 'recorded [0-9]* images' "$work/native.log")"
