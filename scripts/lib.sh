# Shared helpers of the project's scripts; source it, do not run it.
HV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# HV_WINEPREFIX, HV_WINE and hv_wine_env, shared with CTest's emulator.
source "$HV_ROOT/cmake/wine-env.sh"
HV_LOGS="$HV_ROOT/build/logs"
mkdir -p "$HV_LOGS"

# Runs a command with its output in a log file; shows the log's tail only when it fails.
hv_quiet() {
  local log="$HV_LOGS/$1.log"; shift
  if ! "$@" >"$log" 2>&1; then
    echo "failed: $* (log: $log)" >&2
    # The errors first: a long build log's tail alone can end before them.
    grep -E -m 20 -i 'error|failed|no space left|killed' "$log" >&2 || true
    echo "--- end of $log:" >&2
    tail -n 30 "$log" >&2
    return 1
  fi
}

hv_build() {
  local preset="$1"
  hv_quiet "configure-$preset" cmake --preset "$preset" -Wno-dev
  hv_quiet "build-$preset" cmake --build --preset "$preset"
}

# A Linux path as the programs under Wine see it (drive Z: is the Linux root).
hv_winpath() { printf 'Z:%s' "${1//\//\\}"; }

# A Python 3 with matplotlib, for the session picture: Debian's own first (a python3 earlier on
# PATH, such as a pyenv one, may lack it). Prints nothing and fails when there is none.
hv_python() {
  local candidate
  for candidate in /usr/bin/python3 python3; do
    if "$candidate" -c 'import matplotlib' >/dev/null 2>&1; then
      command -v "$candidate"
      return 0
    fi
  done
  return 1
}

# A persistent server makes each program start fast; its streams must not hold the caller's pipes.
hv_wine_start() {
  hv_wine_env
  mkdir -p "$HV_WINEPREFIX"
  if [[ ! -f "$HV_WINEPREFIX/system.reg" ]]; then
    hv_quiet wineboot "$HV_WINE" wineboot -i
    wineserver -w
  fi
  wineserver -p </dev/null >/dev/null 2>&1 &
  # Booting starts Wine's own service processes; started here with our streams redirected they
  # never hold a caller's pipe open (CTest waits for those pipes to close).
  "$HV_WINE" wineboot </dev/null >/dev/null 2>&1
}

hv_wine_stop() {
  hv_wine_env
  wineserver -k </dev/null >/dev/null 2>&1 || true
}
