#!/usr/bin/env bash
# The demo race streamed live between two machines: the game stand-in, the bridge and
# HVStream.exe serve in one Wine prefix; HVStream.exe receive in a second prefix (its own Wine
# server: another machine as far as named objects go) and native hvstream receivers here. Checks
# that the received blocks end equal to the source block byte for byte and that every image
# arrived in order (from the recordings both ends keep with --record); a receiver that joins late
# and one killed and started again; a client that stops reading; a sender that goes away, is
# killed and comes back; a wrong token; and senders of garbage, truncated and cut frames.
#
#   stream_race.sh WIN32_BUILD HVSTREAM SCENARIO WORK_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
[[ $# -eq 4 ]] || { echo "usage: $0 WIN32_BUILD HVSTREAM SCENARIO WORK_DIR" >&2; exit 2; }
win32="$1" hvstream="$2" scenario="$3" work="$4"
tools="$(dirname "${BASH_SOURCE[0]}")/stream_tools.py"
[[ -x "$hvstream" ]] || { echo "stream_race: no native receiver at $hvstream (build the native preset first)" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"/{native,late,again,lost,frames,token}

first_prefix="$HV_WINEPREFIX"
second_prefix="$HV_WINEPREFIX-second"
HV_WINEPREFIX="$second_prefix" hv_wine_start
hv_wine_env
# In the foreground only: "$!" of a function run in the background is a subshell's, which neither
# Ctrl+C nor a kill reaches Wine through; background launches name Wine directly.
in_first() { WINEPREFIX="$first_prefix" "$HV_WINE" "$@"; }
in_second() { WINEPREFIX="$second_prefix" "$HV_WINE" "$@"; }
stream_exe="$win32/tools/stream/HVStream.exe"
inspect_exe="$win32/tools/inspector/HVInspect.exe"

started=()
cleanup() {
  for pid in "${started[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  WINEPREFIX="$second_prefix" wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
fail() {
  echo "stream_race: $*" >&2
  for log in "$work"/*.log; do echo "--- $log" >&2; tail -n 15 "$log" >&2; done
  exit 1
}
source "$(dirname "${BASH_SOURCE[0]}")/../support/waits.sh"  # wait_for_line
wait_for_file() {
  local deadline=$((SECONDS + $2))
  until [[ -e "$1" ]]; do
    ((SECONDS < deadline)) || fail "no $(basename "$1") within $2 s"
    sleep 0.1
  done
}
# ends_within PID SECONDS WHAT [EXPECTED_CODE]: the process ends by itself within SECONDS, with
# the exit code (default 0): a program that is done gives the prompt back at once.
ends_within() {
  local tries=$(($2 * 20)) code=0
  while kill -0 "$1" 2>/dev/null; do
    ((tries-- > 0)) || fail "$3 did not end within $2 s"
    sleep 0.05
  done
  wait "$1" || code=$?
  [[ "$code" == "${4:-0}" ]] || fail "$3 exited with $code, not ${4:-0}"
}
# stop PID [EXPECTED_CODE]: Ctrl+C (Wine hands SIGINT to the console's handler); it ends within 2 s.
stop() {
  kill -INT "$1"
  ends_within "$1" 2 "process $1 after Ctrl+C" "${2:-0}"
}
# refused LOG CODE TEXT COMMAND...: a receiver that refuses prints TEXT and is gone within 2 s of it.
refused() {
  local log="$1" code="$2" text="$3"
  shift 3
  "$@" >"$log" 2>&1 &
  local pid=$!
  started+=("$pid")
  wait_for_line "$log" "$text" 20
  ends_within "$pid" 2 "a receiver after \"$text\"" "$code"
}
# A port nobody here listens on, for each sender.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# The last image of a block in a prefix, read by HVInspect itself.
block_image() {
  local run="$1" out="$2"
  "$run" "$inspect_exe" --record "$(hv_winpath "$out.rec")" --duration 0.3 >/dev/null
  python3 "$tools" final "$out.rec" "$out"
}
same_bytes() { cmp -s "$1" "$2" || fail "$2 differs from $1: $(cmp "$1" "$2" 2>&1 | head -n 1)"; }

# --- A sender started before its block: it waits with one line and serves once the block is there.
early_port=$(free_port)
WINEPREFIX="$first_prefix" "$HV_WINE" "$stream_exe" serve --listen "127.0.0.1:$early_port" --status 0 >"$work/serve-early.log" 2>&1 &
early=$!
started+=("$early")
wait_for_line "$work/serve-early.log" "waiting for block \"Local\\HVKestro\" (KestroBridge creates it" 20

# --- The race, streamed ------------------------------------------------------------------------
WINEPREFIX="$first_prefix" "$HV_WINE" "$win32/standins/halvane/HalvaneWPF.exe" >/dev/null 2>&1 &
started+=($!)
WINEPREFIX="$first_prefix" "$HV_WINE" "$win32/bridge/KestroBridge.exe" >"$work/bridge.log" 2>&1 &
started+=($!)
deadline=$((SECONDS + 30))
until in_first "$inspect_exe" --once >/dev/null 2>&1; do
  ((SECONDS < deadline)) || fail "the bridge did not create Local\\HVKestro"
  sleep 0.2
done
wait_for_line "$work/serve-early.log" "serving \"Local\\HVKestro\"" 20
stop "$early"
[[ $(grep -c "waiting for block" "$work/serve-early.log") == 1 ]] || fail "the early sender said more than one line while it waited"
echo "stream_race: a sender started before the bridge waited for the block: $(grep -h 'waiting for block' "$work/serve-early.log")"

port=$(free_port)
url="ws://127.0.0.1:$port/stream"
# A queue small enough that the client that stops reading overflows it within the race, and large
# enough (about a second of the race's busiest stretch) that a receiver held off the processor for
# a moment on a two-processor machine does not.
WINEPREFIX="$first_prefix" "$HV_WINE" "$stream_exe" serve --listen "127.0.0.1:$port" --status 1 --queue-kb 256 --record "$(hv_winpath "$work/sent.rec")" \
  >"$work/serve.log" 2>&1 &
sender=$!
started+=("$sender")
wait_for_line "$work/serve.log" "serving \"Local\\HVKestro\"" 20

HV_SHM_DIR="$work/native" "$hvstream" receive "$url" --record "$work/native.rec" >"$work/native.log" 2>&1 &
native=$!
started+=("$native")
HV_SHM_DIR="$work/again" "$hvstream" receive "$url" >"$work/again-first.log" 2>&1 &
again=$!
started+=("$again")
HV_SHM_DIR="$work/lost" "$hvstream" receive "$url" >"$work/lost.log" 2>&1 &
lost=$!
started+=("$lost")
# A viewer in frames: every change of a frame period in one step, exact at every frame's end.
HV_SHM_DIR="$work/frames" "$hvstream" receive "$url?rate=20" >"$work/frames.log" 2>&1 &
frames=$!
started+=("$frames")
WINEPREFIX="$second_prefix" "$HV_WINE" "$stream_exe" receive "$url" --record "$(hv_winpath "$work/second.rec")" >"$work/second.log" 2>&1 &
second=$!
started+=("$second")
python3 "$tools" stuck-client "$port" "$work/stuck.ready" >"$work/stuck.log" 2>&1 &
stuck=$!
started+=("$stuck")
for log in native again-first lost frames second; do wait_for_line "$work/$log.log" "writing \"Local\\HVKestro\"" 20; done
wait_for_file "$work/stuck.ready" 10

# Two writers on one block: a receiver refuses the bridge's block and another receiver's, naming
# the writer, unless given --force.
refused "$work/twice-bridge.log" 5 "already; give --force" env WINEPREFIX="$first_prefix" "$HV_WINE" "$stream_exe" receive "$url"
grep -q "is written by KestroBridge.exe (process [0-9]*) already; give --force" "$work/twice-bridge.log" ||
  fail "a receiver beside the bridge did not name it"
refused "$work/twice-second.log" 5 "already; give --force" env WINEPREFIX="$second_prefix" "$HV_WINE" "$stream_exe" receive "$url"
grep -q "is written by HVStream.exe receive (process [0-9]*) already" "$work/twice-second.log" ||
  fail "a second receiver did not name the first"
WINEPREFIX="$second_prefix" "$HV_WINE" "$stream_exe" receive "$url" --force >"$work/twice-force.log" 2>&1 &
forced=$!
started+=("$forced")
wait_for_line "$work/twice-force.log" "writing it as well (--force)" 20
wait_for_line "$work/twice-force.log" "writing \"Local\HVKestro\"" 20
stop "$forced"

WINEPREFIX="$first_prefix" "$HV_WINE" "$win32/standins/kestro/Kestro.exe" "$(hv_winpath "$scenario")" >/dev/null &
game=$!
started+=("$game")
sleep 5
HV_SHM_DIR="$work/late" "$hvstream" receive "$url" --record "$work/late.rec" >"$work/late.log" 2>&1 &
late=$!
started+=("$late")
sleep 3
kill -9 "$again"
wait "$again" 2>/dev/null || true
grep -q "client #.*dropped" "$work/serve.log" || sleep 1
# The file keeps what the killed receiver wrote; the new one starts from a whole image.
HV_SHM_DIR="$work/again" "$hvstream" receive "$url" --record "$work/again.rec" >"$work/again.log" 2>&1 &
again=$!
started+=("$again")
wait "$game" || fail "the game stand-in failed"
sleep 1.5  # the bridge notices the game's exit; the block then holds still

block_image in_first "$work/source.bin"
block_image in_second "$work/second.bin"
# The client that stopped reading: started again from a whole image when its queue overflows, or
# dropped once it has answered no ping for 20 s (a slow machine's race may not fill its queue).
deadline=$((SECONDS + 40))
until grep -qE "client #[0-9]+ \([^)]*\) (fell behind|dropped: no answer)" "$work/serve.log"; do
  ((SECONDS < deadline)) || fail "the client that stopped reading was neither started again nor dropped"
  sleep 0.2
done
kill -9 "$stuck"
wait "$stuck" 2>/dev/null || true
for pid in "$native" "$late" "$again" "$frames"; do stop "$pid"; done
stop "$sender"
wait_for_line "$work/lost.log" "went away" 10
wait_for_line "$work/second.log" "went away" 10

python3 "$tools" final "$work/sent.rec" "$work/sent.bin"
same_bytes "$work/source.bin" "$work/sent.bin"
for copy in native/HVKestro late/HVKestro again/HVKestro lost/HVKestro frames/HVKestro second.bin; do same_bytes "$work/source.bin" "$work/$copy"; done
python3 "$tools" same-images "$work/sent.rec" "$work/native.rec"
python3 "$tools" same-images "$work/sent.rec" "$work/late.rec" --tail
python3 "$tools" same-images "$work/sent.rec" "$work/again.rec" --tail
echo "stream_race: $(python3 "$tools" images "$work/sent.rec" | cut -d' ' -f1) images sent; every copy equals the source block"
grep -E "fell behind|no answer" "$work/serve.log" | sort -u | head -n 3

# --- The sender goes away, comes back, is killed -----------------------------------------------
WINEPREFIX="$first_prefix" "$HV_WINE" "$stream_exe" serve --listen "127.0.0.1:$port" --status 0 >"$work/serve-again.log" 2>&1 &
sender=$!
started+=("$sender")
wait_for_line "$work/lost.log" "connected again" 20
wait_for_line "$work/second.log" "connected again" 20
kill -9 "$sender"
wait "$sender" 2>/dev/null || true
wait_for_line "$work/lost.log" "went away (the connection ended)" 20
wait_for_line "$work/second.log" "went away (the connection ended)" 20
block_image in_second "$work/second-after.bin"
same_bytes "$work/source.bin" "$work/second-after.bin"
same_bytes "$work/source.bin" "$work/lost/HVKestro"
stop "$lost"
stop "$second"
# The Windows receiver's recording, ended now: the sender's images, then nothing new from the
# sender that came back (a whole image equal to the last one).
python3 "$tools" same-images "$work/sent.rec" "$work/second.rec"
echo "stream_race: a sender killed: the receivers kept the block and said so"

# --- A wrong token -----------------------------------------------------------------------------
port=$(free_port)
token="stream-test-$RANDOM$RANDOM"
WINEPREFIX="$first_prefix" "$HV_WINE" "$stream_exe" serve --listen "127.0.0.1:$port" --token "$token" --status 0 >"$work/serve-token.log" 2>&1 &
sender=$!
started+=("$sender")
wait_for_line "$work/serve-token.log" "serving" 20
refused "$work/token.log" 2 "refused the token" env HV_SHM_DIR="$work/token" "$hvstream" receive "ws://127.0.0.1:$port/stream?token=wrong-$token"
wait_for_line "$work/serve-token.log" "wrong token" 10
[[ ! -e "$work/token/HVKestro" ]] || fail "a refused receiver wrote the block's file"
HV_SHM_DIR="$work/token" "$hvstream" receive "ws://127.0.0.1:$port/stream?token=$token" >"$work/token-right.log" 2>&1 &
right=$!
started+=("$right")
wait_for_line "$work/token-right.log" "writing" 20
stop "$right"
same_bytes "$work/source.bin" "$work/token/HVKestro"
stop "$sender"
echo "stream_race: a wrong token is refused, the right one served"

# --- Bad senders -------------------------------------------------------------------------------
good_image() {
  python3 - "$1" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
sys.exit(0 if len(data) == 11561 and data[1:5] == b"\x04\x03\x02\x01" and data[-4:] == b"LAST" else 1)
PY
}
for case in garbage truncated other-block cut; do
  port=$(free_port)
  rm -f "$work/bad.ready"
  mkdir -p "$work/bad-$case"
  python3 "$tools" bad-sender "$port" "$case" "$work/bad.ready" >"$work/bad-sender-$case.log" 2>&1 &
  started+=($!)
  wait_for_file "$work/bad.ready" 10
  HV_SHM_DIR="$work/bad-$case" "$hvstream" receive "ws://127.0.0.1:$port/stream" >"$work/bad-$case.log" 2>&1 &
  receiver=$!
  started+=("$receiver")
  if [[ "$case" == cut ]]; then
    wait_for_line "$work/bad-$case.log" "went away" 20
    stop "$receiver"
  else
    wait_for_line "$work/bad-$case.log" "is bad at message 3" 20
    ends_within "$receiver" 2 "a receiver from a sender of $case" 7
  fi
  good_image "$work/bad-$case/HVKestro" || fail "a sender of $case: the file lost the last good image"
  echo "stream_race: a sender of $case: $(grep -h -E 'is bad|went away' "$work/bad-$case.log" | head -n 1)"
done
# The Windows receiver too refuses a bad stream with its one line.
port=$(free_port)
rm -f "$work/bad.ready"
python3 "$tools" bad-sender "$port" garbage "$work/bad.ready" >"$work/bad-sender-second.log" 2>&1 &
started+=($!)
wait_for_file "$work/bad.ready" 10
refused "$work/bad-second.log" 7 "is bad at message 3" env WINEPREFIX="$second_prefix" "$HV_WINE" "$stream_exe" receive "ws://127.0.0.1:$port/stream"
echo "stream_race: HVStream receive: $(grep -h 'is bad' "$work/bad-second.log")"
