#!/usr/bin/env bash
# Records "Local\HVKestro" while the game stand-in plays a scenario with the real bridge, the way
# a user would: HalvaneWPF.exe, KestroBridge.exe, then HVInspect --record, ended by Ctrl+C (SIGINT,
# which Wine hands to the console's control handler) a second after the game ends. Also writes
# OUT.final.json, the live block's last state as HVInspect shows it, for the replay test.
#
#   record_race.sh WIN32_BUILD SCENARIO OUT.rec
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
[[ $# -eq 3 ]] || { echo "usage: $0 WIN32_BUILD SCENARIO OUT.rec" >&2; exit 2; }
win32="$1" scenario="$2" out="$3"
hv_wine_env
rm -f "$out" "$out.final.json"

started=()
trap 'for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done; wait' EXIT
wine "$win32/standins/halvane/HalvaneWPF.exe" >/dev/null 2>&1 &
started+=($!)
wine "$win32/bridge/KestroBridge.exe" >/dev/null 2>&1 &
started+=($!)
deadline=$((SECONDS + 30))
until wine "$win32/tools/inspector/HVInspect.exe" --once >/dev/null 2>&1; do
  ((SECONDS < deadline)) || { echo "record_race: the bridge did not create Local\\HVKestro" >&2; exit 1; }
  sleep 0.2
done

wine "$win32/tools/inspector/HVInspect.exe" --record "$(hv_winpath "$out")" &
recorder=$!
started+=("$recorder")
sleep 0.5
wine "$win32/standins/kestro/Kestro.exe" "$(hv_winpath "$scenario")" >/dev/null
sleep 1  # the bridge notices the game's exit; the block then holds still
kill -INT "$recorder"
code=0
wait "$recorder" || code=$?
[[ "$code" == 0 ]] || { echo "record_race: HVInspect --record exited with $code" >&2; exit 1; }
wine "$win32/tools/inspector/HVInspect.exe" --once --json > "$out.final.json"
