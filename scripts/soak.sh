#!/usr/bin/env bash
# Long soak runs under Wine: the bridge over many sessions, a minutes-long 1,000 Hz stream and
# repeated dashboard stops; the plug-in over many spawn cycles and a minute of concurrent
# callbacks. The short variants of the same programs run with the tests (ctest).
#
# Usage: scripts/soak.sh [--short]
# Sizes (environment, long defaults): SOAK_SESSIONS=100 SOAK_KILL_EVERY=10 SOAK_STREAM_SECONDS=300
#   SOAK_HOST_REPEATS=10 SOAK_CYCLES=10000 SOAK_THREADS_SECONDS=60
# Build folders (environment): HV_SOAK_WIN32=build/win32 HV_SOAK_WIN64=build/win64; each is
# configured from its preset and built first. Figures: the "soak:" lines, also in build/logs/.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$HV_ROOT"

if [[ "${1:-}" == "--short" ]]; then
  : "${SOAK_SESSIONS:=12}" "${SOAK_STREAM_SECONDS:=20}" "${SOAK_HOST_REPEATS:=1}" "${SOAK_CYCLES:=1000}" "${SOAK_THREADS_SECONDS:=10}"
elif [[ -n "${1:-}" ]]; then
  echo "usage: scripts/soak.sh [--short]" >&2
  exit 2
fi
: "${SOAK_SESSIONS:=100}" "${SOAK_KILL_EVERY:=10}" "${SOAK_STREAM_SECONDS:=300}" "${SOAK_HOST_REPEATS:=10}"
: "${SOAK_CYCLES:=10000}" "${SOAK_THREADS_SECONDS:=60}"
win32_dir="${HV_SOAK_WIN32:-build/win32}"
win64_dir="${HV_SOAK_WIN64:-build/win64}"

bash scripts/setup.sh
hv_quiet soak-configure-win32 cmake --preset win32 -B "$win32_dir" -Wno-dev
hv_quiet soak-build-win32 cmake --build "$win32_dir" --target soak_bridge
hv_quiet soak-configure-win64 cmake --preset win64 -B "$win64_dir" -Wno-dev
hv_quiet soak-build-win64 cmake --build "$win64_dir" --target soak_plugin

hv_wine_start
trap hv_wine_stop EXIT

status=0
run_soak() {
  local name="$1"; shift
  local log="$HV_LOGS/soak-$name.log"
  echo "$name: $*"
  if wine "$@" >"$log" 2>&1; then
    echo "$name: passed"
  else
    status=1
    echo "$name: FAILED (log: $log)"
    grep -E -A12 '\[  FAILED  \]|Failure' "$log" | head -n 80 || true
  fi
  grep '^soak: ' "$log" | tr -d '\r' || true
}

run_soak bridge "$win32_dir/tests/soak/soak_bridge.exe" --sessions="$SOAK_SESSIONS" --kill-every="$SOAK_KILL_EVERY" \
  --stream-seconds="$SOAK_STREAM_SECONDS" --host-repeats="$SOAK_HOST_REPEATS"
run_soak plugin "$win64_dir/tests/soak/soak_plugin.exe" --cycles="$SOAK_CYCLES" --threads-seconds="$SOAK_THREADS_SECONDS"
exit "$status"
