# Starts and stops Debian's mosquitto for a test or a benchmark: on 127.0.0.1 only, on a free
# port, with its own configuration file, no persistence and its log in the given folder
# (mosquitto.out).
# Source it; it keeps the broker's pid in broker_pid and its port in broker_port.

# free_port: a TCP port on 127.0.0.1 that nothing listens on now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_broker FOLDER [EXTRA-CONFIG-LINE...]: writes FOLDER/mosquitto.conf, starts the broker and
# waits (at most 10 s) until it accepts connections. On the port in BROKER_PORT when set (a
# broker that comes up where a receiver already waits), else on a free one.
start_broker() {
  local folder="$1"; shift
  local mosquitto=/usr/sbin/mosquitto
  [[ -x "$mosquitto" ]] || { echo "FAIL: $mosquitto is missing (Debian package mosquitto; scripts/setup.sh installs it)" >&2; return 1; }
  mkdir -p "$folder"
  broker_port=${BROKER_PORT:-$(free_port)}
  {
    echo "# Written by tests/stream/broker/mosquitto.sh for one run."
    echo "listener $broker_port 127.0.0.1"
    echo "allow_anonymous true"
    echo "persistence false"
    # Each message goes out as it comes: Nagle's wait for more bytes behind a small segment holds
    # a change for up to 40 ms against the receiver's delayed acknowledgement.
    echo "set_tcp_nodelay true"
    # The largest message a stream sends is a whole image of under 12 kB (and its MQTT header).
    echo "max_packet_size 70000"
    # Started as root it would take the user "mosquitto", who cannot reach the password and ACL
    # files of a test whose folder only its owner may enter (a mktemp folder); it stays who
    # started it (the option does nothing for any other user).
    echo "user $(id -un)"
    # Its standard output is a file this script opens, so the log needs no path of its own.
    echo "log_dest stdout"
    echo "log_type error"
    echo "log_type warning"
    echo "log_type notice"
    echo "connection_messages true"
    local line
    for line in "$@"; do echo "$line"; done
  } >"$folder/mosquitto.conf"
  "$mosquitto" -c "$folder/mosquitto.conf" </dev/null >"$folder/mosquitto.out" 2>&1 &
  broker_pid=$!
  local deadline=$((SECONDS + 10))
  until (exec 3<>"/dev/tcp/127.0.0.1/$broker_port") 2>/dev/null; do
    if ! kill -0 "$broker_pid" 2>/dev/null; then
      echo "FAIL: mosquitto ended at start:" >&2; cat "$folder/mosquitto.out" >&2
      return 1
    fi
    ((SECONDS < deadline)) || { echo "FAIL: mosquitto did not listen on $broker_port within 10 s" >&2; return 1; }
    sleep 0.05
  done
}

stop_broker() {
  [[ -n "${broker_pid:-}" ]] || return 0
  kill "$broker_pid" 2>/dev/null || true
  wait "$broker_pid" 2>/dev/null || true
  broker_pid=""
}
