#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset: clang, ASan + UBSan) and runs each for a while over
# its committed corpus. One summary line per target; non-zero exit when any target crashed.
#
#   bash scripts/fuzz.sh [--seconds N] [--target NAME]
#
# HV_FUZZ_BUILD_DIR overrides the build directory (default build/fuzz). New inputs go to a
# temporary corpus that is thrown away; crash files and logs stay in the build directory.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$HV_ROOT"

seconds=30
only=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --seconds) seconds="${2:?--seconds needs a number}"; shift 2 ;;
    --target) only="${2:?--target needs a name}"; shift 2 ;;
    *) echo "usage: $0 [--seconds N] [--target NAME]" >&2; exit 2 ;;
  esac
done
[[ "$seconds" =~ ^[0-9]+$ && "$seconds" -gt 0 ]] || { echo "fuzz: --seconds needs a whole number above 0" >&2; exit 2; }

build_dir="${HV_FUZZ_BUILD_DIR:-$HV_ROOT/build/fuzz}"
[[ "$build_dir" = /* ]] || build_dir="$HV_ROOT/$build_dir"

targets=()
for folder in fuzz/*/; do
  name="$(basename "$folder")"
  [[ -f "$folder/CMakeLists.txt" ]] || continue
  [[ -z "$only" || "$only" == "$name" ]] && targets+=("$name")
done
if [[ ${#targets[@]} -eq 0 ]]; then
  echo "fuzz: no target named '$only' (there are: $(cd fuzz && ls -d */ | tr -d / | tr '\n' ' '))" >&2
  exit 2
fi

hv_quiet fuzz-configure cmake --preset fuzz -B "$build_dir" -Wno-dev
hv_quiet fuzz-build cmake --build "$build_dir" --target fuzzers

logs="$build_dir/fuzz-logs"
work="$(mktemp -d "${TMPDIR:-/tmp}/hv-fuzz.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$logs"

run_target() {
  local name="$1"
  local program="$build_dir/fuzz/$name/fuzz_$name"
  local artifacts="$build_dir/fuzz-artifacts/$name/"
  mkdir -p "$work/$name" "$artifacts"
  if [[ ! -x "$program" ]]; then
    echo "fuzz: $program was not built" >"$logs/$name.log"
    return 1
  fi
  # New inputs land in the first folder (temporary); the committed corpus is only read.
  "$program" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts" "$work/$name" "fuzz/$name/corpus" >"$logs/$name.log" 2>&1
}

# All targets at once, each on its own core; results in a fixed order.
declare -A pids
for name in "${targets[@]}"; do
  run_target "$name" &
  pids[$name]=$!
done

status=0
for name in "${targets[@]}"; do
  log="$logs/$name.log"
  if wait "${pids[$name]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    last=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
    cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
    features=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
    seeds=$(find "fuzz/$name/corpus" -type f | wc -l)
    echo "fuzz $name: ok, ${runs:-?} runs in ${seconds} s, coverage ${cov:-?} edges, ${features:-?} features, ${seeds} seeds"
  else
    status=1
    crash=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    echo "fuzz $name: FAILED${crash:+, input kept in $crash} (log: $log)"
    grep -E -m 1 -A 12 'ERROR:|runtime error|property does not hold' "$log" >&2 || tail -n 30 "$log" >&2
  fi
done
exit "$status"
