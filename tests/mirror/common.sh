# Shared by the mirror session scripts: Windows programs under Wine beside native readers.
# Every process started here is ended by its own id when the script ends.
set -euo pipefail

started_pids=()
work_dir=$(mktemp -d)
cleanup() {
  local pid
  for pid in "${started_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work_dir"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

require_probe() {
  [[ -x "$1" ]] || fail "native reader $1 is missing: build the native preset first (cmake --preset native && cmake --build --preset native)"
}

# start_wine LOG PROGRAM ARGS...: runs a Windows program in the background; its pid is $last_pid.
start_wine() {
  local log="$1"; shift
  "$wine_run" "$@" >"$log" 2>&1 </dev/null &
  last_pid=$!
  started_pids+=("$last_pid")
}

# wait_for_line FILE TEXT SECONDS
wait_for_line() {
  local deadline=$((SECONDS + $3))
  until grep -qF -- "$2" "$1" 2>/dev/null; do
    ((SECONDS < deadline)) || { echo "--- $1"; cat "$1"; fail "no line \"$2\" in $1 within $3 s"; }
    sleep 0.05
  done
}

# wait_for_file PATH SIZE SECONDS
wait_for_file() {
  local deadline=$((SECONDS + $3))
  until [[ -f "$1" && $(stat -c %s "$1") -eq $2 ]]; do
    ((SECONDS < deadline)) || fail "no file $1 of $2 bytes within $3 s"
    sleep 0.05
  done
}

winpath() { printf 'Z:%s' "${1//\//\\}"; }
