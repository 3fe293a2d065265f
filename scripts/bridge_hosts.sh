#!/usr/bin/env bash
# A league's brokers as hosts: three network namespaces this script makes itself (driver, league,
# viewer), each with its own address on a Linux bridge in a fourth (the switch), and nothing else:
# traffic goes only between them, never to this machine's own interfaces. Each runs Debian's
# mosquitto; the driver's broker is bridged out to the league's (topic league/# out 1) and the
# viewers' broker bridges in from it (topic league/# in 1), with mosquitto's own bridge.
#
#   1. Figures: the stream's changes timed from the sender's stamp to a receiver at each broker
#      (hv_broker_fanout_bench), so each hop's added p50 is the difference between neighbours; the
#      driver's broker alone is the baseline of the same round. --rounds rounds, medians.
#   2. The race with the league's broker restarted in the middle of it: viewers at the far end
#      (hvstream receive with --record) end bit-exact with the sender, start again from a whole
#      image after the gap, and wrote only images the sender sent, in order.
# Every wait is bounded; the namespaces and every program started go at the end, whatever happens.
# Needs root (ip netns). Builds the native-release programs it runs.
#
# Usage: bash scripts/bridge_hosts.sh [--rounds N]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

rounds=3
while (($#)); do
  case "$1" in
    --rounds) [[ "${2:-}" =~ ^[1-9][0-9]?$ ]] || { echo "usage: $0 [--rounds N]" >&2; exit 2; }; rounds="$2"; shift 2 ;;
    *) echo "usage: $0 [--rounds N]" >&2; exit 2 ;;
  esac
done
[[ $EUID -eq 0 ]] || { echo "bridge_hosts: needs root for network namespaces" >&2; exit 2; }
[[ -x /usr/sbin/mosquitto ]] || { echo "bridge_hosts: /usr/sbin/mosquitto is missing (bash scripts/setup.sh)" >&2; exit 2; }
command -v ip >/dev/null || { echo "bridge_hosts: ip is missing (Debian package iproute2; bash scripts/setup.sh)" >&2; exit 2; }

stage="$HV_ROOT/build/bench/bridge"
rm -rf "$stage"
mkdir -p "$stage"
release="$HV_ROOT/build/native-release"
hv_quiet configure-native-release cmake --preset native-release -Wno-dev
hv_quiet build-native-release-bridge cmake --build --preset native-release -j4 --target hvstream hv_stream_feed hv_broker_fanout_bench
hvstream="$release/tools/stream/hvstream"
feed="$release/tests/stream/broker/hv_stream_feed"
fanout="$release/bench/stream/hv_broker_fanout_bench"
tools="$HV_ROOT/tests/stream/stream_tools.py"

# Names of this run only, so that two runs never share one.
tag="hvb$$"
hosts=(driver league viewer)
declare -A address=([driver]=10.231.0.1 [league]=10.231.0.2 [viewer]=10.231.0.3)
switch="$tag-switch"
ns() { echo "$tag-$1"; }

pids=()
declare -A broker_pid
cleanup() {
  local pid name
  for pid in "${pids[@]}" "${broker_pid[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}" "${broker_pid[@]}"; do wait "$pid" 2>/dev/null || true; done
  # Deleting a namespace takes its ends of the links with it.
  for name in "${hosts[@]}"; do ip netns del "$(ns "$name")" 2>/dev/null || true; done
  ip netns del "$switch" 2>/dev/null || true
}
trap cleanup EXIT
fail() {
  echo "bridge_hosts: $*" >&2
  local log
  for log in "$stage"/*.log "$stage"/*/*.log; do [[ -f "$log" ]] && { echo "--- $log"; tail -n 15 "$log"; }; done >&2
  exit 1
}
wait_for_line() {  # wait_for_line FILE TEXT SECONDS
  local tries=$(($3 * 20))
  until grep -qF -- "$2" "$1" 2>/dev/null; do
    ((tries-- > 0)) || fail "no line \"$2\" in $(basename "$1") within $3 s"
    sleep 0.05
  done
}
wait_for_file() {  # wait_for_file FILE SECONDS
  local tries=$(($2 * 20))
  until [[ -s "$1" ]]; do ((tries-- > 0)) || fail "no $(basename "$1") within $2 s"; sleep 0.05; done
}
stop_program() {  # stop_program PID NAME: Ctrl+C; it ends within 2 s with exit code 0
  kill -INT "$1"
  local tries=40 status=0
  while kill -0 "$1" 2>/dev/null; do
    ((tries-- > 0)) || fail "$2 did not end within 2 s of Ctrl+C"
    sleep 0.05
  done
  wait "$1" || status=$?
  [[ "$status" == 0 ]] || fail "$2 ended with exit code $status after Ctrl+C"
}
# In the foreground only: "$!" of a function run in the background is a subshell's, which a
# signal does not pass; background launches name ip netns exec directly.
on() { local host="$1"; shift; ip netns exec "$(ns "$host")" "$@"; }

# --- The hosts: a switch namespace with a bridge, and a link from each host to it.
ip netns add "$switch"
ip -n "$switch" link add br0 type bridge
ip -n "$switch" link set br0 up
index=0
for name in "${hosts[@]}"; do
  ip netns add "$(ns "$name")"
  ip link add "$tag$index" type veth peer name "${tag}p$index"
  ip link set "$tag$index" netns "$(ns "$name")"
  ip link set "${tag}p$index" netns "$switch"
  ip -n "$(ns "$name")" link set "$tag$index" name eth0
  ip -n "$(ns "$name")" addr add "${address[$name]}/24" dev eth0
  ip -n "$(ns "$name")" link set eth0 up
  ip -n "$(ns "$name")" link set lo up
  ip -n "$switch" link set "${tag}p$index" master br0
  ip -n "$switch" link set "${tag}p$index" up
  index=$((index + 1))
done

# --- The brokers. start_broker HOST FOLDER [BRIDGE-LINE...]
start_broker() {
  local host="$1" folder="$2"
  shift 2
  mkdir -p "$folder"
  {
    echo "# Written by scripts/bridge_hosts.sh for one run."
    echo "listener 1883 ${address[$host]}"
    echo "allow_anonymous true"
    echo "persistence false"
    echo "set_tcp_nodelay true"
    echo "max_packet_size 70000"
    echo "user $(id -un)"
    echo "log_dest stdout"
    echo "log_type error"
    echo "log_type warning"
    echo "log_type notice"
    local line
    for line in "$@"; do echo "$line"; done
  } >"$folder/mosquitto.conf"
  ip netns exec "$(ns "$host")" /usr/sbin/mosquitto -c "$folder/mosquitto.conf" </dev/null >"$folder/mosquitto.out" 2>&1 &
  broker_pid[$host]=$!
  local tries=200
  until on "$host" bash -c "exec 3<>/dev/tcp/${address[$host]}/1883" 2>/dev/null; do
    kill -0 "${broker_pid[$host]}" 2>/dev/null || { cat "$folder/mosquitto.out" >&2; fail "mosquitto on $host ended at start"; }
    ((tries-- > 0)) || fail "mosquitto on $host did not listen within 10 s"
    sleep 0.05
  done
}
stop_broker() {
  kill "${broker_pid[$1]}" 2>/dev/null || true
  wait "${broker_pid[$1]}" 2>/dev/null || true
}
bridge_lines() {  # bridge_lines NAME HOST DIRECTION: a bridge to HOST's broker
  # Each bridge needs a name of its own: the name makes its client id at the other broker, and
  # two bridges of one id would throw each other off.
  echo "connection $1"
  echo "address ${address[$2]}:1883"
  echo "topic league/# $3 1"
  echo "restart_timeout 1 2"
  echo "cleansession true"
}
# pull: each broker takes the stream from the one before it (topic ... in), so the stream always
# leaves a broker on a socket it accepted, where set_tcp_nodelay holds. push: the driver's broker
# sends it to the league's (topic ... out), on a socket it opened itself.
start_league() {  # start_league MODE RUN
  if [[ "$1" == pull ]]; then
    mapfile -t lines < <(bridge_lines driver-7 driver in)
    start_broker league "$stage/broker-league-$1$2" "${lines[@]}"
  else
    start_broker league "$stage/broker-league-$1$2"
  fi
}
start_brokers() {  # start_brokers MODE
  local lines
  if [[ "$1" == pull ]]; then
    start_broker driver "$stage/broker-driver-$1"
  else
    mapfile -t lines < <(bridge_lines league-7 league out)
    start_broker driver "$stage/broker-driver-$1" "${lines[@]}"
  fi
  start_league "$1" 1
  mapfile -t lines < <(bridge_lines viewers league in)
  start_broker viewer "$stage/broker-viewer-$1" "${lines[@]}"
}
stop_brokers() { local host; for host in "${hosts[@]}"; do stop_broker "$host"; done; }
start_brokers pull
# The hosts reach each other across the switch, and nothing else.
on viewer bash -c "exec 3<>/dev/tcp/${address[driver]}/1883" 2>/dev/null || fail "the viewer's host cannot reach the driver's across the switch"
echo "bridge_hosts: driver ${address[driver]}, league ${address[league]}, viewer ${address[viewer]} on a bridge of their own; brokers bridged driver -> league -> viewer"
stop_brokers

# --- 1. Figures: a receiver at each broker, timed from the sender's stamp.
changes=2000
rate=500
figures_round() {  # figures_round MODE-N
  local folder="$stage/round-$1" topic="league/bench-$1"
  mkdir -p "$folder"
  ip netns exec "$(ns driver)" "$feed" --port-file "$folder/port" --final "$folder/final" --changes "$changes" --rate "$rate" --stamp \
    --start-file "$folder/start" >"$folder/feed.log" 2>&1 &
  local feed_pid=$!
  pids+=("$feed_pid")
  wait_for_file "$folder/port" 10
  ip netns exec "$(ns driver)" "$hvstream" publish "ws://127.0.0.1:$(cat "$folder/port")/stream" "mqtt://${address[driver]}:1883/$topic" --status 0 \
    >"$folder/publish.log" 2>&1 &
  local publish_pid=$!
  pids+=("$publish_pid")
  local host bench=()
  for host in "${hosts[@]}"; do
    ip netns exec "$(ns "$host")" "$fanout" --broker "mqtt://${address[$host]}:1883/$topic" --receivers 1 --changes "$changes" \
      --start-file "$folder/ready-$host" --broker-pid "${broker_pid[$host]}" --timeout 60 >"$folder/$host.json" 2>"$folder/$host.log" &
    bench+=($!)
    pids+=($!)
  done
  for host in "${hosts[@]}"; do wait_for_file "$folder/ready-$host" 40; done
  touch "$folder/start"
  local pid
  for pid in "${bench[@]}"; do wait "$pid" || fail "a timed receiver of round $1 failed"; done
  stop_program "$publish_pid" "the publisher of round $1"
  kill "$feed_pid" 2>/dev/null || true
  wait "$feed_pid" 2>/dev/null || true
  local row="round $1:"
  for host in "${hosts[@]}"; do row+=" $host $(cat "$folder/$host.json")"; done
  echo "$row" >>"$stage/rounds.txt"
}
for mode in pull push; do
  start_brokers "$mode"
  for ((round = 1; round <= rounds; round++)); do figures_round "$mode-$round"; done
  stop_brokers
done
/usr/bin/python3 - "$stage" "$rounds" <<'PY' | tee "$stage/figures.txt"
import json, statistics, sys
stage, rounds = sys.argv[1], int(sys.argv[2])
hosts = ["driver", "league", "viewer"]
med = statistics.median
print(f"bridged brokers, {rounds} rounds of 2000 changes at 500 a second, a receiver at each broker (medians):")
for mode, how in [("pull", "each broker takes the stream from the one before (topic league/# in 1)"),
                  ("push", "the driver's broker sends it to the league's (out 1), the viewers' takes it (in 1)")]:
    p50 = {h: [] for h in hosts}
    p99 = {h: [] for h in hosts}
    lost = 0
    for r in range(1, rounds + 1):
        for h in hosts:
            data = json.load(open(f"{stage}/round-{mode}-{r}/{h}.json"))
            p50[h].append(data["p50_us"] / 1000)
            p99[h].append(data["p99_us"] / 1000)
            lost += data["lost"]
    hop1 = [b - a for a, b in zip(p50["driver"], p50["league"])]
    hop2 = [c - b for b, c in zip(p50["league"], p50["viewer"])]
    print(f" {mode}: {how}")
    for h, label in zip(hosts, ["driver's broker (baseline: one broker)", "league's broker (1 hop)", "viewers' broker (2 hops)"]):
        print(f"  {label:40s} p50 {med(p50[h]):6.2f} ms, p99 {med(p99[h]):6.2f} ms")
    print(f"  added per hop, p50: driver -> league {med(hop1):.2f} ms, league -> viewer {med(hop2):.2f} ms (goal: under 2 ms); "
          f"rounds: {', '.join(f'{a:.2f}/{b:.2f}' for a, b in zip(hop1, hop2))}; changes lost: {lost}")
PY
# --- 2. The race with the league's broker restarted in the middle, brokers as a league sets them up.
start_brokers pull
race="$stage/race"
mkdir -p "$race"
topic="league/driver-7"
ip netns exec "$(ns driver)" "$feed" --port-file "$race/port" --final "$race/final.bin" --changes 3000 --rate 300 --clients 2 --start-file "$race/start" \
  >"$race/feed.log" 2>&1 &
pids+=($!)
wait_for_file "$race/port" 10
sender="ws://127.0.0.1:$(cat "$race/port")/stream"
mkdir -p "$race/direct"
ip netns exec "$(ns driver)" env HV_SHM_DIR="$race/direct" "$hvstream" receive "$sender" --record "$race/direct.rec" --status 0 >"$race/direct.log" 2>&1 &
direct=$!
pids+=("$direct")
ip netns exec "$(ns driver)" "$hvstream" publish "$sender" "mqtt://${address[driver]}:1883/$topic" --status 0 >"$race/publish.log" 2>&1 &
publisher=$!
pids+=("$publisher")
viewers=(v1 v2)
declare -A viewer_pid
for name in "${viewers[@]}"; do
  mkdir -p "$race/$name"
  ip netns exec "$(ns viewer)" env HV_SHM_DIR="$race/$name" "$hvstream" receive "mqtt://${address[viewer]}:1883/$topic" --record "$race/$name.rec" --status 0 \
    >"$race/$name.log" 2>&1 &
  viewer_pid[$name]=$!
  pids+=("${viewer_pid[$name]}")
done
for name in "${viewers[@]}"; do wait_for_line "$race/$name.log" "following stream" 20; done
touch "$race/start"
sleep 4
stop_broker league
sleep 0.5
start_league pull 2
for name in "${viewers[@]}"; do wait_for_line "$race/$name.log" "following again" 20; done
wait_for_file "$race/final.bin" 30
for name in direct "${viewers[@]}"; do
  tries=200
  until cmp -s "$race/final.bin" "$race/$name/HVKestro"; do
    ((tries-- > 0)) || fail "$name's block is not the sender's last image within 10 s"
    sleep 0.05
  done
done
stop_program "$publisher" "hvstream publish"
for name in "${viewers[@]}"; do stop_program "${viewer_pid[$name]}" "viewer $name"; done
stop_program "$direct" "the direct receiver"
for name in "${viewers[@]}"; do /usr/bin/python3 "$tools" in-order "$race/direct.rec" "$race/$name.rec"; done
gaps=$(grep -h "lost changes" "$race"/v*.log | head -n 2 | sed 's/^hvstream: //' | paste -sd';' -)
echo "bridge_hosts: the league's broker restarted mid-race; both viewers two hops away ended bit-exact and started again from a whole image${gaps:+ ($gaps)}"
echo "bridge_hosts: figures in $stage/figures.txt"
