#!/usr/bin/env bash
# The live demonstration under Wine, about a minute:
#   1. the dashboard stand-in, KestroBridge.exe and the game stand-in playing a race
#      (standins/demo/race.kestro), with "Local\HVKestro" watched live by HVInspect;
#   2. the simulator stand-in driving HVIntegration.dll (standins/demo/drive.movenna), with
#      "Local\HVMOVENNATelemetry" watched live;
#   3. closing lines that summarise what each block published, and a picture of the race drawn
#      from a recording of "Local\HVKestro" made while it ran (build/demo/race.png).
# Every line is tagged with the program it comes from: [bridge], [game], [host], [block] (the
# inspector's frames, shortened), [record] (the recorder), [summary] and [demo]. Exits 0 when
# every program did its part.
#
# Usage: bash scripts/demo.sh [--forever]    (--forever: run again and again until interrupted)
# Needs the win32 and win64 builds and a running Wine server (scripts/run.sh does both). Build
# trees other than build/win32 and build/win64: HV_DEMO_WIN32=DIR HV_DEMO_WIN64=DIR.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$HV_ROOT"

forever=0
case "${1:-}" in
  "") ;;
  --forever) forever=1 ;;
  *) echo "usage: bash scripts/demo.sh [--forever]" >&2; exit 2 ;;
esac

win32="${HV_DEMO_WIN32:-$HV_ROOT/build/win32}"
win64="${HV_DEMO_WIN64:-$HV_ROOT/build/win64}"
bridge_exe="$win32/bridge/KestroBridge.exe"
game_exe="$win32/standins/kestro/Kestro.exe"
dashboard_exe="$win32/standins/halvane/HalvaneWPF.exe"
inspect_exe="$win32/tools/inspector/HVInspect.exe"
view_exe="$win32/standins/demo/HVDemoView.exe"
demo_out="$HV_ROOT/build/demo"
race_recording="$demo_out/race.rec"
race_picture="$demo_out/race.png"
host_exe="$win64/standins/host/MovennaHost.exe"
plugin_dll="$win64/plugin/HVIntegration.dll"
for file in "$bridge_exe" "$game_exe" "$dashboard_exe" "$inspect_exe" "$view_exe" "$host_exe" "$plugin_dll"; do
  [[ -f "$file" ]] || { echo "demo: $file is missing; build the win32 and win64 presets first" >&2; exit 1; }
done
hv_wine_env
mkdir -p "$demo_out"

# Tags each line of a program's output; Wine's console lines end in CR LF.
tag() {
  local name="$1" line
  while IFS= read -r line || [[ -n "$line" ]]; do printf '%-9s %s\n' "$name" "${line%$'\r'}"; done
}
say() { printf '%-9s %s\n' "[demo]" "$*"; }

# Only the processes this script started are ever stopped, by their ids.
started=()
stop() {
  local pid
  for pid in "$@"; do kill "$pid" 2>/dev/null || true; done
  for pid in "$@"; do wait "$pid" 2>/dev/null || true; done
}
trap 'stop "${started[@]}"' EXIT
trap 'exit 130' INT TERM

# Waits up to $2 seconds for process $1 to end; exit_code is its exit code, or 124 after the time-out.
wait_for_exit() {
  local pid="$1" deadline=$((SECONDS + $2))
  exit_code=124
  while kill -0 "$pid" 2>/dev/null; do
    ((SECONDS < deadline)) || return 0
    sleep 0.2
  done
  exit_code=0
  wait "$pid" || exit_code=$?
}

# Waits until a block can be opened (HVInspect exits 4 while it does not exist).
wait_for_block() {
  local block="$1" deadline=$((SECONDS + $2))
  until wine "$inspect_exe" "$block" --once >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# The inspector's live frames, twice a second, shortened to two lines each.
watch_block() {
  wine "$inspect_exe" "$1" --live --rate 2 --json 2>&1 > >(wine "$view_exe" live | tag "[block]") &
  inspector=$!
  started+=("$inspector")
}

summary=()
summarise() {
  local line
  while IFS= read -r line; do summary+=("${line%$'\r'}"); done < <(wine "$inspect_exe" "$1" --once --json 2>&1 | wine "$view_exe" summary)
}

run_kestro() {
  say "1/2 KestroBridge.exe with the game stand-in: a short practice, a session change, a two-lap race"
  wine "$dashboard_exe" >/dev/null 2>&1 &
  local dashboard=$!
  started+=("$dashboard")
  wine "$bridge_exe" > >(tag "[bridge]") 2>&1 &
  local bridge=$!
  started+=("$bridge")
  if ! wait_for_block kestro 20; then
    say "the bridge did not create Local\\HVKestro"
    return 1
  fi
  watch_block kestro
  # Every change of the block into a recording, for the picture at the end; Ctrl+C (SIGINT) ends it.
  # --overwrite: the recording is the demo's own, made again on each run.
  wine "$inspect_exe" kestro --record "$(hv_winpath "$race_recording")" --overwrite > >(tag "[record]") 2>&1 &
  local recorder=$!
  started+=("$recorder")
  local game statuses
  set +e
  wine "$game_exe" "$(hv_winpath "$HV_ROOT/standins/demo/race.kestro")" 2>&1 | tag "[game]"
  statuses=("${PIPESTATUS[@]}")
  set -e
  game=${statuses[0]}
  sleep 1  # the bridge's game exit, while the inspector still shows the last frames
  summarise kestro
  stop "$inspector"
  kill -INT "$recorder" 2>/dev/null || true
  local recorder_code=0
  wait "$recorder" || recorder_code=$?
  say "the dashboard closes; the bridge follows"
  stop "$dashboard"
  wait_for_exit "$bridge" 10
  local bridge_code=$exit_code
  [[ "$bridge_code" == 124 ]] && stop "$bridge"
  say "Kestro.exe exit code $game, KestroBridge.exe exit code $bridge_code, recorder exit code $recorder_code"
  [[ "$game" == 0 && "$bridge_code" == 0 && "$recorder_code" == 0 ]]
}

run_movenna() {
  say "2/2 the simulator stand-in drives HVIntegration.dll: spawn, a lap's worth of driving, despawn"
  wine "$host_exe" --dll "$(hv_winpath "$plugin_dll")" "$(hv_winpath "$HV_ROOT/standins/demo/drive.movenna")" \
    > >(tag "[host]") 2>&1 &
  local host=$!
  started+=("$host")
  if wait_for_block movenna 20; then
    watch_block movenna
  else
    say "Local\\HVMOVENNATelemetry did not appear"
  fi
  wait_for_exit "$host" 60
  local host_code=$exit_code
  [[ "$host_code" == 124 ]] && stop "$host"
  sleep 0.6  # a last frame of the despawned block
  summarise movenna  # the live inspector still holds the section, so it can be read after despawn
  stop "$inspector"
  say "MovennaHost.exe exit code $host_code"
  [[ "$host_code" == 0 ]]
}

# The race as a picture, from its recording.
draw_race() {
  local python
  if ! python="$(hv_python)"; then
    say "no Python 3 with matplotlib for the picture (bash scripts/setup.sh installs python3-matplotlib)"
    return 1
  fi
  if "$python" tools/plot/session_plot.py "$race_recording" "$race_picture" --overwrite >/dev/null 2> >(tag "[demo]"); then
    say "the race as a picture: $race_picture (recording: $race_recording)"
  else
    say "the picture could not be drawn from $race_recording"
    return 1
  fi
}

status=0
while :; do
  summary=()
  run_kestro || status=1
  run_movenna || status=1
  echo
  say "what was published"
  for line in "${summary[@]}"; do printf '%-9s %s\n' "[summary]" "$line"; done
  draw_race || status=1
  ((forever)) || break
  echo
done
exit "$status"
