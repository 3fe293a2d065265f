#!/usr/bin/env bash
# Measured end-to-end figures under Wine, in one run (7 to 10 minutes with the default samples):
#   - latency of KestroBridge.exe from the game's ring write to the change in "Local\HVKestro",
#     at 60 Hz and 1,000 Hz, against a bare named event and shared page between two processes;
#   - the sampler's achieved rate; the bridge's CPU time while waiting, idle and streaming;
#   - OnTelemetry calls per second through HVIntegration.dll (MovennaHost.exe --timed).
# Usage: bash scripts/bench.sh [--samples N] [--mirror]
#   N samples per latency series (default 10000). --mirror runs the bridge's series a second time
#   with its block backed by a file (HV_SHM_DIR) while a native Linux reader polls that file, and
#   sets the two runs side by side.
# Builds the win32 and win64 presets first, unless HV_BENCH_WIN32 and HV_BENCH_WIN64 name other
# build trees to use as they are.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$HV_ROOT"

samples=10000
mirror=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --samples) [[ -n "${2:-}" ]] || { echo "usage: bash scripts/bench.sh [--samples N] [--mirror]" >&2; exit 2; }
      samples="$2"; shift 2 ;;
    --mirror) mirror=1; shift ;;
    *) echo "usage: bash scripts/bench.sh [--samples N] [--mirror]" >&2; exit 2 ;;
  esac
done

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

hv_wine_start
trap hv_wine_stop EXIT

# The bench plays the game, so the bridge must find it under the game's name.
stage="${HV_BENCH_STAGE:-$HV_ROOT/build/bench}"
mkdir -p "$stage"
cp "$win32/bench/e2e/E2EBench.exe" "$stage/Kestro.exe"

# The bridge's processor time in clock ticks (utime + stime of /proc/PID/stat), read from Linux:
# under Wine, GetProcessTimes on another process does not give that process's times. The bridge
# is the KestroBridge.exe process of this Wine prefix.
bridge_pid() {
  local dir
  for dir in /proc/[0-9]*; do
    # The program's own name comes first (Wine pads it with blanks); the bench's arguments name
    # the bridge too.
    tr '\0' '\n' 2>/dev/null <"$dir/cmdline" | head -n 1 | grep -q 'KestroBridge\.exe *$' || continue
    tr '\0' '\n' 2>/dev/null <"$dir/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
    echo "${dir#/proc/}"
    return
  done
}
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo nan; }
declare -A cpu_start wall_start cpu_result
ticks_per_second=$(getconf CLK_TCK)

# One bridge series: bridge_series FIGURES_FILE LOG_NAME; fails when the series failed.
bridge_series() {
  local figures="$1" log="$2" line phase pid=""
  echo "bench: about $((samples * 2 / 60 / 60 + 1)) minutes for the 60 Hz series, then the rest"
  : >"$figures"
  while IFS= read -r line; do
    line="${line%$'\r'}"
    case "$line" in
      "cpu-begin "*)
        phase="${line#cpu-begin }"
        [[ -n "${pid:-}" && -d "/proc/$pid" ]] || pid=$(bridge_pid)  # one bridge for the whole series
        cpu_start[$phase]=$(cpu_ticks "${pid:-none}")
        wall_start[$phase]=$EPOCHREALTIME
        ;;
      "cpu-end "*)
        phase="${line#cpu-end }"
        cpu_result[$phase]=$(awk -v c0="${cpu_start[$phase]}" -v c1="$(cpu_ticks "${pid:-none}")" -v w0="${wall_start[$phase]}" \
          -v w1="$EPOCHREALTIME" -v hz="$ticks_per_second" 'BEGIN { printf "%.1f", (c1 - c0) * 1000 / hz / (w1 - w0) }')
        ;;
      *)
        echo "$line"
        echo "$line" >>"$figures"
        ;;
    esac
  done < <(wine "$stage/Kestro.exe" --samples "$samples" \
    --bridge "$(hv_winpath "$win32/bridge/KestroBridge.exe")" \
    --dashboard "$(hv_winpath "$win32/tools/halvane/HalvaneWPF.exe")" \
    --log "$(hv_winpath "$stage/$log")"; echo "exit $?")
  local status=0
  grep -qx 'exit 0' "$figures" || status=1
  sed -i '/^exit [0-9]*$/d' "$figures"
  cpu_line="bridge CPU, ms per second of wall time (from /proc): waiting for the game ${cpu_result[waiting]:-?},"
  cpu_line+=" idle in a session ${cpu_result[idle]:-?}, 60 Hz stream ${cpu_result[stream60]:-?},"
  cpu_line+=" 1000 Hz stream ${cpu_result[stream1000]:-?}"
  echo "$cpu_line" | tee -a "$figures"
  return "$status"
}

bridge_status=0
bridge_series "$stage/bridge-figures.txt" bridge.log || bridge_status=1
if [[ "$mirror" == 1 ]]; then
  echo
  echo "bench: the same with HV_SHM_DIR set and a native reader polling the file"
  # A folder of this run's own in the memory file system, where users put the files (/dev/shm).
  shm=$(mktemp -d -p /dev/shm hv-bench.XXXXXX)
  poll_log="$stage/mirror-poll.txt"
  HV_SHM_DIR="$shm" bridge_series "$stage/bridge-figures-mirror.txt" bridge-mirror.log &
  series_pid=$!
  until [[ -f "$shm/HVKestro" ]] || ! kill -0 "$series_pid" 2>/dev/null; do sleep 0.1; done
  "$HV_ROOT/build/native-release/tests/mirror/hv_mirror_probe" kestro "$shm/HVKestro" --poll 100000 >"$poll_log" 2>&1 &
  poll_pid=$!
  wait "$series_pid" || bridge_status=1
  kill "$poll_pid" 2>/dev/null || true
  wait "$poll_pid" 2>/dev/null || true
  rm -rf "$shm"
fi

echo
echo "bench: OnTelemetry through HVIntegration.dll for 5 s (MovennaHost.exe --timed 5)"
host_status=0
wine "$win64/tools/host/MovennaHost.exe" --dll "$(hv_winpath "$win64/plugin/HVIntegration.dll")" --timed 5 \
  | tr -d '\r' >"$stage/host-figures.txt" || host_status=$?
timed=$(grep '^timed:' "$stage/host-figures.txt" || true)
echo "${timed:-no figure (see $stage/host-figures.txt)}"

echo
echo "summary"
sed -n '/^latency/,$p' "$stage/bridge-figures.txt"
if [[ "$mirror" == 1 ]]; then
  echo "with the mirror (HV_SHM_DIR), the same figures:"
  sed -n '/^latency/,$p' "$stage/bridge-figures-mirror.txt"
  echo "native reader of the file: $(tail -n 1 "$poll_log")"
  p50() { awk -v name="$2" '$0 ~ "^  " name " " { print $(NF-5) }' "$1"; }
  for rate in 60 1000; do
    plain=$(p50 "$stage/bridge-figures.txt" "bridge at $rate Hz")
    mirrored=$(p50 "$stage/bridge-figures-mirror.txt" "bridge at $rate Hz")
    awk -v r="$rate" -v a="$plain" -v b="$mirrored" 'BEGIN { if (a > 0) printf "mirror at %s Hz: p50 %s us against %s us without: %.2fx\n", r, b, a, b / a }'
  done
fi
calls=$(sed -nE 's/.*: ([0-9]+) calls per second/\1/p' <<<"$timed")
echo "plug-in: ${calls:-?} OnTelemetry calls per second through the DLL"
[[ "$bridge_status" == 0 && "$host_status" == 0 ]]
