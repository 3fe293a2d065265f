#!/usr/bin/env bash
# hvstream serve, the native sender, on 127.0.0.1: it serves the block's file in HV_SHM_DIR (the
# mirror a bridge or the plug-in keeps) with HVStream.exe's protocol, token rules and page.
#   - a file it must not serve (the wrong size, a link) ends it at once with its exit code; no file
#     yet makes it wait with one line, Ctrl+C ending the wait, and serve once the file is there;
#   - a block written in place while it is served reaches hvstream receive byte for byte, for
#     each block; a wrong token is refused, the page at / is the page's own bytes;
#   - the file removed and made again while it is served: one line each way, the stream keeps
#     its last image meanwhile and the receiver ends with the new file's bytes;
#   - Ctrl+C ends the sender and its receiver (connected or not) at once, with exit code 0.
#
# Usage: native_serve.sh HVSTREAM PAGE WORK-FOLDER
set -euo pipefail
hvstream="$1"
page="$2"
work="$3"
source "$(dirname "${BASH_SOURCE[0]}")/broker/mosquitto.sh"  # free_port

rm -rf "$work"
mkdir -p "$work"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  local log
  for log in "$work"/*.log; do [[ -f "$log" ]] && { echo "--- $log"; cat "$log"; }; done >&2
  exit 1
}
source "$(dirname "${BASH_SOURCE[0]}")/../support/waits.sh"  # wait_for_line, stop_program
wait_same() {  # wait_same A B SECONDS WHAT
  local deadline=$((SECONDS + $3))
  until cmp -s "$1" "$2"; do
    ((SECONDS < deadline)) || fail "$4 within $3 s (cmp: $(cmp "$1" "$2" 2>&1 || true))"
    sleep 0.05
  done
}
# change FILE COUNT SEED: COUNT changes written in place, a few bytes each, 2 ms apart.
change() {
  python3 - "$1" "$2" "$3" <<'PY'
import os, random, sys, time
path, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(seed)
size = os.path.getsize(path)
with open(path, "r+b", buffering=0) as f:
    for _ in range(count):
        f.seek(rng.randrange(size - 8))
        f.write(rng.randbytes(rng.randrange(1, 8)))
        time.sleep(0.002)
PY
}
block_file() {  # block_file PATH SIZE: random bytes
  head -c "$2" /dev/urandom >"$1"
}

# Files it must not serve, each refused at once with its exit code and a line naming the file.
mkdir -p "$work/refused"
refuse() {  # refuse CODE TEXT: hvstream serve on the refused folder
  local status=0
  HV_SHM_DIR="$work/refused" timeout 10 "$hvstream" serve --listen "127.0.0.1:$(free_port)" >"$work/refused.log" 2>&1 || status=$?
  [[ "$status" == "$1" ]] || fail "serve of a file it must refuse ended with $status, not $1"
  grep -qF -- "$2" "$work/refused.log" || fail "serve did not say \"$2\": $(cat "$work/refused.log")"
}
# No file yet: one line, a wait that Ctrl+C ends at once, and serving once the file appears.
waiting="hvstream: block \"Local\\HVKestro\" does not exist yet: $work/refused/HVKestro: No such file or directory; waiting for it (KestroBridge writes this file"
HV_SHM_DIR="$work/refused" "$hvstream" serve --listen "127.0.0.1:$(free_port)" >"$work/early.log" 2>&1 &
early=$!
pids+=("$early")
wait_for_line "$work/early.log" "$waiting" 5
stop_program "$early" "hvstream serve waiting for its file" 5
HV_SHM_DIR="$work/refused" "$hvstream" serve --listen "127.0.0.1:$(free_port)" >"$work/early-served.log" 2>&1 &
early=$!
pids+=("$early")
wait_for_line "$work/early-served.log" "$waiting" 5
block_file "$work/refused/HVKestro" 11561
wait_for_line "$work/early-served.log" "hvstream: reading $work/refused/HVKestro" 5
[[ $(grep -c "waiting for it" "$work/early-served.log") == 1 ]] || fail "the early sender said more than one line while it waited"
stop_program "$early" "hvstream serve started before its file" 5
rm "$work/refused/HVKestro"
block_file "$work/refused/HVKestro" 11560
refuse 5 "holds 11560 bytes, not the block's 11561"
rm "$work/refused/HVKestro"
block_file "$work/elsewhere" 11561
ln -s "$work/elsewhere" "$work/refused/HVKestro"
refuse 5 "is a link; it is not followed"

# Each block served to a receiver while it is written in place; Kestro with a token.
serve_block() {  # serve_block BLOCK FILE SIZE TOKEN
  local block="$1" file="$2" size="$3" token="$4"
  local src="$work/$block-src" dst="$work/$block-dst"
  mkdir -p "$src" "$dst"
  block_file "$src/$file" "$size"
  local port
  port=$(free_port)
  HV_SHM_DIR="$src" "$hvstream" serve "$block" --listen "127.0.0.1:$port" ${token:+--token "$token"} --status 0 >"$work/$block-serve.log" 2>&1 &
  server=$!
  pids+=("$server")
  wait_for_line "$work/$block-serve.log" "hvstream: reading $src/$file" 10
  stream="ws://127.0.0.1:$port/stream${token:+?token=$token}"
  HV_SHM_DIR="$dst" "$hvstream" receive "$stream" >"$work/$block-receive.log" 2>&1 &
  receiver=$!
  pids+=("$receiver")
  wait_for_line "$work/$block-receive.log" "writing" 10
  change "$src/$file" 300 "$size"
  wait_same "$src/$file" "$dst/$file" 10 "the receiver's $file is not the served file"
}
serve_block movenna HVMOVENNATelemetry 1012 ""
stop_program "$receiver" "the receiver of movenna" 5
stop_program "$server" "hvstream serve movenna" 5
grep -q "^hvstream: stopped after .*: [1-9][0-9]* records, 1 client served" "$work/movenna-serve.log" || fail "serve did not sum up its run"

serve_block kestro HVKestro 11561 "native-serve-token"
src="$work/kestro-src/HVKestro"
dst="$work/kestro-dst/HVKestro"
port=${stream#ws://127.0.0.1:}
port=${port%%/*}
grep -q "^hvstream: token native-serve-token" "$work/kestro-serve.log" || fail "serve did not print its token"
# A wrong token is refused: the receiver ends with exit code 2 and writes nothing.
mkdir -p "$work/wrong"
status=0
HV_SHM_DIR="$work/wrong" timeout 10 "$hvstream" receive "ws://127.0.0.1:$port/stream?token=not-the-token" >"$work/wrong.log" 2>&1 || status=$?
[[ "$status" == 2 ]] || fail "a receiver with a wrong token ended with $status, not 2"
[[ ! -e "$work/wrong/HVKestro" ]] || fail "a refused receiver wrote a block"
wait_for_line "$work/kestro-serve.log" "refused a client from 127.0.0.1" 5
# The page, as HVStream.exe serves it.
python3 - "$port" "$page" <<'PY' || fail "the page at / is not the page's own bytes"
import sys, urllib.request
port, page = sys.argv[1], sys.argv[2]
with urllib.request.urlopen(f"http://127.0.0.1:{port}/?token=native-serve-token", timeout=10) as response:
    assert response.headers["Content-Type"].startswith("text/html"), response.headers["Content-Type"]
    assert response.read() == open(page, "rb").read()
PY

# The file goes and comes back as a new file (a bridge started again): the receiver keeps the
# last image meanwhile, then takes the new file's bytes.
last=$(sha256sum <"$dst")
rm "$src"
wait_for_line "$work/kestro-serve.log" "HVKestro does not exist; the stream keeps its last image until the file is back" 5
sleep 0.2
[[ "$(sha256sum <"$dst")" == "$last" ]] || fail "the receiver's block changed while the served file was gone"
block_file "$src.new" 11561
mv "$src.new" "$src"
wait_for_line "$work/kestro-serve.log" "hvstream: reading $src again" 5
change "$src" 100 7
wait_same "$src" "$dst" 10 "the receiver's block is not the new file"
grep -q "client #1 dropped" "$work/kestro-serve.log" && fail "the receiver was dropped while the file was gone"

stop_program "$server" "hvstream serve kestro" 5
wait_for_line "$work/kestro-receive.log" "trying again" 10
stop_program "$receiver" "the receiver of kestro" 5
echo "native serve: both blocks served exact, refusals, token, page, a file that went and came back"
