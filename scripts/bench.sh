#!/usr/bin/env bash
# Measured end-to-end figures under Wine, in one run (7 to 10 minutes with the default samples):
#   - latency of KestroBridge.exe from the game's ring write to the change in "Local\HVKestro",
#     at 60 Hz and 1,000 Hz, against a bare named event and shared page between two processes;
#   - the sampler's achieved rate; the bridge's CPU time while waiting, idle and streaming;
#   - OnTelemetry calls per second through HVIntegration.dll (MovennaHost.exe --timed).
# Usage: bash scripts/bench.sh [--samples N]     (N samples per latency series, default 10000)
# Builds the win32 and win64 presets first, unless HV_BENCH_WIN32 and HV_BENCH_WIN64 name other
# build trees to use as they are.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$HV_ROOT"

samples=10000
if [[ "${1:-}" == "--samples" && -n "${2:-}" ]]; then
  samples="$2"
elif [[ -n "${1:-}" ]]; then
  echo "usage: bash scripts/bench.sh [--samples N]" >&2
  exit 2
fi

if [[ -z "${HV_BENCH_WIN32:-}" || -z "${HV_BENCH_WIN64:-}" ]]; then
  bash scripts/setup.sh
  hv_build win32
  hv_build win64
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

echo "bench: about $((samples * 2 / 60 / 60 + 1)) minutes for the 60 Hz series, then the rest"
bridge_status=0
: >"$stage/bridge-figures.txt"
while IFS= read -r line; do
  line="${line%$'\r'}"
  case "$line" in
    "cpu-begin "*)
      phase="${line#cpu-begin }"
      [[ -n "${pid:-}" && -d "/proc/$pid" ]] || pid=$(bridge_pid)  # one bridge for the whole run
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
      echo "$line" >>"$stage/bridge-figures.txt"
      ;;
  esac
done < <(wine "$stage/Kestro.exe" --samples "$samples" \
  --bridge "$(hv_winpath "$win32/bridge/KestroBridge.exe")" \
  --dashboard "$(hv_winpath "$win32/tools/halvane/HalvaneWPF.exe")" \
  --log "$(hv_winpath "$stage/bridge.log")"; echo "exit $?")
grep -qx 'exit 0' "$stage/bridge-figures.txt" || bridge_status=1
sed -i '/^exit [0-9]*$/d' "$stage/bridge-figures.txt"
cpu_line="bridge CPU, ms per second of wall time (from /proc): waiting for the game ${cpu_result[waiting]:-?},"
cpu_line+=" idle in a session ${cpu_result[idle]:-?}, 60 Hz stream ${cpu_result[stream60]:-?},"
cpu_line+=" 1000 Hz stream ${cpu_result[stream1000]:-?}"
echo "$cpu_line" | tee -a "$stage/bridge-figures.txt"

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
calls=$(sed -nE 's/.*: ([0-9]+) calls per second/\1/p' <<<"$timed")
echo "plug-in: ${calls:-?} OnTelemetry calls per second through the DLL"
[[ "$bridge_status" == 0 && "$host_status" == 0 ]]
