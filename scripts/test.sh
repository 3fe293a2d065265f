#!/usr/bin/env bash
# Builds everything and runs every test: native under ASan + UBSan, Windows programs under Wine.
# Exits non-zero when anything fails.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$HV_ROOT"

bash scripts/setup.sh
for preset in native win32 win64; do
  hv_build "$preset"
done
# The release command itself; the archives' own tests (release_archives) pack their own copies.
if bash scripts/dist.sh >"$HV_LOGS/dist.log" 2>&1; then
  echo "dist: $(grep -c '^dist: ' "$HV_LOGS/dist.log") archives in build/dist"
else
  echo "dist: failed (log: $HV_LOGS/dist.log)"; tail -n 40 "$HV_LOGS/dist.log"; exit 1
fi

hv_wine_start
trap hv_wine_stop EXIT

passed=0
failed=0
status=0
run_suite() {
  local name="$1"; shift
  local log="$HV_LOGS/test-$name.log"
  if "$@" >"$log" 2>&1; then :; else status=1; fi
  if grep -q 'No tests were found' "$log"; then echo "$name: no tests"; return; fi
  local summary
  summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [[ -z "$summary" ]]; then
    echo "$name: no test summary (log: $log)"; tail -n 40 "$log"; status=1; return
  fi
  local total failures
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$summary")
  failures=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  passed=$((passed + total - failures))
  failed=$((failed + failures))
  echo "$name: $summary"
  if [[ "$failures" -ne 0 ]]; then
    sed -n '/The following tests FAILED/,$p' "$log"
    grep -E -B2 -A25 '\[  FAILED  \]|Failure|ERROR' "$log" | head -n 120 || true
  fi
}

run_suite native ctest --preset native
run_suite win32 ctest --preset win32
run_suite win64 ctest --preset win64

# A short, bounded fuzzing pass over every target (scripts/fuzz.sh runs them as long as asked).
fuzz_log="$HV_LOGS/test-fuzz.log"
if bash scripts/fuzz.sh --seconds 10 >"$fuzz_log" 2>&1; then
  fuzz_targets=$(grep -c '^fuzz .*: ok' "$fuzz_log" || true)
  passed=$((passed + fuzz_targets))
  echo "fuzz: $fuzz_targets targets ran 10 s each without a finding"
else
  status=1
  failed=$((failed + 1))
  cat "$fuzz_log"
fi

echo "$passed passed, $failed failed"
exit "$status"
