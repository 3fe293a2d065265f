#!/usr/bin/env bash
# What the HV_SHM_DIR mirror costs the plug-in's publish path under Wine: OnTelemetry calls per
# second through HVIntegration.dll (MovennaHost.exe --timed), without HV_SHM_DIR (the baseline)
# and with it, in interleaved rounds, each variant warmed by one untimed round; the figure is the
# median of each variant and the ratio of the medians to the baseline. HV_BENCH_BASE64 may name
# the win64 build tree of another version (for example one whose block lay over the file itself,
# the zero-copy mirror), which then runs with HV_SHM_DIR in the same rounds.
#
# --bridge: what the mirror costs the bridge. The end-to-end bench (bench/e2e, run as the game)
# puts KestroBridge.exe without HV_SHM_DIR and with it through the same interleaved rounds (idle
# in a session, then 60 Hz and 1,000 Hz streams) and gives the per-round ratios of their processor
# times; a native reader (hv_mirror_probe --trace) reads the file without pause meanwhile, and
# each sample it saw is joined with the bench's own Windows reader of the block by name: the
# figure is the native reader's time to a change against the Windows reader's for the same change
# (both clocks are CLOCK_MONOTONIC_RAW under Wine).
# Usage: bash scripts/bench_mirror.sh [--rounds N] [--seconds S]
#        bash scripts/bench_mirror.sh --bridge [--rounds N] [--samples N] [--idle-ms MS]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$HV_ROOT"

rounds=5 seconds=3 bridge=0 samples=2000 idle_ms=2000
usage() { echo "usage: bash scripts/bench_mirror.sh [--rounds N] [--seconds S] | --bridge [--rounds N] [--samples N] [--idle-ms MS]" >&2; exit 2; }
while [[ $# -gt 0 ]]; do
  case "$1" in
    --rounds) rounds="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --samples) samples="$2"; shift 2 ;;
    --idle-ms) idle_ms="$2"; shift 2 ;;
    --bridge) bridge=1; shift ;;
    *) usage ;;
  esac
done

if [[ "$bridge" == 1 ]]; then
  win32="$HV_ROOT/build/win32"
  [[ -x "$win32/bridge/KestroBridge.exe" && -x "$win32/bench/e2e/E2EBench.exe" ]] || hv_build win32
  probe="$HV_ROOT/build/native-release/tests/mirror/hv_mirror_probe"
  hv_quiet configure-native-release cmake --preset native-release -Wno-dev
  hv_quiet build-native-release-probe cmake --build --preset native-release --target hv_mirror_probe
  hv_wine_start
  stage="$HV_ROOT/build/bench-mirror"
  mkdir -p "$stage"
  cp "$win32/bench/e2e/E2EBench.exe" "$stage/Kestro.exe"  # the bridge finds the game by its name
  shm=$(mktemp -d -p /dev/shm hv-bench-mirror.XXXXXX)
  reader_pid=""
  trap '[[ -z "$reader_pid" ]] || kill "$reader_pid" 2>/dev/null || true; rm -rf "$shm"; hv_wine_stop' EXIT
  rm -f "$stage/trace-windows.txt" "$stage/trace-native.txt" "$stage/e2e.json"
  # The bridge keeps one file (and inode) from one session to the next: one reader reads them all,
  # bounded by the longest run this can be.
  (
    for ((i = 0; i < 600; ++i)); do [[ -f "$shm/HVKestro" ]] && break; sleep 0.1; done
    exec "$probe" kestro "$shm/HVKestro" --trace 3600
  ) >"$stage/trace-native.txt" 2>&1 &
  reader_pid=$!
  wine "$stage/Kestro.exe" --mirror-only --mirror-dir "$(hv_winpath "$shm")" --rounds "$rounds" --idle-ms "$idle_ms" \
    --samples60 300 --samples1000 "$samples" \
    --bridge "$(hv_winpath "$win32/bridge/KestroBridge.exe")" \
    --dashboard "$(hv_winpath "$win32/standins/halvane/HalvaneWPF.exe")" \
    --log "$(hv_winpath "$stage/bridge.log")" --json "$(hv_winpath "$stage/e2e.json")" \
    --trace "$(hv_winpath "$stage/trace-windows.txt")" | tr -d '\r' | sed '/^--- bench.json ---/,$d' | grep -E '^bench:|x \(|rror' || true
  [[ -s "$stage/e2e.json" ]] || { echo "bench_mirror: the bench gave no figures (see above and $stage/bridge.log)" >&2; exit 1; }
  kill "$reader_pid" 2>/dev/null || true
  wait "$reader_pid" 2>/dev/null || true
  reader_pid=""
  python3 - "$stage/e2e.json" "$stage/trace-windows.txt" "$stage/trace-native.txt" <<'PY'
import json, statistics, sys
figures = json.load(open(sys.argv[1]))
for key, label in (("bridge-mirror-idle/bridge-idle", "idle in a session"), ("bridge-mirror-1000/bridge-1000", "at 1,000 Hz")):
    r = figures["cpu_ratios"].get(key)
    cpu = figures["cpu"]
    top, bottom = key.split("/")
    print(f"bridge processor time with the mirror / without, {label}: median of rounds {r['ratio_median']:.3f}x "
          f"(rounds {', '.join(f'{x:.2f}' for x in r['rounds'])}; {cpu[top]['ms_per_s']:.1f} against {cpu[bottom]['ms_per_s']:.1f} ms a second)")
native = {}
for line in open(sys.argv[3]):
    parts = line.split()
    if len(parts) == 2 and parts[0] not in native: native[parts[0]] = int(parts[1])
# The Windows trace's rounds, rate by rate: k starts again at 1 with each round.
rounds = {}
for line in open(sys.argv[2]):
    rate, k, bits, written, seen = line.split()
    if k == "1": rounds.setdefault(rate, []).append([])
    rounds[rate][-1].append((bits, int(written), int(seen)))
for rate, series in sorted(rounds.items(), key=lambda item: float(item[0])):
    p50s, both, total = [], 0, 0
    for samples in series:
        pairs = [((native[b] - w) / 1000, (s - w) / 1000) for b, w, s in samples if b in native]
        both += len(pairs); total += len(samples)
        if pairs:
            p50s.append((statistics.median(p[0] for p in pairs), statistics.median(p[1] for p in pairs),
                         statistics.median(p[0] - p[1] for p in pairs)))
    if not p50s:
        print(f"{rate} Hz: no sample seen by both readers"); continue
    nat, win, diff = (statistics.median(r[i] for r in p50s) for i in range(3))
    print(f"{rate} Hz, {both} of {total} samples seen by both readers, medians of {len(p50s)} rounds' p50: write to the "
          f"native reader's view {nat:.1f} us, to the Windows reader's view {win:.1f} us; native minus Windows for the "
          f"same change {diff:+.1f} us (rounds {', '.join(f'{r[2]:+.1f}' for r in p50s)})")
PY
  exit 0
fi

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
