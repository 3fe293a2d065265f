#!/usr/bin/env bash
# Two brokers bridged as a league bridges them, on loopback ports: the driver's broker (A), where
# hvstream publish puts the stream, and a viewers' broker (B) that pulls league/# from A with
# mosquitto's own bridge. Both ask who connects: the publisher may write its own topic at A, the
# bridge and the viewers may only read. Receivers at B end bit-exact with the sender across a
# restart of A (changes lost: they wait for the next whole image) and a restart of B (they connect
# again and start from the image the bridge brings back), and every image they wrote is one the
# sender sent, in order: nothing between a gap and the next whole image. A viewer's account that
# publishes at B reaches nobody.
#
# Usage: broker_bridge.sh HVSTREAM HV_STREAM_FEED STREAM_TOOLS WORK-FOLDER
set -euo pipefail
hvstream="$1" feed="$2" tools="$3" work="$4"
source "$(dirname "${BASH_SOURCE[0]}")/mosquitto.sh"

rm -rf "$work"
mkdir -p "$work"
pids=()
a_pid="" b_pid=""
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  broker_pid=$a_pid stop_broker
  broker_pid=$b_pid stop_broker
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  local log
  for log in "$work"/*.log "$work"/broker-*/mosquitto.out; do [[ -f "$log" ]] && { echo "--- $log"; tail -n 20 "$log"; }; done >&2
  exit 1
}
source "$(dirname "${BASH_SOURCE[0]}")/../../support/waits.sh"  # wait_for_line, stop_program

# The league's accounts: the driver's publisher writes its own topic, the bridge and viewers read.
printf 'user publisher-7\ntopic readwrite league/driver-7/#\n\nuser bridge\ntopic read league/#\n' >"$work/a.acl"
printf 'user viewer\ntopic read league/#\n' >"$work/b.acl"
/usr/bin/mosquitto_passwd -c -b "$work/a.passwd" publisher-7 secret-7 >/dev/null
/usr/bin/mosquitto_passwd -b "$work/a.passwd" bridge secret-b >/dev/null
/usr/bin/mosquitto_passwd -c -b "$work/b.passwd" viewer secret-v >/dev/null
chmod 644 "$work"/*.acl "$work"/*.passwd
a_port=$(free_port)
b_port=$(free_port)
start_a() {
  BROKER_PORT=$a_port start_broker "$work/broker-a$1" "allow_anonymous false" "password_file $work/a.passwd" "acl_file $work/a.acl"
  a_pid=$broker_pid
}
# The bridge's own lines come last: everything after "connection" belongs to it. It tries again a
# second or two after a loss, and takes the image (retained, at least once) at least once.
start_b() {
  BROKER_PORT=$b_port start_broker "$work/broker-b$1" "allow_anonymous false" "password_file $work/b.passwd" "acl_file $work/b.acl" \
    "connection league" "address 127.0.0.1:$a_port" "remote_username bridge" "remote_password secret-b" \
    "topic league/# in 1" "restart_timeout 1 2" "cleansession true"
  b_pid=$broker_pid
}
start_a 1
start_b 1

topic="league/driver-7"
# 3000 changes at 300 a second: ten seconds of stream, once the receivers follow.
"$feed" --port-file "$work/feed.port" --final "$work/final.bin" --changes 3000 --rate 300 --clients 2 --start-file "$work/start" \
  >"$work/feed.log" 2>&1 &
pids+=($!)
tries=200
until [[ -s "$work/feed.port" ]]; do ((tries-- > 0)) || fail "the feed gave no port"; sleep 0.05; done
sender="ws://127.0.0.1:$(cat "$work/feed.port")/stream"

# Every image the sender sent, as a receiver of the sender itself keeps them.
mkdir -p "$work/direct"
HV_SHM_DIR="$work/direct" "$hvstream" receive "$sender" --record "$work/direct.rec" --status 0 >"$work/direct.log" 2>&1 &
direct=$!
pids+=("$direct")
HV_MQTT_PASSWORD=secret-7 "$hvstream" publish "$sender" "mqtt://publisher-7@127.0.0.1:$a_port/$topic" --status 1 >"$work/publish.log" 2>&1 &
publisher=$!
pids+=("$publisher")
viewers=(v1 v2)
declare -A viewer_pid
for name in "${viewers[@]}"; do
  mkdir -p "$work/$name"
  HV_SHM_DIR="$work/$name" HV_MQTT_PASSWORD=secret-v "$hvstream" receive "mqtt://viewer@127.0.0.1:$b_port/$topic" --record "$work/$name.rec" \
    --status 1 >"$work/$name.log" 2>&1 &
  viewer_pid[$name]=$!
  pids+=("${viewer_pid[$name]}")
done
for name in "${viewers[@]}"; do wait_for_line "$work/$name.log" "following stream" 15; done
touch "$work/start"

# The driver's broker restarts mid-race (it forgets everything): the publisher and the bridge
# connect again by themselves, the changes in between are lost at B.
sleep 3
broker_pid=$a_pid stop_broker
wait_for_line "$work/publish.log" "lost the broker" 5
start_a 2
tries=200
until [[ $(grep -c "broker 127.0.0.1:$a_port connected" "$work/publish.log") -ge 2 ]]; do
  ((tries-- > 0)) || fail "the publisher did not connect to the restarted broker within 10 s"
  sleep 0.05
done
# Once the bridge is back, the viewers start again from the next whole image.
for name in "${viewers[@]}"; do wait_for_line "$work/$name.log" "following again" 15; done
# The viewers' broker restarts: the viewers connect again and start from the image the bridge
# brings back from A.
sleep 1
broker_pid=$b_pid stop_broker
for name in "${viewers[@]}"; do wait_for_line "$work/$name.log" "lost the broker" 5; done
start_b 2
for name in "${viewers[@]}"; do
  tries=300
  until [[ $(grep -c "broker 127.0.0.1:$b_port connected" "$work/$name.log") -ge 2 ]]; do
    ((tries-- > 0)) || fail "$name did not connect to the restarted broker within 15 s"
    sleep 0.05
  done
done

tries=600
until [[ -f "$work/final.bin" ]]; do ((tries-- > 0)) || fail "the feed did not finish within 30 s"; sleep 0.05; done
for name in direct "${viewers[@]}"; do
  tries=200
  until cmp -s "$work/final.bin" "$work/$name/HVKestro"; do
    ((tries-- > 0)) || fail "$name's block is not the sender's last image within 10 s ($(cmp "$work/final.bin" "$work/$name/HVKestro" 2>&1 || true))"
    sleep 0.05
  done
done
for name in "${viewers[@]}"; do
  [[ $(grep -c "following again" "$work/$name.log") -ge 2 ]] || fail "$name did not start again from a whole image after each restart"
done

# A viewer's account publishing its own stream at B: the broker drops it, nobody follows it.
mkdir -p "$work/intruder"
"$feed" --port-file "$work/intruder.port" --final "$work/intruder.bin" --changes 50 --rate 100 >"$work/intruder-feed.log" 2>&1 &
pids+=($!)
tries=200
until [[ -s "$work/intruder.port" ]]; do ((tries-- > 0)) || fail "the second feed gave no port"; sleep 0.05; done
HV_MQTT_PASSWORD=secret-v "$hvstream" publish "ws://127.0.0.1:$(cat "$work/intruder.port")/stream" "mqtt://viewer@127.0.0.1:$b_port/$topic" \
  --status 0 >"$work/intruder.log" 2>&1 &
intruder=$!
pids+=("$intruder")
wait_for_line "$work/intruder.log" "connected: publishing" 10
tries=200
until [[ -f "$work/intruder.bin" ]]; do ((tries-- > 0)) || fail "the second feed did not finish within 10 s"; sleep 0.05; done
sleep 1.5  # more than a whole image's period
stop_program "$intruder" "the viewer's publisher"
for name in "${viewers[@]}"; do
  cmp -s "$work/final.bin" "$work/$name/HVKestro" || fail "a viewer's account published to $name"
done

stop_program "$publisher" "hvstream publish"
for name in "${viewers[@]}"; do stop_program "${viewer_pid[$name]}" "viewer $name"; done
stop_program "$direct" "the direct receiver"
for name in "${viewers[@]}"; do python3 "$tools" in-order "$work/direct.rec" "$work/$name.rec"; done
echo "broker bridge: 2 viewers behind a bridged broker hold the sender's last image byte for byte across restarts of both brokers," \
  "and wrote only images the sender sent, in order"
