#!/usr/bin/env bash
# HVInspect.exe --live as a person sees it: in a real terminal (tmux, 100 x 30) under Wine, beside
# a session of the bridge and the game stand-in. Two frames a second apart must each be whole,
# free of escape residue, and the second must stand on the same rows as the first with a moved
# updateCount, without anything scrolled off the screen. Then in terminals smaller than the view
# (80 x 20, 60 x 15): the status line on top, nothing wrapped or scrolled, and a last row that
# says what is left out. (Wine's console keeps the size its terminal had when the program
# started, so a resize while it runs is tested with the native hvinspect.)
# Usage: live_terminal_test.sh WINE_RUN HVInspect.exe KestroBridge.exe Kestro.exe HalvaneWPF.exe
set -euo pipefail
wine_run="$1" inspect="$2" bridge="$3" game="$4" dashboard="$5"
work=$(mktemp -d)
socket="hv-inspect-live-$$"
pids=()
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  for size in 80x20 60x15; do tmux -L "$socket-$size" kill-server 2>/dev/null || true; done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; for f in "$work"/frame*.txt; do [[ -f "$f" ]] && { echo "--- $f"; cat -A "$f"; }; done; exit 1; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }
rows() { tail -n +2 "$1" | cut -c1-22; }
# Wine's console passes its screen to the terminal as it changes, so one capture can catch that
# update half done (a row missing, the rest shifted up). A screen counts once two captures 0.1 s
# apart show the same rows; a view that really moves its rows never settles on the first frame's.
capture() {
  local out="$1" i
  tmux -L "$socket" capture-pane -p >"$out"
  for i in $(seq 20); do
    sleep 0.1
    tmux -L "$socket" capture-pane -p >"$work/again.txt"
    if diff <(rows "$out") <(rows "$work/again.txt") >/dev/null; then return; fi
    mv "$work/again.txt" "$out"
  done
}

cat >"$work/session.kestro" <<'SCENARIO'
attach
wait-subscribed
player 3
sim on
wait-connected
event session num=1 cookie=77 state=2
event driver car=3 name="Ann Example"
repeat 2000 every 10
  sample id=9 time=20+0.01*i vel=10+0.01*i,0,0 cars=3
end
sim off
wait-detached
exit
SCENARIO

"$wine_run" "$dashboard" 40 >/dev/null 2>&1 &
pids+=($!)
"$wine_run" "$bridge" >"$work/bridge.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  "$wine_run" "$inspect" --once >/dev/null 2>&1 && break
  sleep 0.2
done
"$wine_run" "$game" "$(winpath "$work/session.kestro")" >"$work/game.log" 2>&1 &
pids+=($!)

# The terminal outlives the inspector, so the last screen can still be read.
tmux -L "$socket" -f /dev/null new-session -d -x 100 -y 30 \
  "'$wine_run' '$inspect' --live --rate 10 --duration 25; sleep 60"

# Waits for a frame that shows the game's samples arriving.
for _ in $(seq 100); do
  capture "$work/frame1.txt"
  grep -q 'Ann Example' "$work/frame1.txt" && grep -q ' updates/s' "$work/frame1.txt" && break
  sleep 0.2
done
sleep 1
capture "$work/frame2.txt"
scrolled=$(tmux -L "$socket" display-message -p '#{history_size}')

for frame in "$work/frame1.txt" "$work/frame2.txt"; do
  name=$(basename "$frame")
  # Whole: the status line on the top row, the block's heading under it, the view's last row
  # further down, and nothing but blank rows below it.
  sed -n 1p "$frame" | grep -Eq '^\[live [0-9.]+ s\] updateCount [0-9]+: [0-9.]+ updates/s$' || fail "$name: no status line on top"
  sed -n 2p "$frame" | grep -q '^Local\\HVKestro (11561 bytes' || fail "$name: no heading on row 2"
  last=$(grep -n '^  sampledRateLocal ' "$frame" | cut -d: -f1)
  [[ -n "$last" ]] || fail "$name: the view's last row is missing"
  grep -q '^  player car           3 "Ann Example"' "$frame" || fail "$name: no player car"
  if tail -n +"$((last + 1))" "$frame" | grep -q '[^ ]'; then fail "$name: text below the frame"; fi
  if grep -q $'\x1b' "$frame" || grep -Fq -e '[K' -e '[J' -e '[H' -e '[2J' "$frame"; then fail "$name: escape residue"; fi
done

# The second frame redraws the first: the same rows hold the same names, the count moved and
# nothing scrolled into the terminal's history.
[[ "$scrolled" == 0 ]] || fail "$scrolled rows scrolled off the screen"
diff <(rows "$work/frame1.txt") <(rows "$work/frame2.txt") >/dev/null || fail "the rows moved between frames"
count1=$(sed -n '1s/.*updateCount \([0-9]*\):.*/\1/p' "$work/frame1.txt")
count2=$(sed -n '1s/.*updateCount \([0-9]*\):.*/\1/p' "$work/frame2.txt")
((count2 > count1)) || fail "updateCount did not move: $count1 then $count2"
echo "two live frames, updateCount $count1 then $count2, redrawn in place:"
cat "$work/frame2.txt"

# Terminals smaller than the view, each on a server of its own: a new session on the socket of a
# server that is still shutting down finds it gone ("server exited unexpectedly").
for size in 80x20 60x15; do
  columns=${size%x*} rows=${size#*x}
  tmux -L "$socket-$size" -f /dev/null new-session -d -x "$columns" -y "$rows" \
    "'$wine_run' '$inspect' --live --rate 10 --duration 10; sleep 60"
  frame="$work/frame-$size.txt"
  for _ in $(seq 100); do
    tmux -L "$socket-$size" capture-pane -p >"$frame"
    grep -q ' updates/s' "$frame" && grep -q 'more rows' "$frame" && break
    sleep 0.2
  done
  sleep 0.5
  tmux -L "$socket-$size" capture-pane -p >"$frame"
  sed -n 1p "$frame" | grep -Eq '^\[live [0-9.]+ s\] updateCount [0-9]+: ' || fail "$size: no status line on top"
  sed -n 2p "$frame" | grep -q '^Local\\HVKestro (11561 bytes' || fail "$size: no heading on row 2"
  sed -n "${rows}p" "$frame" | grep -Eq '^\([0-9]+ more rows; the window is '"$rows"' rows high' ||
    fail "$size: the last row does not say what is left out"
  row=0
  while IFS= read -r line; do
    row=$((row + 1))
    ((${#line} < columns)) || fail "$size: row $row fills the width: $line"
    [[ -z "$line" || "$line" =~ ^(\[live\ |Local\\HVKestro|\ \ [a-zA-Z]|\() ]] || fail "$size: row $row is no row of the view: $line"
  done <"$frame"
  scrolled=$(tmux -L "$socket-$size" display-message -p '#{history_size}')
  [[ "$scrolled" == 0 ]] || fail "$size: $scrolled rows scrolled off the screen"
  tmux -L "$socket-$size" kill-server
  echo "the live view in $size:"
  cat "$frame"
done
