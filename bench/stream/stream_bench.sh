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
#             ms a second; the figure is the median over rounds.
# Prints a table, then "--- stream-bench.json ---" and the figures as one JSON object (also left
# in build/bench/stream/stream-bench.json).
#
# Usage: bash bench/stream/stream_bench.sh [--rounds N] [--recording FILE] [--receivers N]
#   --recording: the demo race's recording to count (default: the one tests/recording makes,
#   build/win32/tests/recording/race.rec, recorded first with the win32 tree when missing).
# Builds the native-release tree's stream programs first (and win32 when it must record).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
cd "$HV_ROOT"

rounds=3
receivers=50
recording=""
usage() { echo "usage: bash bench/stream/stream_bench.sh [--rounds N] [--recording FILE] [--receivers N]" >&2; exit 2; }
while [[ $# -gt 0 ]]; do
  case "$1" in
    --rounds) [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || usage; rounds="$2"; shift 2 ;;
    --receivers) [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || usage; receivers="$2"; shift 2 ;;
    --recording) [[ -n "${2:-}" ]] || usage; recording="$2"; shift 2 ;;
    *) usage ;;
  esac
done

stage="$HV_ROOT/build/bench/stream"
mkdir -p "$stage"
release="$HV_ROOT/build/native-release"
hv_quiet configure-native-release cmake --preset native-release -Wno-dev
hv_quiet build-native-release-stream cmake --build --preset native-release -j4 \
  --target hvstream hv_stream_feed hv_broker_fanout_bench hv_stream_wire_bytes
hvstream="$release/tools/stream/hvstream"
feed="$release/tests/stream/broker/hv_stream_feed"
fanout="$release/bench/stream/hv_broker_fanout_bench"
wire="$release/bench/stream/hv_stream_wire_bytes"

if [[ -z "$recording" ]]; then
  recording="$HV_ROOT/build/win32/tests/recording/race.rec"
  if [[ ! -f "$recording" ]]; then
    echo "recording the demo race first (tests/recording/record_race.sh, about a minute)"
    hv_build win32
    hv_wine_start
    bash tests/recording/record_race.sh "$HV_ROOT/build/win32" tools/demo/race.kestro "$recording" >"$HV_LOGS/stream-bench-record.log" 2>&1
    hv_wine_stop
  fi
fi

source tests/stream/broker/mosquitto.sh
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  stop_broker
}
trap cleanup EXIT

started=$EPOCHREALTIME
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# --- wire
"$wire" "$recording" >"$stage/wire.json"

# --- fanout: one broker for the run, a fresh sender and publisher per phase.
start_broker "$stage/broker"
changes=3000
rate=600
fanout_phase() {  # fanout_phase RECEIVERS OUT.json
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
    >"$folder/publish.log" 2>&1 &
  local publish_pid=$!
  pids+=("$publish_pid")
  local status=0
  "$fanout" --broker "mqtt://127.0.0.1:$broker_port/$topic" --receivers "$1" --changes "$changes" \
    --start-file "$folder/start" --broker-pid "$broker_pid" --timeout 60 >"$2" 2>"$folder/fanout.err" || status=$?
  kill -INT "$publish_pid" "$feed_pid" 2>/dev/null || true
  wait "$publish_pid" 2>/dev/null || true
  wait "$feed_pid" 2>/dev/null || true
  [[ "$status" == 0 ]] || { echo "bench: the fan-out receivers ended with $status:" >&2; cat "$folder/fanout.err" >&2; return 1; }
}
# Warm-up: the broker, the page cache and the programs, measured and dropped.
fanout_phase 1 "$stage/fanout-warm.json"
for ((round = 1; round <= rounds; round++)); do
  # The order turns every other round, so a drift in the machine's load favours neither side.
  if ((round % 2)); then order=(1 "$receivers"); else order=("$receivers" 1); fi
  for count in "${order[@]}"; do
    fanout_phase "$count" "$stage/fanout-$count-$round.json"
    echo "round $round: $count receiver(s): $(cat "$stage/fanout-$count-$round.json")"
  done
done
stop_broker

load_after=$(cut -d' ' -f1-3 /proc/loadavg)
wall=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }')

python3 - "$stage" "$rounds" "$receivers" "$load_before" "$load_after" "$(nproc)" "$wall" "$changes" "$rate" <<'PY'
import json, statistics, sys
stage, rounds, receivers, before, after, processors, wall, changes, rate = sys.argv[1:]
rounds, receivers = int(rounds), int(receivers)
wire = json.load(open(f"{stage}/wire.json"))
def phases(count):
    return [json.load(open(f"{stage}/fanout-{count}-{r}.json")) for r in range(1, rounds + 1)]
def median(values):
    return statistics.median(values)
one, many = phases(1), phases(receivers)
fan = {}
for name, runs in (("one", one), ("many", many)):
    fan[name] = {key: median([run[key] for run in runs]) for key in ("p50_us", "p99_us", "broker_cpu_ms_per_s", "lost", "gaps")}
    fan[name]["receivers"] = runs[0]["receivers"]
ratio = lambda key: fan["many"][key] / fan["one"][key] if fan["one"][key] else float("nan")
# Per round, then the median: each ratio's two sides come from the same round.
per_round = lambda key: median([m[key] / o[key] for o, m in zip(one, many) if o[key]])
figures = {
    "wire": wire,
    "fanout": {
        "changes": int(changes), "changes_per_s": float(rate), "rounds": rounds,
        "one_receiver": fan["one"], "many_receivers": fan["many"],
        "p50_ratio": per_round("p50_us"), "p99_ratio": per_round("p99_us"),
        "broker_cpu_ratio": per_round("broker_cpu_ms_per_s"),
    },
    "machine": {"load_before": [float(x) for x in before.split()], "load_after": [float(x) for x in after.split()],
                "processors": int(processors), "wall_s": int(wall)},
    "command": "bash scripts/bench.sh --stream (or bash bench/stream/stream_bench.sh)",
}
print()
print(f"wire (the demo race, {wire['seconds']:.1f} s, {wire['changes']} changes, {wire['changes_per_s']:.0f} a second):")
print(f"  live stream          {wire['stream_bytes_per_s'] / 1e3:8.1f} kB/s  ({wire['change_record_bytes_mean']:.1f} bytes a change record)")
print(f"  whole block a change {wire['whole_block_bytes_per_s'] / 1e6:8.2f} MB/s  = {wire['whole_block_over_stream']:.0f} x the stream")
print(f"  broker feed          {wire['broker_bytes_per_s_per_receiver'] / 1e3:8.1f} kB/s per receiver (and the same again from the publisher)")
print(f"fan-out through mosquitto ({changes} changes at {rate} a second, median of {rounds} rounds):")
for key, label in (("one", "1 receiver"), ("many", f"{receivers} receivers")):
    f = fan[key]
    print(f"  {label:13s} p50 {f['p50_us'] / 1e3:6.2f} ms  p99 {f['p99_us'] / 1e3:6.2f} ms  broker {f['broker_cpu_ms_per_s']:6.1f} ms/s"
          f"  lost {f['lost']:.0f}")
fo = figures["fanout"]
print(f"  {receivers} against 1: p50 x{fo['p50_ratio']:.2f}, p99 x{fo['p99_ratio']:.2f}, broker processor time x{fo['broker_cpu_ratio']:.1f}")
print(f"machine load (1, 5, 15 min) before: {before}, after: {after}, on {processors} processors; wall time {wall} s")
text = json.dumps(figures, indent=1)
open(f"{stage}/stream-bench.json", "w").write(text + "\n")
print("--- stream-bench.json ---")
print(text)
PY
