#!/usr/bin/env bash
# What the HV_SHM_DIR mirror costs the plug-in's publish path under Wine: OnTelemetry calls per
# second through HVIntegration.dll (MovennaHost.exe --timed), without HV_SHM_DIR (the baseline)
# and with it, in interleaved rounds, each variant warmed by one untimed round; the figure is the
# median of each variant and the ratio of the medians to the baseline. HV_BENCH_BASE64 may name
# the win64 build tree of another version (for example one whose block lay over the file itself,
# the zero-copy mirror), which then runs with HV_SHM_DIR in the same rounds.
# Usage: bash scripts/bench_mirror.sh [--rounds N] [--seconds S]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$HV_ROOT"

rounds=5 seconds=3
while [[ $# -gt 0 ]]; do
  case "$1" in
    --rounds) rounds="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    *) echo "usage: bash scripts/bench_mirror.sh [--rounds N] [--seconds S]" >&2; exit 2 ;;
  esac
done

win64="$HV_ROOT/build/win64"
[[ -x "$win64/standins/host/MovennaHost.exe" && -f "$win64/plugin/HVIntegration.dll" ]] || hv_build win64
hv_wine_start
shm=$(mktemp -d -p /dev/shm hv-bench-mirror.XXXXXX)
trap 'rm -rf "$shm"; hv_wine_stop' EXIT

# calls TREE MIRROR(0|1): one timed run's calls per second.
calls() {
  local tree="$1" mirror="$2" out
  rm -f "$shm/HVMOVENNATelemetry"
  if [[ "$mirror" == 1 ]]; then
    out=$(HV_SHM_DIR="$shm" wine "$tree/standins/host/MovennaHost.exe" --dll "$(hv_winpath "$tree/plugin/HVIntegration.dll")" --timed "$seconds" | tr -d '\r')
  else
    out=$(env -u HV_SHM_DIR wine "$tree/standins/host/MovennaHost.exe" --dll "$(hv_winpath "$tree/plugin/HVIntegration.dll")" --timed "$seconds" | tr -d '\r')
  fi
  sed -nE 's/.*: ([0-9]+) calls per second.*/\1/p' <<<"$out" | head -n 1
}

variants=("$win64 0" "$win64 1")
names=("no mirror" "mirror (this build)")
if [[ -n "${HV_BENCH_BASE64:-}" ]]; then
  variants+=("$HV_BENCH_BASE64 1")
  names+=("mirror ($HV_BENCH_BASE64)")
fi
for v in "${variants[@]}"; do calls $v >/dev/null; done  # warm-up
declare -A figures
for ((r = 0; r < rounds; ++r)); do
  for i in "${!variants[@]}"; do figures[$i]+="$(calls ${variants[$i]}) "; done
done
python3 - "$rounds" "${names[@]}" -- "${figures[@]}" <<'PY'
import statistics, sys
args = sys.argv[2:]
split = args.index("--")
names, runs = args[:split], [list(map(int, s.split())) for s in args[split + 1:]]
medians = [statistics.median(r) for r in runs]
for name, r, m in zip(names, runs, medians):
    print(f"{name}: median {m:,.0f} calls/s (runs {', '.join(f'{x:,}' for x in r)}), {m / medians[0]:.3f} of the baseline")
PY
