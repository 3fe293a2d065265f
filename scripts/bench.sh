#!/usr/bin/env bash
# Measured end-to-end figures under Wine, in one run of interleaved rounds (about 6 minutes with
# the defaults):
#   - latency of KestroBridge.exe from the game's ring write to the change in "Local\HVKestro",
#     at 60 Hz and 1,000 Hz, against baselines relayed by a second process at the bridge's
#     priority: the bare named event and page, and the same with the reads of the game's memory
#     the bridge makes (the player index per sample, before or after the publish, and the
#     sampler's reads every 5 ms); the bridge without its sampler when that build exists, and the
#     bare hop beside the sampler's reads;
#   - the sampler's rate, the game's first thread's loss to the reads, and the processor time of
#     the bridge and of this prefix's Wine server, idle and at 1,000 Hz, against a process that
#     only wakes every 5 ms;
#   - OnTelemetry calls per second through HVIntegration.dll (MovennaHost.exe --timed).
# One table, then the line "--- bench.json ---" and the same figures as one JSON object, also
# left in build/bench/bench.json.
# Usage: bash scripts/bench.sh [--rounds N] [--samples N | --samples60 N --samples1000 N]
#                              [--idle-ms MS] [--player-read before|after|both]
#                              [--sampler-reads span|groups|floats] [--mirror] [--baseline EXE]
#                              [--wake-stamps]
#   --samples sets both counts per round. --mirror adds, in the same rounds, the bridge with its
#   block backed by a file (HV_SHM_DIR in /dev/shm) while a native Linux reader polls that file.
#   --baseline adds another KestroBridge.exe (an earlier build) through the same series.
#   --wake-stamps adds, in the same rounds, the bench build KestroBridgeWakeStamps.exe, whose
#   latency the bench splits at the return of the bridge's message wait.
# Builds the win32 and win64 presets first, unless HV_BENCH_WIN32 and HV_BENCH_WIN64 name other
# build trees to use as they are.
# bash scripts/bench.sh --stream [--rounds N] [--recording FILE] [--receivers N] [--viewers N]
# [--only PART,...] runs the live stream's figures instead (bench/stream/stream_bench.sh, about six
# minutes; a minute more the first time, when it records the demo race).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$HV_ROOT"

# --- the live stream's figures: --stream runs bench/stream/stream_bench.sh alone, with the other options ---
if [[ " $* " == *" --stream "* ]]; then
  stream_args=()
  for arg in "$@"; do [[ "$arg" == --stream ]] || stream_args+=("$arg"); done
  exec bash "$HV_ROOT/bench/stream/stream_bench.sh" "${stream_args[@]}"
fi
# --- end of the live stream's figures ---

usage() {
  echo "usage: bash scripts/bench.sh [--rounds N] [--samples N | --samples60 N --samples1000 N] [--idle-ms MS]" \
    "[--player-read before|after|both] [--sampler-reads span|groups|floats] [--mirror] [--baseline EXE] [--wake-stamps]" >&2
  exit 2
}
bench_args=()
mirror=0
wake_stamps=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --rounds|--samples60|--samples1000|--idle-ms|--player-read|--sampler-reads)
      [[ -n "${2:-}" ]] || usage
      bench_args+=("$1" "$2"); shift 2 ;;
    --samples)
      [[ -n "${2:-}" ]] || usage
      bench_args+=(--samples60 "$2" --samples1000 "$2"); shift 2 ;;
    --mirror) mirror=1; shift ;;
    --wake-stamps) wake_stamps=1; shift ;;
    --baseline)
      [[ -f "${2:-}" ]] || usage
      bench_args+=(--bridge-baseline "$(hv_winpath "$(realpath "$2")")"); shift 2 ;;
    *) usage ;;
  esac
done

started=$EPOCHREALTIME
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
if [[ -z "${HV_BENCH_WIN32:-}" || -z "${HV_BENCH_WIN64:-}" ]]; then
  bash scripts/setup.sh
  hv_build win32
  hv_build win64
fi
if [[ "$mirror" == 1 ]]; then
  # The native reader, optimised and without sanitizers, from the native-release tree.
  hv_quiet configure-native-release cmake --preset native-release -Wno-dev
  hv_quiet build-native-release-probe cmake --build --preset native-release --target hv_mirror_probe
fi
win32="${HV_BENCH_WIN32:-$HV_ROOT/build/win32}"
win64="${HV_BENCH_WIN64:-$HV_ROOT/build/win64}"
[[ "$wake_stamps" == 0 ]] || bench_args+=(--bridge-wake-stamps "$(hv_winpath "$win32/bridge/KestroBridgeWakeStamps.exe")")

hv_wine_start
shm=""
poll_pid=""
finish() {
  [[ -z "$poll_pid" ]] || { kill "$poll_pid" 2>/dev/null || true; wait "$poll_pid" 2>/dev/null || true; }
  [[ -z "$shm" ]] || rm -rf "$shm"
  hv_wine_stop
}
trap finish EXIT

# The bench plays the game, so the bridge must find it under the game's name.
stage="${HV_BENCH_STAGE:-$HV_ROOT/build/bench}"
mkdir -p "$stage"
cp "$win32/bench/e2e/E2EBench.exe" "$stage/Kestro.exe"
rm -f "$stage/e2e.json" "$stage/bench.json"

poll_log="$stage/mirror-poll.txt"
if [[ "$mirror" == 1 ]]; then
  # A folder of this run's own in the memory file system, where users put the files (/dev/shm).
  shm=$(mktemp -d -p /dev/shm hv-bench.XXXXXX)
  bench_args+=(--mirror-dir "$(hv_winpath "$shm")")
  # The bridge keeps the same file (and inode) from one session to the next, so one reader
  # started when it first appears reads every mirrored session.
  (
    until [[ -f "$shm/HVKestro" ]]; do sleep 0.1; done
    exec "$HV_ROOT/build/native-release/tests/mirror/hv_mirror_probe" kestro "$shm/HVKestro" --poll 100000
  ) >"$poll_log" 2>&1 &
  poll_pid=$!
fi

# The table and the progress lines as they come; the program's JSON goes to its file.
bench_exit=""
in_json=0
while IFS= read -r line; do
  line="${line%$'\r'}"
  case "$line" in
    "--- bench.json ---") in_json=1 ;;
    "bench: exit "*) bench_exit="${line#bench: exit }" ;;
    *) [[ "$in_json" == 1 ]] || echo "$line" ;;
  esac
done < <(wine "$stage/Kestro.exe" "${bench_args[@]}" \
  --bridge "$(hv_winpath "$win32/bridge/KestroBridge.exe")" \
  --bridge-no-sampler "$(hv_winpath "$win32/bridge/KestroBridgeNoSampler.exe")" \
  --dashboard "$(hv_winpath "$win32/standins/halvane/HalvaneWPF.exe")" \
  --log "$(hv_winpath "$stage/bridge.log")" --json "$(hv_winpath "$stage/e2e.json")" 2>&1 && code=0 || code=$?
  # Under errexit a failing program would end this subshell before its code is told.
  echo "bench: exit $code")

if [[ -n "$poll_pid" ]]; then
  kill "$poll_pid" 2>/dev/null || true
  wait "$poll_pid" 2>/dev/null || true
  poll_pid=""
  echo "native reader of the mirror file: $(tail -n 1 "$poll_log")"
fi

host_status=0
wine "$win64/standins/host/MovennaHost.exe" --dll "$(hv_winpath "$win64/plugin/HVIntegration.dll")" --timed 5 \
  | tr -d '\r' >"$stage/host-figures.txt" || host_status=$?
calls=$(sed -nE 's/.*: ([0-9]+) calls per second.*/\1/p' "$stage/host-figures.txt" | head -n 1)
echo "plug-in: ${calls:-?} OnTelemetry calls per second through HVIntegration.dll under Wine (MovennaHost.exe --timed 5)"

load_after=$(cut -d' ' -f1-3 /proc/loadavg)
wall=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }')
echo "machine load (1, 5, 15 min) before: $load_before, after: $load_after, on $(nproc) processors; wall time ${wall} s"

[[ -f "$stage/e2e.json" ]] || { echo "bench: the end-to-end program gave no figures (see above and $stage/bridge.log)" >&2; exit 1; }
echo "--- bench.json ---"
python3 - "$stage/e2e.json" "$stage/bench.json" "${calls:-}" "$load_before" "$load_after" "$(nproc)" "$wall" \
  "$(tail -n 1 "$poll_log" 2>/dev/null || true)" "$mirror" <<'PY'
import json, sys
source, target, calls, before, after, processors, wall, poll, mirror = sys.argv[1:]
figures = json.load(open(source))
figures["plugin_calls_per_s"] = int(calls) if calls else None
figures["machine"] = {"load_before": [float(x) for x in before.split()], "load_after": [float(x) for x in after.split()],
                      "processors": int(processors), "wall_s": int(wall)}
if mirror == "1":
    figures["mirror_reader"] = poll
text = json.dumps(figures, indent=1)
open(target, "w").write(text + "\n")
print(text)
PY
[[ "$bench_exit" == 0 ]] || echo "bench: the end-to-end program ended with ${bench_exit:-no code} (1: samples were lost)" >&2
[[ "$bench_exit" == 0 && "$host_status" == 0 ]]
