#!/usr/bin/env bash
# Builds everything and runs every test: the include rules, native under ASan + UBSan and under
# ThreadSanitizer (the threaded tests), Windows programs under Wine (the plug-in and its tests a
# second time built by clang).
# Exits non-zero when anything fails.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$HV_ROOT"

bash scripts/setup.sh
started=$SECONDS
status=0

# The core/shell and include-path rules, and the check's own self-test on small trees.
if bash scripts/check_includes.sh --self-test >"$HV_LOGS/includes.log" 2>&1 &&
   bash scripts/check_includes.sh >>"$HV_LOGS/includes.log" 2>&1; then
  tail -n 1 "$HV_LOGS/includes.log"
else
  cat "$HV_LOGS/includes.log"; status=1
fi

for preset in native native-tsan win32 win64 win64-clang; do
  hv_build "$preset"
done
echo "build: $((SECONDS - started)) s"

# CTest lists the GoogleTest cases of the Windows trees through Wine when it starts, the release
# command's own ctest run included: one server for all of it.
hv_wine_start
trap hv_wine_stop EXIT

# The release command itself; the archives' own tests (release_archives) pack their own copies.
if bash scripts/dist.sh >"$HV_LOGS/dist.log" 2>&1; then
  echo "dist: $(grep -c '^dist: ' "$HV_LOGS/dist.log") archives in build/dist"
else
  echo "dist: failed (log: $HV_LOGS/dist.log)"; tail -n 40 "$HV_LOGS/dist.log"; exit 1
fi

passed=0
failed=0
# One preset's CTest run. The counts come from its JUnit file and the verdict from its exit code
# as well; a run that leaves no results fails.
run_suite() {
  local name="$1"; shift
  local log="$HV_LOGS/test-$name.log" junit="$HV_LOGS/test-$name.xml" begin=$SECONDS code=0
  rm -f "$junit"
  "$@" --output-junit "$junit" >"$log" 2>&1 || code=$?
  if [[ ! -s "$junit" ]]; then
    echo "$name: no test results (ctest exit code $code, log: $log)"; tail -n 40 "$log"; status=1; return
  fi
  # Prints "<run> <failed> <skipped>", then each failed case's name and the end of its output.
  local results
  results=$(python3 - "$junit" <<'EOF'
import sys
import xml.etree.ElementTree as ET
cases = list(ET.parse(sys.argv[1]).getroot().iter("testcase"))
skipped = [c for c in cases if c.get("status") in ("disabled", "notrun") and c.find("skipped") is not None]
failed = [c for c in cases if c.get("status") != "run" and c not in skipped]
print(len(cases) - len(skipped) - len(failed), len(failed), len(skipped))
for case in failed:
    print(f"  failed: {case.get('name')}")
    output = (case.findtext("system-out") or "").splitlines()
    print("\n".join("    " + line for line in output[-40:]))
EOF
  )
  local ran failures skips
  read -r ran failures skips <<<"$(head -n 1 <<<"$results")"
  passed=$((passed + ran))
  failed=$((failed + failures))
  if [[ $((ran + failures)) -eq 0 ]]; then
    echo "$name: no tests"; status=1; return
  fi
  local skip_note=""
  [[ "$skips" -ne 0 ]] && skip_note=", $skips skipped"
  echo "$name: $ran passed, $failures failed$skip_note ($((SECONDS - begin)) s)"
  if [[ "$failures" -ne 0 || "$code" -ne 0 ]]; then
    status=1
    [[ "$failures" -eq 0 ]] && echo "$name: ctest exit code $code (log: $log)"
    tail -n +2 <<<"$results" | head -n 200
  fi
}

run_suite native ctest --preset native
run_suite native-tsan ctest --preset native-tsan
# Each Windows suite starts in a prefix of its own programs only: ending the server ends anything
# a suite left behind (a process a failed test did not end can hold a block's name).
fresh_wine() { hv_wine_stop; wineserver -w 2>/dev/null || true; hv_wine_start; }
fresh_wine; run_suite win32 ctest --preset win32
fresh_wine; run_suite win64 ctest --preset win64
fresh_wine; run_suite win64-clang ctest --preset win64-clang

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

echo "$passed passed, $failed failed ($((SECONDS - started)) s)"
exit "$status"
