#!/usr/bin/env bash
# The live stream's figures, each against a baseline measured the same way in the same run:
#   wire      the demo race's recording as the live stream's messages (made by the sender's own
#             code, WebSocket framing counted) against the whole block on every change, in bytes
#             a second of the race's own timeline; and what the broker feed adds per receiver;
#   fanout    one stream through mosquitto on loopback to 50 receivers (each a full receiver of
#             the broker feed, in one process: hv_broker_fanout_bench) against the same stream to
#             1 receiver, in interleaved rounds: latency from the sender's stamp (the monotonic
#             clock written into the image just before the change is made) to the change applied
#             at the receiver, p50 and p99 over all receivers, and the broker's processor time in
#             ms a second; the figure is the median over rounds;
#   viewers   the same with 500 viewers (--viewers) against one viewer, of a stream of 600
#             changes a second published as 60 frames a second (publish --rate 60), each viewer
#             following the frames: a frame timed from the stamp of the newest change it holds,
#             each viewer's own p50 (the slowest is the figure), and no gap (a frame lost);
#   sender    under Wine, while HVReplay.exe plays the demo race into "Local\HVKestro" at its own
#             pace: the processor time of HVStream.exe serve with 1 and with 16 native receivers
#             (hvstream receive ws://) against HVInspect --record, the recorder, alone on the
#             same block, each over the same stretch of the race (from /proc: utime + stime), and
#             this prefix's Wine server's beside it; interleaved rounds, the median of each;
#   native    natively, while a native receiver writes the demo race into a block file at its
#             own pace: the processor time of hvstream serve with 1 client against hvinspect
#             --record, the native recorder, alone on the same file;
#   latency   under Wine, StreamLatencyBench.exe as the game with a real KestroBridge.exe at 60 Hz:
#             the game's write to the change in the remote block (HVStream.exe serve to a native
#             hvstream receive ws:// writing a file), against the local end-to-end figure (the
#             game's write to the change in "Local\HVKestro") and a bare WebSocket echo of a
#             change record's 60 bytes to a native process, in the same rounds. The remote figure
#             is taken twice: by the game's own pollers under Wine (the copy's time less the
#             block's, added to the local figure) and as a user sees it, by a native reader of the
#             receiver's file (hv_stream_file_watch) against the game's write, both on
#             CLOCK_MONOTONIC_RAW (the clock Wine's performance counter reads); the ratio's
#             floor is the local figure, the echo and the sender's 1 ms poll.
# Prints a table, then "--- stream-bench.json ---" and the figures as one JSON object (also left
# in build/bench/stream/stream-bench.json).
#
# Usage: bash bench/stream/stream_bench.sh [--rounds N] [--recording FILE] [--receivers N] [--viewers N]
#                                          [--only wire,fanout,viewers,sender,native,latency]
#   --recording: the demo race's recording (default: the one tests/recording makes,
#   build/win32/tests/recording/race.rec, recorded first with the win32 tree when missing).
# Builds the native-release tree's stream programs and the win32 tree first, unless
# HV_BENCH_WIN32 names a win32 build tree to use as it is.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
cd "$HV_ROOT"

rounds=3
receivers=50
viewers=500
parts="wire,fanout,viewers,sender,native,latency"
recording=""
usage() {
  echo "usage: bash bench/stream/stream_bench.sh [--rounds N] [--recording FILE] [--receivers N] [--viewers N] [--only PART,...]" >&2
  echo "  parts: $parts" >&2
  exit 2
}
while [[ $# -gt 0 ]]; do
  case "$1" in
    --rounds) [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || usage; rounds="$2"; shift 2 ;;
    --receivers) [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || usage; receivers="$2"; shift 2 ;;
    --viewers) [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || usage; viewers="$2"; shift 2 ;;
    --only) [[ "${2:-}" =~ ^[a-z,]+$ ]] || usage; parts="$2"; shift 2 ;;
    --recording) [[ -n "${2:-}" ]] || usage; recording="$2"; shift 2 ;;
    *) usage ;;
  esac
done

part() { [[ ",$parts," == *",$1,"* ]]; }
stage="$HV_ROOT/build/bench/stream"
rm -f "$stage"/*.json
mkdir -p "$stage"
release="$HV_ROOT/build/native-release"
hv_quiet configure-native-release cmake --preset native-release -Wno-dev
hv_quiet build-native-release-stream cmake --build --preset native-release -j4 \
  --target hvstream hv_stream_feed hv_broker_fanout_bench hv_stream_wire_bytes hv_stream_echo hv_stream_file_watch hvinspect
hvstream="$release/tools/stream/hvstream"
feed="$release/tests/stream/broker/hv_stream_feed"
fanout="$release/bench/stream/hv_broker_fanout_bench"
wire="$release/bench/stream/hv_stream_wire_bytes"
echo_server="$release/bench/stream/hv_stream_echo"
file_watch="$release/bench/stream/hv_stream_file_watch"
hvinspect="$release/tools/inspector/hvinspect"

win32="${HV_BENCH_WIN32:-$HV_ROOT/build/win32}"
[[ -n "${HV_BENCH_WIN32:-}" ]] || hv_build win32
hvstream_exe="${HV_BENCH_HVSTREAM:-$win32/tools/stream/HVStream.exe}"
hv_wine_start
if [[ -z "$recording" ]]; then
  recording="$win32/tests/recording/race.rec"
  if [[ ! -f "$recording" ]]; then
    echo "recording the demo race first (tests/recording/record_race.sh, about a minute)"
    bash tests/recording/record_race.sh "$win32" standins/demo/race.kestro "$recording" >"$HV_LOGS/stream-bench-record.log" 2>&1
  fi
fi

source tests/stream/broker/mosquitto.sh
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  stop_broker
  hv_wine_stop
}
trap cleanup EXIT

started=$EPOCHREALTIME
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# --- wire
part wire && "$wire" "$recording" >"$stage/wire.json"

# --- fanout: one broker for the run, a fresh sender and publisher per phase.
changes=3000
rate=600
fanout_phase() {  # fanout_phase RECEIVERS OUT.json (the stream: $changes changes at $rate a second)
  local folder="$stage/phase"
  rm -rf "$folder"
  mkdir -p "$folder"
  local topic="bench/$RANDOM$RANDOM"
  "$feed" --port-file "$folder/port" --final "$folder/final" --changes "$changes" --rate "$rate" --stamp \
    --start-file "$folder/start" >"$folder/feed.log" 2>&1 &
  local feed_pid=$!
  pids+=("$feed_pid")
  local deadline=$((SECONDS + 10))
  until [[ -s "$folder/port" ]]; do ((SECONDS < deadline)) || { echo "bench: the feed gave no port" >&2; return 1; }; sleep 0.05; done
  "$hvstream" publish "ws://127.0.0.1:$(cat "$folder/port")/stream" "mqtt://127.0.0.1:$broker_port/$topic" \
    ${frame_rate:+--rate "$frame_rate"} >"$folder/publish.log" 2>&1 &
  local publish_pid=$!
  pids+=("$publish_pid")
  # At most 250 receivers a process (libmosquitto's select()); each says it is ready in a file of
  # its own, and the feed starts once all of them are.
  local procs=$((($1 + 249) / 250)) i status=0 each
  local fanout_pids=()
  each=$(($1 / procs))
  for ((i = 1; i <= procs; i++)); do
    "$fanout" --broker "mqtt://127.0.0.1:$broker_port/$topic" --receivers "$each" --changes "$changes" \
      --start-file "$folder/ready-$i" --broker-pid "$broker_pid" --timeout 60 --samples-out "$folder/samples-$i.txt" ${frame_rate:+--frames} \
      >"$folder/fanout-$i.json" 2>"$folder/fanout-$i.err" &
    fanout_pids+=($!)
    pids+=($!)
  done
  deadline=$((SECONDS + 40))
  for ((i = 1; i <= procs; i++)); do
    until [[ -e "$folder/ready-$i" ]] || ! kill -0 "${fanout_pids[$((i - 1))]}" 2>/dev/null; do
      ((SECONDS < deadline)) || break
      sleep 0.05
    done
  done
  touch "$folder/start"
  for ((i = 1; i <= procs; i++)); do wait "${fanout_pids[$((i - 1))]}" || status=$?; done
  cat "$folder"/fanout-*.err >"$folder/fanout.err"
  python3 - "$folder" "$procs" >"$2" <<'PY' || status=1
import json, statistics, sys
folder, procs = sys.argv[1], int(sys.argv[2])
parts = [json.load(open(f"{folder}/fanout-{i}.json")) for i in range(1, procs + 1)]
viewers = [[float(x) for x in line.split()] for i in range(1, procs + 1) for line in open(f"{folder}/samples-{i}.txt")]
every = sorted(x for v in viewers for x in v)
q = lambda p: every[min(len(every) - 1, int(p * len(every)))] if every else 0.0
merged = dict(parts[0])
merged.update({
    "receivers": sum(p["receivers"] for p in parts), "timed": len(every), "lost": sum(p["lost"] for p in parts),
    "gaps": sum(p["gaps"] for p in parts), "p50_us": q(0.5), "p99_us": q(0.99),
    "worst_viewer_p50_us": max((statistics.median(v) for v in viewers if v), default=0.0),
    "broker_cpu_ms_per_s": statistics.median(p["broker_cpu_ms_per_s"] for p in parts),
    "fewest_applied": min(p["fewest_applied"] for p in parts), "processes": procs,
})
print(json.dumps(merged))
PY
  kill -INT "$publish_pid" "$feed_pid" 2>/dev/null || true
  wait "$publish_pid" 2>/dev/null || true
  wait "$feed_pid" 2>/dev/null || true
  [[ "$status" == 0 ]] || { echo "bench: the fan-out receivers ended with $status:" >&2; cat "$folder/fanout.err" >&2; return 1; }
}
# fanout_rounds NAME MANY: the warm-up (measured and dropped), then interleaved rounds of 1 and
# MANY receivers into $stage/NAME-COUNT-ROUND.json.
fanout_rounds() {
  start_broker "$stage/broker"
  fanout_phase 1 "$stage/$1-warm.json"
  local round count order
  for ((round = 1; round <= rounds; round++)); do
    # The order turns every other round, so a drift in the machine's load favours neither side.
    if ((round % 2)); then order=(1 "$2"); else order=("$2" 1); fi
    for count in "${order[@]}"; do
      fanout_phase "$count" "$stage/$1-$count-$round.json"
      echo "round $round: $1: $count receiver(s): $(cat "$stage/$1-$count-$round.json")"
    done
  done
  stop_broker
}
part fanout && fanout_rounds fanout "$receivers"

# --- viewers: $viewers viewers of 10 s of a stream at the demo race's rate (600 changes a
# second), published as 60 frames a second (hvstream publish --rate 60) and followed as frames.
frame_rate=""
if part viewers; then
  changes=6000
  rate=600
  frame_rate=60
  fanout_rounds viewers "$viewers"
  frame_rate=""
fi

# --- sender
cpu_seconds() {  # cpu_seconds PID: utime + stime in seconds (0 when gone)
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); print ($12 + $13) / hz }' "/proc/$1/stat" 2>/dev/null || echo 0
}
prefix_pid() {  # prefix_pid NAME: a process of this Wine prefix whose command line holds NAME
  local pid
  for pid in $(pgrep -f -- "$1"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$HV_WINEPREFIX" && { echo "$pid"; return; }
  done
  echo 0
}
hv_wine_env
wineserver_pid=$(prefix_pid wineserver)
window=8
sender_phase() {  # sender_phase recorder|CLIENTS OUT.json
  local folder="$stage/sender"
  rm -rf "$folder"
  mkdir -p "$folder"
  wine "$win32/tools/replay/HVReplay.exe" "$(hv_winpath "$recording")" >"$folder/replay.log" 2>&1 &
  local replay=$!
  pids+=("$replay")
  local deadline=$((SECONDS + 20))
  until wine "$win32/tools/inspector/HVInspect.exe" --once >/dev/null 2>&1; do
    ((SECONDS < deadline)) || { echo "bench: HVReplay.exe made no block within 20 s" >&2; return 1; }
    sleep 0.1
  done
  local program receivers=()
  if [[ "$1" == recorder ]]; then
    wine "$win32/tools/inspector/HVInspect.exe" kestro --record "$(hv_winpath "$folder/phase.rec")" >"$folder/program.log" 2>&1 &
    program=$!
  else
    local port
    port=$(free_port)
    wine "$hvstream_exe" serve kestro --listen "127.0.0.1:$port" --status 0 >"$folder/program.log" 2>&1 &
    program=$!
    deadline=$((SECONDS + 20))
    until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
      ((SECONDS < deadline)) || { echo "bench: HVStream.exe did not listen within 20 s" >&2; cat "$folder/program.log" >&2; return 1; }
      sleep 0.05
    done
    local i
    for ((i = 1; i <= $1; i++)); do
      mkdir -p "$folder/r$i"
      HV_SHM_DIR="$folder/r$i" "$hvstream" receive "ws://127.0.0.1:$port/stream" >"$folder/r$i.log" 2>&1 &
      receivers+=($!)
      pids+=($!)
    done
    for ((i = 1; i <= $1; i++)); do
      deadline=$((SECONDS + 20))
      until grep -q "writing" "$folder/r$i.log" 2>/dev/null; do
        ((SECONDS < deadline)) || { echo "bench: receiver $i got no stream within 20 s" >&2; cat "$folder/r$i.log" >&2; return 1; }
        sleep 0.05
      done
    done
  fi
  pids+=("$program")
  sleep 1
  local cpu0 server0 cpu1 server1 t0 t1
  cpu0=$(cpu_seconds "$program"); server0=$(cpu_seconds "$wineserver_pid"); t0=$EPOCHREALTIME
  sleep "$window"
  cpu1=$(cpu_seconds "$program"); server1=$(cpu_seconds "$wineserver_pid"); t1=$EPOCHREALTIME
  awk -v mode="$1" -v a="$cpu0" -v b="$cpu1" -v c="$server0" -v d="$server1" -v t0="$t0" -v t1="$t1" \
    'BEGIN { printf "{\"mode\": \"%s\", \"ms_per_s\": %.2f, \"wineserver_ms_per_s\": %.2f, \"seconds\": %.2f}\n", mode, (b - a) * 1000 / (t1 - t0), (d - c) * 1000 / (t1 - t0), t1 - t0 }' >"$2"
  kill -INT "$program" 2>/dev/null || true
  local receiver
  for receiver in "${receivers[@]}"; do kill "$receiver" 2>/dev/null || true; done
  for receiver in "${receivers[@]}"; do wait "$receiver" 2>/dev/null || true; done
  kill "$replay" 2>/dev/null || true
  wait "$replay" 2>/dev/null || true
  deadline=$((SECONDS + 10))
  while kill -0 "$program" 2>/dev/null; do ((SECONDS < deadline)) || kill -9 "$program" 2>/dev/null; sleep 0.05; done
  wait "$program" 2>/dev/null || true
}
sender_rounds=0
if ! part sender; then
  :
elif [[ -f "$hvstream_exe" ]]; then
  sender_rounds=$rounds
  sender_phase recorder "$stage/sender-warm.json"
  for ((round = 1; round <= rounds; round++)); do
    if ((round % 2)); then order=(recorder 1 16); else order=(16 1 recorder); fi
    for mode in "${order[@]}"; do
      sender_phase "$mode" "$stage/sender-$mode-$round.json"
      echo "round $round: sender $mode: $(cat "$stage/sender-$mode-$round.json")"
    done
  done
else
  echo "bench: no $hvstream_exe: the sender's figures are left out"
fi

# --- native: hvstream serve, the native sender, on the block's file as a native reader finds it.
# The file is written by an hvstream receive from hv_stream_feed playing the demo race at its own
# pace (the same for both sides, not counted). The baseline is the native recorder alone,
# hvinspect --record on the same file.
native_phase() {  # native_phase recorder|1 OUT.json
  local folder="$stage/native"
  rm -rf "$folder"
  mkdir -p "$folder/src" "$folder/r1"
  "$feed" --port-file "$folder/feed.port" --final "$folder/final" --recording "$recording" >"$folder/feed.log" 2>&1 &
  local feed_pid=$!
  pids+=("$feed_pid")
  local deadline=$((SECONDS + 10))
  until [[ -s "$folder/feed.port" ]]; do ((SECONDS < deadline)) || { echo "bench: the feed gave no port" >&2; return 1; }; sleep 0.05; done
  HV_SHM_DIR="$folder/src" "$hvstream" receive "ws://127.0.0.1:$(cat "$folder/feed.port")/stream" >"$folder/source.log" 2>&1 &
  local source_pid=$!
  pids+=("$source_pid")
  deadline=$((SECONDS + 10))
  until [[ -s "$folder/src/HVKestro" ]]; do ((SECONDS < deadline)) || { echo "bench: no block file from the feed" >&2; return 1; }; sleep 0.05; done
  local port program receiver=""
  port=$(free_port)
  if [[ "$1" == recorder ]]; then
    "$hvinspect" kestro --record "$folder/phase.rec" --file "$folder/src/HVKestro" >"$folder/program.log" 2>&1 &
    program=$!
  else
    HV_SHM_DIR="$folder/src" "$hvstream" serve --listen "127.0.0.1:$port" --status 0 >"$folder/program.log" 2>&1 &
    program=$!
    HV_SHM_DIR="$folder/r1" "$hvstream" receive "ws://127.0.0.1:$port/stream" >"$folder/r1.log" 2>&1 &
    receiver=$!
    pids+=("$receiver")
    deadline=$((SECONDS + 10))
    until grep -q "writing" "$folder/r1.log" 2>/dev/null; do
      ((SECONDS < deadline)) || { echo "bench: the native receiver got no stream within 10 s" >&2; cat "$folder/r1.log" >&2; return 1; }
      sleep 0.05
    done
  fi
  pids+=("$program")
  sleep 1
  local cpu0 cpu1 t0 t1
  cpu0=$(cpu_seconds "$program"); t0=$EPOCHREALTIME
  sleep "$window"
  cpu1=$(cpu_seconds "$program"); t1=$EPOCHREALTIME
  awk -v mode="$1" -v a="$cpu0" -v b="$cpu1" -v t0="$t0" -v t1="$t1" \
    'BEGIN { printf "{\"mode\": \"%s\", \"ms_per_s\": %.2f, \"seconds\": %.2f}\n", mode, (b - a) * 1000 / (t1 - t0), t1 - t0 }' >"$2"
  kill -INT "$program" ${receiver:+"$receiver"} "$source_pid" 2>/dev/null || true
  kill "$feed_pid" 2>/dev/null || true
  local pid
  for pid in "$program" ${receiver:+"$receiver"} "$source_pid" "$feed_pid"; do wait "$pid" 2>/dev/null || true; done
}
native_rounds=0
if part native; then
  native_rounds=$rounds
  native_phase recorder "$stage/native-warm.json"
  for ((round = 1; round <= rounds; round++)); do
    if ((round % 2)); then order=(recorder 1); else order=(1 recorder); fi
    for mode in "${order[@]}"; do
      native_phase "$mode" "$stage/native-$mode-$round.json"
      echo "round $round: native sender $mode: $(cat "$stage/native-$mode-$round.json")"
    done
  done
fi

# --- latency
latency_rounds=0
if ! part latency; then
  :
elif [[ -f "$hvstream_exe" && -f "$win32/bench/stream/StreamLatencyBench.exe" ]]; then
  folder="$stage/latency"
  rm -rf "$folder"
  mkdir -p "$folder/remote"
  cp "$win32/bench/stream/StreamLatencyBench.exe" "$folder/Kestro.exe"  # the bridge finds the game by its name
  "$echo_server" "$folder/echo.port" >"$folder/echo.log" 2>&1 &
  pids+=($!)
  deadline=$((SECONDS + 10))
  until [[ -s "$folder/echo.port" ]]; do ((SECONDS < deadline)) || { echo "bench: no echo port" >&2; exit 1; }; sleep 0.05; done
  port=$(free_port)
  # It tries again until the sender is up (0.5 s, then up to 8 s between tries).
  HV_SHM_DIR="$folder/remote" "$hvstream" receive "ws://127.0.0.1:$port/stream" >"$folder/receive.log" 2>&1 &
  pids+=($!)
  # The same samples as a native reader of the copy sees them, on the game's clock.
  "$file_watch" --copy "$folder/remote/HVKestro" --seen-out "$folder/seen.txt" --stop-file "$folder/stop" --seconds 900 \
    >"$folder/watch.log" 2>&1 &
  watch_pid=$!
  pids+=("$watch_pid")
  status=0
  wine "$folder/Kestro.exe" --bridge "$(hv_winpath "$win32/bridge/KestroBridge.exe")" \
    --dashboard "$(hv_winpath "$win32/standins/halvane/HalvaneWPF.exe")" --hvstream "$(hv_winpath "$hvstream_exe")" \
    --remote-file "$(hv_winpath "$folder/remote/HVKestro")" --writes-out "$(hv_winpath "$folder/writes.txt")" \
    --port "$port" --echo-port "$(cat "$folder/echo.port")" \
    --rounds "$rounds" --samples 600 --rate 60 2>&1 | tr -d '\r' >"$folder/bench.log" || status=$?
  grep "^round" "$folder/bench.log" | sed 's/^/latency /' || true
  sed -n '/^--- latency.json ---$/{n;p}' "$folder/bench.log" >"$stage/latency.json"
  touch "$folder/stop"
  wait "$watch_pid" 2>/dev/null || true
  cp "$folder/writes.txt" "$folder/seen.txt" "$stage/" 2>/dev/null || true
  if [[ -s "$stage/latency.json" ]]; then latency_rounds=$rounds; else echo "bench: the latency run gave no figures:" >&2; cat "$folder/bench.log" >&2; fi
else
  echo "bench: no HVStream.exe or StreamLatencyBench.exe in $win32: the latency figure is left out"
fi

load_after=$(cut -d' ' -f1-3 /proc/loadavg)
wall=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }')

python3 - "$stage" "$rounds" "$receivers" "$load_before" "$load_after" "$(nproc)" "$wall" "$viewers" "$sender_rounds" "$latency_rounds" "$native_rounds" <<'PY'
import json, os, statistics, sys
stage, rounds, receivers, before, after, processors, wall, viewers, sender_rounds, latency_rounds, native_rounds = sys.argv[1:]
sender_rounds, native_rounds = int(sender_rounds), int(native_rounds)
rounds, receivers, viewers = int(rounds), int(receivers), int(viewers)
def median(values):
    return statistics.median(values)
figures = {
    "sender": None,
    "machine": {"load_before": [float(x) for x in before.split()], "load_after": [float(x) for x in after.split()],
                "processors": int(processors), "wall_s": int(wall)},
    "command": "bash scripts/bench.sh --stream (or bash bench/stream/stream_bench.sh)",
}
print()
if os.path.exists(f"{stage}/wire.json"):
    wire = json.load(open(f"{stage}/wire.json"))
    figures["wire"] = wire
    print(f"wire (the demo race, {wire['seconds']:.1f} s, {wire['changes']} changes, {wire['changes_per_s']:.0f} a second):")
    print(f"  live stream          {wire['stream_bytes_per_s'] / 1e3:8.1f} kB/s  ({wire['change_record_bytes_mean']:.1f} bytes a change record)")
    print(f"  whole block a change {wire['whole_block_bytes_per_s'] / 1e6:8.2f} MB/s  = {wire['whole_block_over_stream']:.0f} x the stream")
    print(f"  broker feed          {wire['broker_bytes_per_s_per_receiver'] / 1e3:8.1f} kB/s per receiver (and the same again from the publisher)")
# The broker's fan-out: NAME-1-ROUND.json against NAME-MANY-ROUND.json.
for name, count, changes, rate in (("fanout", receivers, 3000, 600), ("viewers", viewers, 6000, 600)):
    if not os.path.exists(f"{stage}/{name}-1-1.json"):
        continue
    phases = lambda c: [json.load(open(f"{stage}/{name}-{c}-{r}.json")) for r in range(1, rounds + 1)]
    one, many = phases(1), phases(count)
    fan = {}
    for side, runs in (("one", one), ("many", many)):
        fan[side] = {key: median([run[key] for run in runs])
                     for key in ("p50_us", "p99_us", "worst_viewer_p50_us", "broker_cpu_ms_per_s", "lost", "gaps")}
        fan[side]["lost_most"] = max(run["lost"] for run in runs)
        fan[side]["gaps_most"] = max(run["gaps"] for run in runs)
        fan[side]["receivers"] = runs[0]["receivers"]
    # Per round, then the median: each ratio's two sides come from the same round.
    per_round = lambda key: median([m[key] / o[key] for o, m in zip(one, many) if o[key]])
    fo = figures[name] = {
        "changes": changes, "changes_per_s": float(rate), "rounds": rounds,
        "one_receiver": fan["one"], "many_receivers": fan["many"],
        "p50_ratio": per_round("p50_us"), "p99_ratio": per_round("p99_us"),
        "broker_cpu_ratio": per_round("broker_cpu_ms_per_s"),
    }
    framed = " as 60 frames a second" if one[0].get("frames") else ", a message each"
    print(f"{name}: one stream through mosquitto ({changes} changes at {rate} a second{framed}, median of {rounds} rounds):")
    for side, label in (("one", "1 receiver"), ("many", f"{count} receivers")):
        f = fan[side]
        print(f"  {label:13s} p50 {f['p50_us'] / 1e3:6.2f} ms  p99 {f['p99_us'] / 1e3:6.2f} ms  slowest receiver's p50"
              f" {f['worst_viewer_p50_us'] / 1e3:6.2f} ms  broker {f['broker_cpu_ms_per_s']:6.1f} ms/s"
              f"  lost {f['lost']:.0f} (most in a round {f['lost_most']:.0f}), gaps {f['gaps_most']:.0f}")
    print(f"  {count} against 1: p50 x{fo['p50_ratio']:.2f}, p99 x{fo['p99_ratio']:.2f}, broker processor time x{fo['broker_cpu_ratio']:.1f}")
if sender_rounds:
    runs = {mode: [json.load(open(f"{stage}/sender-{mode}-{r}.json")) for r in range(1, sender_rounds + 1)]
            for mode in ("recorder", "1", "16")}
    sender = {mode: {"ms_per_s": median([x["ms_per_s"] for x in v]), "wineserver_ms_per_s": median([x["wineserver_ms_per_s"] for x in v])}
              for mode, v in runs.items()}
    for mode in ("1", "16"):
        sender[mode]["over_recorder"] = median([m["ms_per_s"] / r["ms_per_s"] for m, r in zip(runs[mode], runs["recorder"]) if r["ms_per_s"]])
    sender["rounds"] = sender_rounds
    figures["sender"] = sender
    print(f"sender processor time under Wine, the demo race at its own pace (median of {sender_rounds} rounds):")
    print(f"  HVInspect --record alone   {sender['recorder']['ms_per_s']:6.1f} ms/s  (Wine server {sender['recorder']['wineserver_ms_per_s']:.1f} ms/s)")
    for mode in ("1", "16"):
        s = sender[mode]
        print(f"  HVStream serve, {mode:>2} client{'s' if mode != '1' else ' '} {s['ms_per_s']:6.1f} ms/s  (Wine server {s['wineserver_ms_per_s']:.1f} ms/s)"
              f"  = {s['over_recorder']:.2f} x the recorder")
if native_rounds:
    runs = {mode: [json.load(open(f"{stage}/native-{mode}-{r}.json")) for r in range(1, native_rounds + 1)] for mode in ("recorder", "1")}
    native = {mode: {"ms_per_s": median([x["ms_per_s"] for x in v])} for mode, v in runs.items()}
    native["1"]["over_recorder"] = median([m["ms_per_s"] / r["ms_per_s"] for m, r in zip(runs["1"], runs["recorder"]) if r["ms_per_s"]])
    native["rounds"] = native_rounds
    figures["native"] = native
    print(f"native sender's processor time, the demo race at its own pace in the block's file (median of {native_rounds} rounds):")
    print(f"  hvinspect --record alone, the native recorder             {native['recorder']['ms_per_s']:6.1f} ms/s")
    print(f"  hvstream serve, 1 client                                  {native['1']['ms_per_s']:6.1f} ms/s"
          f"  = {native['1']['over_recorder']:.2f} x the recorder")
if int(latency_rounds):
    lat = json.load(open(f"{stage}/latency.json"))
    figures["latency"] = lat
    # What a user sees: the game's write (under Wine) to the change in the remote block as a
    # native reader of the receiver's file finds it, both on CLOCK_MONOTONIC_RAW.
    import bisect
    seen = []
    if os.path.exists(f"{stage}/seen.txt") and os.path.exists(f"{stage}/writes.txt"):
        seen = sorted((float(v), int(t)) for v, t in (line.split() for line in open(f"{stage}/seen.txt")))
    if seen:
        values = [v for v, _ in seen]
        per_round = {}
        for line in open(f"{stage}/writes.txt"):
            r, value, written = line.split()
            # Seen once it or a later sample is there, as the bench's own pollers count it.
            at = bisect.bisect_left(values, float(value))
            if at < len(seen):
                per_round.setdefault(int(r), []).append((seen[at][1] - int(written)) / 1000.0)
        q = lambda xs, p: sorted(xs)[min(len(xs) - 1, int(p * len(xs)))]
        rounds_sorted = sorted(per_round)
        native50 = [q(per_round[r], 0.5) for r in rounds_sorted]
        native99 = [q(per_round[r], 0.99) for r in rounds_sorted]
        floor50 = [l + e + 1000.0 for l, e in zip(lat["local_p50_rounds"], lat["echo_p50_rounds"])]
        lat["native_reader"] = {
            "p50_us": median(native50), "p99_us": median(native99),
            "negative": sum(1 for r in per_round.values() for x in r if x < 0),
            "timed": sum(len(r) for r in per_round.values()),
            "p50_over_floor": median([n / f for n, f in zip(native50, floor50)]),
            "p50_rounds_us": native50, "floor_p50_rounds_us": floor50,
        }
    poll_us = 1000.0  # HVStream.exe serve polls the block about every millisecond
    goal50 = 1.5 * (lat["local_p50_us"] + lat["echo_p50_us"]) + poll_us
    goal99 = 1.5 * (lat["local_p99_us"] + lat["echo_p99_us"]) + poll_us
    lat["goal_p50_us"], lat["goal_p99_us"] = goal50, goal99
    print(f"latency, the game's write to the change in the remote block, {lat['rate_hz']:.0f} Hz (median of {lat['rounds']} rounds of {lat['samples']}):")
    print(f"  remote (bridge, HVStream serve, WebSocket, hvstream receive)  p50 {lat['remote_p50_us']:7.0f} us  p99 {lat['remote_p99_us']:7.0f} us")
    print(f"  local end-to-end (the bridge alone)                           p50 {lat['local_p50_us']:7.0f} us  p99 {lat['local_p99_us']:7.0f} us")
    print(f"  bare WebSocket echo of 60 bytes, Wine to native and back      p50 {lat['echo_p50_us']:7.0f} us  p99 {lat['echo_p99_us']:7.0f} us")
    if "native_reader" in lat:
        nr = lat["native_reader"]
        print(f"  remote as a native reader of the file sees it                 p50 {nr['p50_us']:7.0f} us  p99 {nr['p99_us']:7.0f} us"
              f"  ({nr['timed']} samples, {nr['negative']} before their write)")
        print(f"  that over (local + echo + the 1 ms poll), per round: p50 {nr['p50_over_floor']:.2f}x")
    print(f"  remote over (local + echo), per round: p50 {lat['remote_over_sum_p50']:.2f}x, p99 {lat['remote_over_sum_p99']:.2f}x;"
          f" goal 1.5 x (local + echo) + the 1 ms poll: p50 {goal50:.0f} us ({'met' if lat['remote_p50_us'] <= goal50 else 'not met'}),"
          f" p99 {goal99:.0f} us ({'met' if lat['remote_p99_us'] <= goal99 else 'not met'})")
print(f"machine load (1, 5, 15 min) before: {before}, after: {after}, on {processors} processors; wall time {wall} s")
text = json.dumps(figures, indent=1)
open(f"{stage}/stream-bench.json", "w").write(text + "\n")
print("--- stream-bench.json ---")
print(text)
PY
