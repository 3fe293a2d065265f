#!/usr/bin/env bash
# The native hvinspect --live as a person sees it in a real terminal (tmux) that is smaller than
# the view and is resized while it runs: started at 60 x 15, grown to 80 x 20 and 100 x 30, shrunk
# to 60 x 15 and grown back. Every screen must hold the status line on the top row and nothing
# wrapped; a window too small for the view ends in a row saying what is left out; a window large
# enough shows the whole view and nothing of an earlier frame below it.
# Usage: native_live_terminal_test.sh HVINSPECT
set -euo pipefail
inspect="$1"
work=$(mktemp -d)
socket="hv-native-live-$$"
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; [[ -f "$work/screen.txt" ]] && cat -A "$work/screen.txt"; exit 1; }

# A block file with a player and a lap time, so that the view has its usual rows.
/usr/bin/python3 - "$work/HVKestro" <<'PY'
import struct, sys
block = bytearray(11561)
block[0] = 1
struct.pack_into("<I", block, 1, 4242)
struct.pack_into("<I", block, 11477, 3)
car = 1925 + 199 * 3
block[car] = 1
block[car + 17:car + 17 + 11] = b"Ann Example"
struct.pack_into("<I", block, car + 179, 2)
struct.pack_into("<d", block, car + 183, 71.819)
open(sys.argv[1], "wb").write(block)
PY

# The terminal outlives the inspector, so the last screen can still be read.
tmux -L "$socket" -f /dev/null new-session -d -x 60 -y 15 \
  "TERM=xterm '$inspect' --live --rate 20 --duration 40 --file '$work/HVKestro'; sleep 60"

# A screen counts once two captures 0.2 s apart show the same rows below the status line (whose
# clock moves) and the status line is there.
settled() {
  local previous="" i
  for i in $(seq 50); do
    sleep 0.2
    tmux -L "$socket" capture-pane -p >"$work/screen.txt"
    local now
    now=$(tail -n +2 "$work/screen.txt")
    if [[ "$now" == "$previous" ]] && head -n 1 "$work/screen.txt" | grep -q '^\[live '; then return; fi
    previous="$now"
  done
}

# check ROWS COLUMNS: the screen of a window of that size.
check() {
  local rows="$1" columns="$2"
  tmux -L "$socket" resize-window -x "$columns" -y "$rows"
  settled
  local what="${columns}x${rows}"
  local screen="$work/screen.txt"
  [[ $(wc -l <"$screen") -eq "$rows" ]] || fail "$what: the capture has $(wc -l <"$screen") rows"
  sed -n 1p "$screen" | grep -Eq '^\[live [0-9.]+ s\] updateCount 4242: ' || fail "$what: no status line on top"
  sed -n 2p "$screen" | grep -q '^Local\\HVKestro (11561 bytes' || fail "$what: no heading on row 2"
  # Nothing wrapped: every row is one of the view's own, cut to the width less one column.
  local row=0 line
  while IFS= read -r line; do
    row=$((row + 1))
    ((${#line} < columns)) || fail "$what: row $row fills the width: $line"
    [[ -z "$line" || "$line" =~ ^(\[live\ |Local\\HVKestro|\ \ [a-zA-Z]|\() ]] || fail "$what: row $row is no row of the view: $line"
  done <"$screen"
  local last
  last=$(grep -n '^  sampledRateLocal ' "$screen" | cut -d: -f1 || true)
  if [[ -n "$last" ]]; then
    # The whole view, and blank rows below it.
    if tail -n +"$((last + 1))" "$screen" | grep -q '[^ ]'; then fail "$what: text below the view"; fi
    grep -q '^  player lap times     last 1:11.819  best none$' "$screen" || fail "$what: no lap time row"
  else
    sed -n "${rows}p" "$screen" | grep -Eq '^\([0-9]+ more rows' || fail "$what: the last row does not say what is left out"
  fi
}

check 15 60
[[ $(tmux -L "$socket" display-message -p '#{history_size}') == 0 ]] || fail "rows scrolled off the screen at 60x15"
check 20 80
check 30 100
check 15 60
check 30 100
echo "hvinspect --live cut to 60x15, 80x20 and 100x30 and redrawn whole after each resize:"
cat "$work/screen.txt"
