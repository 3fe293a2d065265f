#!/usr/bin/env bash
# The live stream through a real broker: Debian's mosquitto on 127.0.0.1 (a free port, its own
# configuration file), a stand-in sender streaming a Kestro block over WebSocket, hvstream
# publish between the two, and three hvstream receive mqtt:// into folders of their own: two
# from the start, one that joins mid-stream (it starts from the broker's retained image). Each
# receiver's file must end as the sender's last image, byte for byte. Then a second receiver
# into the same folder is refused, the publisher's end reaches the receivers as its state, and
# Ctrl+C ends every program with exit code 0.
#
# Usage: broker_fanout.sh HVSTREAM HV_STREAM_FEED WORK-FOLDER
set -euo pipefail
hvstream="$1"
feed="$2"
work="$3"
source "$(dirname "${BASH_SOURCE[0]}")/mosquitto.sh"

rm -rf "$work"
mkdir -p "$work"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  stop_broker
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  local log
  for log in "$work"/*.log "$work/broker/mosquitto.out"; do [[ -f "$log" ]] && { echo "--- $log"; cat "$log"; }; done >&2
  exit 1
}
source "$(dirname "${BASH_SOURCE[0]}")/../../support/waits.sh"  # wait_for_line, stop_program

# The command line: help, usage errors (exit 2), and a broker that is not there yet.
expect_exit() {  # expect_exit CODE TEXT COMMAND...: the exit code, and TEXT in what it printed
  local code="$1" text="$2"; shift 2
  local status=0
  "$@" >"$work/cli.out" 2>&1 || status=$?
  [[ "$status" == "$code" ]] || fail "$* ended with $status, not $code: $(cat "$work/cli.out")"
  grep -qF -- "$text" "$work/cli.out" || fail "$* did not print \"$text\": $(cat "$work/cli.out")"
}
expect_exit 0 "and publish it to an MQTT broker" "$hvstream" --help
expect_exit 0 "mqtt://[USER@]BROKER[:PORT]/TOPIC" "$hvstream" receive --help
expect_exit 0 "TOPIC/image" "$hvstream" publish --help
expect_exit 0 "--force" "$hvstream" receive mqtt:// --help
expect_exit 2 "sender is required" "$hvstream" publish
expect_exit 2 "no topic after the broker" "$hvstream" publish ws://127.0.0.1:1/stream mqtt://127.0.0.1
expect_exit 2 "wildcard" "$hvstream" receive "mqtt://127.0.0.1/league/#"
expect_exit 2 "ws://" "$hvstream" publish http://127.0.0.1/stream mqtt://127.0.0.1/x
closed_port=$(free_port)
HV_SHM_DIR="$work" "$hvstream" receive "mqtt://127.0.0.1:$closed_port/nobody" >"$work/nobroker.log" 2>&1 &
nobroker=$!
pids+=("$nobroker")
wait_for_line "$work/nobroker.log" "trying again" 10
# The broker comes up where the receiver waits: it connects by itself (back-off: 1, 2, 4 s).
BROKER_PORT=$closed_port start_broker "$work/broker"
wait_for_line "$work/nobroker.log" "broker 127.0.0.1:$closed_port connected" 15
stop_program "$nobroker" "a receiver without its broker"
[[ ! -e "$work/HVKestro" ]] || fail "a receiver without any image wrote a block"
# A broker host that never answers (a listener whose queue is full drops every new connection's
# first packet, as a firewall does): a receiver and a publisher still end within 2 s of Ctrl+C,
# not at the system's connect time-out.
python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(0)
port = s.getsockname()[1]
held = []
for _ in range(4):
    c = socket.socket(); c.setblocking(False); c.connect_ex(("127.0.0.1", port)); held.append(c)
open(sys.argv[1], "w").write(str(port))
time.sleep(60)
' "$work/silent.port" &
pids+=($!)
deadline=$((SECONDS + 10))
until [[ -s "$work/silent.port" ]]; do ((SECONDS < deadline)) || fail "the silent listener gave no port"; sleep 0.05; done
silent="mqtt://127.0.0.1:$(cat "$work/silent.port")/nobody"
HV_SHM_DIR="$work" "$hvstream" receive "$silent" >"$work/silent-receive.log" 2>&1 &
silent_receiver=$!
pids+=("$silent_receiver")
"$hvstream" publish ws://127.0.0.1:1/stream "$silent" >"$work/silent-publish.log" 2>&1 &
silent_publisher=$!
pids+=("$silent_publisher")
wait_for_line "$work/silent-receive.log" "Ctrl+C ends it" 10
wait_for_line "$work/silent-publish.log" "trying the sender again" 10
sleep 0.5  # both inside their connection attempt
stop_program "$silent_receiver" "a receiver whose broker does not answer"
stop_program "$silent_publisher" "a publisher whose broker does not answer"

topic="league/driver-7"
broker="mqtt://127.0.0.1:$broker_port/$topic"

# 1500 changes at 300 a second: five seconds of stream.
"$feed" --port-file "$work/feed.port" --final "$work/final.bin" --changes 1500 --rate 300 >"$work/feed.log" 2>&1 &
pids+=($!)
deadline=$((SECONDS + 10))
until [[ -s "$work/feed.port" ]]; do ((SECONDS < deadline)) || fail "the feed gave no port"; sleep 0.05; done
sender="ws://127.0.0.1:$(cat "$work/feed.port")/stream?token=test"

receive() {  # receive NAME [OPTION...]: a receiver into its own folder; its pid in last_pid
  local name="$1"
  shift
  mkdir -p "$work/$name"
  HV_SHM_DIR="$work/$name" "$hvstream" receive "$broker" --status 1 "$@" >"$work/$name.log" 2>&1 &
  last_pid=$!
  pids+=("$last_pid")
}
receive early1; early1=$last_pid
receive early2; early2=$last_pid
# A viewer in frames: every change of a frame period in one step, exact at each frame's end.
receive framed --frames; framed=$last_pid
for name in early1 early2 framed; do wait_for_line "$work/$name.log" "connected: waiting for $topic/image" 10; done

"$hvstream" publish "$sender" "$broker" --status 1 --rate 30 >"$work/publish.log" 2>&1 &
publisher=$!
pids+=("$publisher")
wait_for_line "$work/publish.log" "hvstream: sender ws://127.0.0.1" 10
wait_for_line "$work/publish.log" "frames at 30 a second to $topic/frames" 10
wait_for_line "$work/early1.log" "following stream" 10
wait_for_line "$work/framed.log" "following stream" 10

# Mid-stream: the late receiver's first image is the broker's retained one.
sleep 2
[[ ! -f "$work/final.bin" ]] || fail "the stream ended before the late receiver joined"
receive late; late=$last_pid
wait_for_line "$work/late.log" "following stream" 10
grep -q "following stream .* at change 0 into" "$work/late.log" && fail "the late receiver started at change 0: it did not join mid-stream"

deadline=$((SECONDS + 30))
until [[ -f "$work/final.bin" ]]; do ((SECONDS < deadline)) || fail "the feed did not finish within 30 s"; sleep 0.1; done
block_size=$(stat -c %s "$work/final.bin")
[[ "$block_size" == 11561 ]] || fail "the feed's last image is $block_size bytes, not 11561"
# A lost change (or frame) is made good by the next whole image, at most a second later.
for name in early1 early2 late framed; do
  deadline=$((SECONDS + 10))
  until cmp -s "$work/final.bin" "$work/$name/HVKestro"; do
    ((SECONDS < deadline)) || fail "$name's block is not the sender's last image within 10 s (cmp: $(cmp "$work/final.bin" "$work/$name/HVKestro" 2>&1 || true))"
    sleep 0.1
  done
done

grep -q "refused" "$work/framed.log" && fail "the frame receiver refused a frame: $(grep -m 1 refused "$work/framed.log")"
stop_program "$framed" "the frame receiver"

# The broker restarts (without persistence: it forgets everything): everyone connects again by
# itself, the receivers keep their blocks meanwhile, and the publisher gives the broker its
# image again.
restart_port=$broker_port
stop_broker
for name in publish early1 early2 late; do wait_for_line "$work/$name.log" "lost the broker" 10; done
BROKER_PORT=$restart_port start_broker "$work/broker-again"
for name in publish early1 early2 late; do
  deadline=$((SECONDS + 20))
  until [[ $(grep -c "broker 127.0.0.1:$restart_port connected" "$work/$name.log") -ge 2 ]]; do
    ((SECONDS < deadline)) || fail "$name did not connect to the restarted broker within 20 s"
    sleep 0.1
  done
done
for name in early1 early2 late; do cmp -s "$work/final.bin" "$work/$name/HVKestro" || fail "$name's block changed across the broker's restart"; done
# A receiver that comes now starts from the image the publisher gave the new broker.
receive after-restart; after_restart=$last_pid
wait_for_line "$work/after-restart.log" "following stream" 10
deadline=$((SECONDS + 10))
until cmp -s "$work/final.bin" "$work/after-restart/HVKestro"; do
  ((SECONDS < deadline)) || fail "a receiver after the broker's restart did not get the sender's last image"
  sleep 0.1
done
stop_program "$after_restart" "the receiver after the broker's restart"

# A second receiver into the late one's folder is refused once it gets an image: that file has a writer.
status=0
HV_SHM_DIR="$work/late" timeout 3 "$hvstream" receive "$broker" >"$work/second.log" 2>&1 || status=$?
[[ "$status" == 5 ]] || fail "a second receiver into the same file ended with $status, not 5"
grep -q "another hvstream receive writes .*late/HVKestro" "$work/second.log" || fail "the second receiver did not name the other writer"

# The publisher's Ctrl+C: it says "stopped" to the receivers, which keep their blocks.
stop_program "$publisher" "hvstream publish"
grep -q "^hvstream: stopped after 1500 changes" "$work/publish.log" || fail "the publisher did not count 1500 changes"
for name in early1 early2 late; do wait_for_line "$work/$name.log" "the publisher stopped; the block keeps its last image" 10; done
for name in early1 early2 late; do cmp -s "$work/final.bin" "$work/$name/HVKestro" || fail "$name's block changed after the publisher stopped"; done
stop_program "$early1" "early1 receiver"
stop_program "$early2" "early2 receiver"
stop_program "$late" "late receiver"
for name in early1 early2 late; do
  grep -q "keeps its last image" "$work/$name.log" || fail "$name's last line does not say the block keeps its image"
done

# A broker that asks who connects (a league's set-up): the publisher's user may write its own
# driver's topic, a viewer's user may read, and a receiver without a user is refused.
stop_broker
printf 'user publisher-7\ntopic readwrite league/driver-7/#\n\nuser viewer\ntopic read league/#\n' >"$work/league.acl"
rm -f "$work/league.passwd"
/usr/bin/mosquitto_passwd -c -b "$work/league.passwd" publisher-7 secret-7 >/dev/null
/usr/bin/mosquitto_passwd -b "$work/league.passwd" viewer secret-v >/dev/null
chmod 644 "$work/league.passwd" "$work/league.acl"
start_broker "$work/broker-users" "allow_anonymous false" "password_file $work/league.passwd" "acl_file $work/league.acl"
users="127.0.0.1:$broker_port/$topic"
HV_MQTT_PASSWORD=secret-7 "$hvstream" publish "$sender" "mqtt://publisher-7@$users" >"$work/publish-user.log" 2>&1 &
publisher=$!
pids+=("$publisher")
mkdir -p "$work/viewer" "$work/nobody"
HV_SHM_DIR="$work/viewer" HV_MQTT_PASSWORD=secret-v "$hvstream" receive "mqtt://viewer@$users" >"$work/viewer.log" 2>&1 &
viewer=$!
pids+=("$viewer")
HV_SHM_DIR="$work/nobody" "$hvstream" receive "mqtt://$users" >"$work/nobody.log" 2>&1 &
nobody=$!
pids+=("$nobody")
wait_for_line "$work/viewer.log" "following stream" 15
deadline=$((SECONDS + 10))
until cmp -s "$work/final.bin" "$work/viewer/HVKestro"; do
  ((SECONDS < deadline)) || fail "the viewer's block is not the sender's last image within 10 s"
  sleep 0.1
done
wait_for_line "$work/nobody.log" "the broker refused the connection" 10
[[ ! -e "$work/nobody/HVKestro" ]] || fail "a receiver the broker refused wrote a block"
stop_program "$publisher" "hvstream publish with a user"
stop_program "$viewer" "the viewer"
stop_program "$nobody" "the refused receiver"

echo "broker fan-out: 3 receivers (one joined mid-stream) hold the sender's last image byte for byte; users and access lists honoured"
