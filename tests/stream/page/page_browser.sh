#!/usr/bin/env bash
# The stream page in a real browser during a bridge session under Wine: headless Chromium at a
# phone's size loads the page from HVStream.exe serve (with a token in its address), and what it
# shows is compared with the block as HVInspect reads it by name. The bridge is held still (its
# process stopped): the sender's heartbeats make the page say "live, no change for N s". The
# sender is frozen without closing its connection: the page says it hears nothing, then gives the
# connection up and comes back when the sender does. Then the sender is stopped (the page says the
# connection is lost and keeps the last values) and started again (the page reconnects by
# itself); and a page with a wrong token says it cannot connect. Screenshots of the live, still,
# silent and lost page stay in OUT_DIR. Only the sender's own page reads the stream: a page from
# another origin is refused, and so is a name that was made to point at the sender (DNS rebinding).
#
# usage: page_browser.sh WINE_RUN BRIDGE GAME DASHBOARD INSPECT HVSTREAM SCENARIO OUT_DIR BROWSER_JS
set -euo pipefail
[[ $# -eq 9 ]] || { echo "usage: $0 WINE_RUN BRIDGE GAME DASHBOARD INSPECT HVSTREAM SCENARIO OUT_DIR BROWSER_JS" >&2; exit 2; }
wine_run="$1" bridge="$2" game="$3" dashboard="$4" inspect="$5" hvstream="$6" scenario="$7" out_dir="$8" browser_js="$9"

started_pids=()
work_dir=$(mktemp -d)
cleanup() {
  local pid try
  for pid in "${started_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # The browser's helper processes may still write into its profile for a moment.
  for try in 1 2 3 4 5 6 7 8 9 10; do
    rm -rf "$work_dir" 2>/dev/null && return 0
    sleep 0.5
  done
  echo "note: could not remove $work_dir" >&2
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# start LOG PROGRAM ARGS...: in the background; its pid is $last_pid.
start() {
  local log="$1"; shift
  "$@" >"$log" 2>&1 </dev/null &
  last_pid=$!
  started_pids+=("$last_pid")
}
stop() {  # stop PID: ends one process started here and waits for it
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
wait_for_line() {  # FILE TEXT SECONDS
  local deadline=$((SECONDS + $3))
  until grep -qF -- "$2" "$1" 2>/dev/null; do
    ((SECONDS < deadline)) || { echo "--- $1"; cat "$1"; fail "no line \"$2\" in $1 within $3 s"; }
    sleep 0.05
  done
}
browser() { node "$browser_js" "$devtools_port" "$@"; }
# freeze|thaw PID: stops or continues a program started here with every process below it (the
# Windows program under Wine is a child of its launcher); nothing else on the machine is touched.
tree_of() { local child; echo "$1"; for child in $(pgrep -P "$1" || true); do tree_of "$child"; done; }
freeze() { kill -STOP $(tree_of "$1") 2>/dev/null || true; }
thaw() { kill -CONT $(tree_of "$1") 2>/dev/null || true; }

command -v chromium >/dev/null || fail "chromium is not installed (scripts/setup.sh installs it)"
command -v node >/dev/null || fail "node is not installed (scripts/setup.sh installs it)"
mkdir -p "$out_dir"
rm -f "$out_dir"/page*.png

# The bridge looks for the dashboard once it has made the block: one that started before the
# dashboard was up says so and ends, and is started again.
start "$work_dir/dashboard.log" "$wine_run" "$dashboard"
for try in 1 2 3 4 5; do
  start "$work_dir/bridge-$try.log" "$wine_run" "$bridge"
  bridge_pid=$last_pid
  deadline=$((SECONDS + 30))
  until grep -qE "Waiting for game connection|Halvane not running" "$work_dir/bridge-$try.log"; do
    ((SECONDS < deadline)) || { cat "$work_dir/bridge-$try.log"; fail "the bridge did not start"; }
    sleep 0.05
  done
  grep -qF "Waiting for game connection" "$work_dir/bridge-$try.log" && break
  stop "$bridge_pid"
  ((try < 5)) || fail "the bridge never found the dashboard"
  sleep 0.5
done

# The sender on a free loopback port (other tests may hold one): a few tries. It says "serving"
# once it listens, and ends when it cannot.
token="page-test-$RANDOM$RANDOM"
serve() {
  local try log
  for try in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 20000))
    log="$work_dir/serve-$port.log"
    start "$log" "$wine_run" "$hvstream" serve kestro --listen "127.0.0.1:$port" --token "$token"
    serve_pid=$last_pid
    local deadline=$((SECONDS + 30))
    while ((SECONDS < deadline)) && kill -0 "$serve_pid" 2>/dev/null; do
      grep -qF 'HVStream: serving "Local\HVKestro"' "$log" && return 0
      sleep 0.1
    done
    stop "$serve_pid"
  done
  cat "$work_dir"/serve-*.log
  fail "HVStream serve did not start"
}
serve
page_url="http://127.0.0.1:$port/?token=$token"

# A second sender on the port says why it cannot serve; a listening address that is none is a
# mistake on the command line.
status=0
"$wine_run" "$hvstream" serve kestro --listen "127.0.0.1:$port" >"$work_dir/second.log" 2>&1 </dev/null || status=$?
[[ $status -eq 8 ]] && grep -qF "is another HVStream running?" "$work_dir/second.log" && ! grep -qF "Unknown error" "$work_dir/second.log" ||
  { cat "$work_dir/second.log"; fail "a second sender on port $port ended with $status"; }
status=0
"$wine_run" "$hvstream" serve kestro --listen "nothere.example:$port" >"$work_dir/bad-address.log" 2>&1 </dev/null || status=$?
[[ $status -eq 2 ]] || { cat "$work_dir/bad-address.log"; fail "--listen nothere.example ended with $status, not 2"; }
echo "second sender: $(tr -d '\r' <"$work_dir/second.log")"
curl -sf -o "$work_dir/served.html" "http://127.0.0.1:$port/" || fail "GET / failed"
grep -qF 'id="hv-decoder"' "$work_dir/served.html" || fail "GET / is not the stream page"

start "$work_dir/game.log" "$wine_run" "$game" "$(winpath "$scenario")"
wait_for_line "$work_dir/game.log" "mark holding" 60

# A browser as a phone: 400x800. Root runs it only without the sandbox.
sandbox=()
[[ $(id -u) -eq 0 ]] && sandbox=(--no-sandbox)
profile="$work_dir/profile"
start "$work_dir/chromium.log" chromium --headless "${sandbox[@]}" --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync --user-data-dir="$profile" \
  --window-size=400,800 --remote-debugging-port=0 --host-resolver-rules="MAP rebound.test 127.0.0.1" "$page_url"
deadline=$((SECONDS + 30))
until [[ -s "$profile/DevToolsActivePort" ]]; do
  ((SECONDS < deadline)) || { cat "$work_dir/chromium.log"; fail "chromium did not start"; }
  sleep 0.1
done
devtools_port=$(head -n 1 "$profile/DevToolsActivePort")

# Everything the page shows, once the condition holds.
fields='["speed","lap","position","last-lap","best-lap","g-lateral","g-longitudinal","session","session-detail","update-count","status","block-name"]'
page_state="const out = { state: document.body.dataset.connection, title: document.title };
  for (const id of $fields) out[id] = document.getElementById(id).textContent;"
page_when() {
  browser wait "(() => { $page_state return ($1) && out; })()" "$2" && return 0
  echo "the page shows: $(browser eval "(() => { $page_state return out; })()")" >&2
  return 1
}

# The held values: the block read before and after the page, so they stood still meanwhile.
# updateCount keeps moving; the page's must lie between the two readings.
"$wine_run" "$inspect" kestro --once --json >"$work_dir/before.json"
before_count=$(python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["updateCount"])' "$work_dir/before.json")
page_when "out.state === 'live' && Number(out['update-count'].split(' ')[1]) >= $before_count" 30 >"$work_dir/page.json" ||
  fail "the page did not show the live block"
"$wine_run" "$inspect" kestro --once --json >"$work_dir/after.json"
browser screenshot "$out_dir/page.png" 400x800

python3 - "$work_dir/before.json" "$work_dir/after.json" "$work_dir/page.json" <<'PY'
import json, math, sys
before, after = (json.loads(open(p).readline()) for p in sys.argv[1:3])
page = json.load(open(sys.argv[3]))

def lap_time(seconds):  # as the page writes it, m:ss.mmm, halves rounded up
    if not seconds > 0:
        return "\u2013"
    millis = math.floor(seconds * 1000 + 0.5)
    return f"{millis // 60000}:{millis % 60000 // 1000:02d}.{millis % 1000:03d}"

def g_text(g):
    text = f"{abs(g):.2f}"
    return ("\u2212" if g < 0 and text != "0.00" else "+") + text + " g"

def shown(block):
    player = next(c for c in block["cars"] if c["index"] == block["playerIndex"])
    # Running order: most laps, then the earlier crossing; the crossing times are the scenario's.
    return {
        "speed": str(math.floor(block["speed"] * 3.6 + 0.5)),
        "lap": str(player["lapCount"]),
        "last-lap": lap_time(player["lastLapTime"]),
        "best-lap": lap_time(player["bestLapTime"]),
        "g-longitudinal": g_text(block["localAccelG"][0]),
        "g-lateral": g_text(block["localAccelG"][1]),
        "session": block["weekend"]["track"],
        "session-detail": f"{player['name']} \u00b7 session {block['session']['num']} \u00b7 "
                          + ("paused" if block["gamePaused"] else "running") + (" \u00b7 in car" if block["driverInCar"] else " \u00b7 not in car")
                          + f" \u00b7 game state code {block['session']['state']}",
        "cars": len(block["cars"]),
    }

bad = []
held_before, held_after = shown(before), shown(after)
if held_before != held_after:
    bad.append(f"the block did not hold still: {held_before} then {held_after}")
expected = dict(held_before)
expected["position"] = f"P3/{expected.pop('cars')}"
for key, value in expected.items():
    if page.get(key) != value:
        bad.append(f"{key}: the page shows {page.get(key)!r}, the block gives {value!r}")
# The scenario's own figures, so a fault shared by the page and this script still shows.
scenario = {"speed": "148", "lap": "3", "position": "P3/5", "last-lap": "1:11.819", "best-lap": "1:10.500",
            "g-longitudinal": "+1.02 g", "g-lateral": "\u22120.51 g", "session": "Page Park", "block-name": "HVKestro"}
for key, value in scenario.items():
    if page.get(key) != value:
        bad.append(f"{key}: the page shows {page.get(key)!r}, the scenario makes {value!r}")
count = int(page["update-count"].split()[1])
if not before["updateCount"] <= count <= after["updateCount"]:
    bad.append(f"the page's updateCount {count} is not between {before['updateCount']} and {after['updateCount']}")
if page["title"] != "148 km/h \u00b7 P3/5 \u00b7 HVStream":
    bad.append(f"title {page['title']!r}")
if bad:
    sys.exit("FAIL: " + "\n  ".join(bad))
print("page shows the block:", json.dumps({k: page[k] for k in scenario}, ensure_ascii=False))
PY

count=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["update-count"].split()[1])' "$work_dir/page.json")

# The block holds still (the bridge stopped where it stood): the sender is there and says so with
# its heartbeats, so the page says how long nothing changed, not "Live" with a green dot.
freeze "$bridge_pid"
page_when "out.state === 'still' && /^live, no change for [3-9] s$/.test(out.status)" 20 >"$work_dir/still.json" ||
  { thaw "$bridge_pid"; fail "the page did not say the block holds still"; }
browser screenshot "$out_dir/page-still.png" 400x800
thaw "$bridge_pid"
page_when "out.state === 'live' && out.status === 'Live'" 20 >/dev/null || fail "the page did not go live again once the block moved"
echo "block still: $(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["status"])' "$work_dir/still.json")"

# The sender frozen with its connection open, as a sender killed on a machine that stays up, or a
# machine asleep: no heartbeat comes, the page says so, and after 10 s starts again by itself.
freeze "$serve_pid"
page_when "out.state === 'silent' && out.status.startsWith('No word from the sender for')" 15 >"$work_dir/silent.json" ||
  { thaw "$serve_pid"; fail "the page did not say the sender went silent"; }
browser screenshot "$out_dir/page-silent.png" 400x800
page_when "out.state === 'lost' && out.status.startsWith('Connection lost (no word from the sender for 10 s)')" 15 >/dev/null ||
  { thaw "$serve_pid"; fail "the page did not give up a silent connection"; }
thaw "$serve_pid"
page_when "out.state === 'live'" 40 >/dev/null || fail "the page did not come back once the sender did"
echo "sender silent: $(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["status"])' "$work_dir/silent.json")"
count=$(browser eval "(() => document.getElementById('update-count').textContent.split(' ')[1])()" | tr -d '"')

# The sender goes away (Ctrl+C, which Wine hands to its console handler; it closes its
# connections): the page says so and keeps the last values.
kill -INT "$serve_pid"
wait "$serve_pid" || fail "HVStream serve exited with $? after Ctrl+C"
page_when "out.state === 'lost'" 20 >"$work_dir/lost.json" || fail "the page did not say the connection was lost"
browser screenshot "$out_dir/page-lost.png" 400x800
python3 - "$work_dir/lost.json" "$work_dir/page.json" <<'PY'
import json, sys
lost, live = (json.load(open(p)) for p in sys.argv[1:3])
if not lost["status"].startswith("Connection lost; retrying in"):
    sys.exit(f"FAIL: status {lost['status']!r} when the sender is gone")
changed = [k for k in ("speed", "lap", "position", "last-lap", "best-lap") if lost[k] != live[k]]
if changed:
    sys.exit(f"FAIL: the page dropped its last values: {changed}")
print("sender gone:", lost["status"])
PY

# The sender is back on the same port, named as localhost this time: the page reconnects by
# itself, from a whole image.
start "$work_dir/serve-again.log" "$wine_run" "$hvstream" serve kestro --listen "localhost:$port" --token "$token"
serve_pid=$last_pid
again=$(page_when "out.state === 'live' && Number(out['update-count'].split(' ')[1]) > $count" 60) ||
  { cat "$work_dir/serve-again.log"; fail "the page did not reconnect"; }
python3 -c 'import json,sys; d=json.loads(sys.argv[1]); sys.exit(0 if (d["speed"], d["position"]) == ("148", "P3/5") else "FAIL: after the reconnect: %r" % d)' "$again"
echo "reconnected: $(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["update-count"])' "$again")"

# A wrong token: the sender refuses the stream and the page says it cannot connect.
browser eval "(() => { window.location.href = '/?token=wrong-$token'; return true; })()" >/dev/null
page_when "out.state === 'lost' && out.status.startsWith('Cannot connect')" 20 >"$work_dir/refused.json" ||
  fail "the page with a wrong token did not say it cannot connect"
wait_for_line "$work_dir/serve-again.log" "wrong token" 10
echo "wrong token: $(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["status"])' "$work_dir/refused.json")"

# A page of another origin (another port of this machine), with the right token: the sender
# refuses its stream, and not one message reaches it.
mkdir -p "$work_dir/elsewhere"
cat >"$work_dir/elsewhere/probe.html" <<'HTML'
<!doctype html><title>elsewhere</title><body data-probe="starting"><script>
let messages = 0;
const ws = new WebSocket(new URLSearchParams(location.search).get("stream"));
ws.binaryType = "arraybuffer";
ws.onopen = () => { document.body.dataset.probe = "open"; };
ws.onmessage = () => { messages += 1; };
ws.onclose = () => { document.body.dataset.probe = "closed after " + messages + " messages"; };
</script></body>
HTML
start "$work_dir/elsewhere.log" python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work_dir/elsewhere"
wait_for_line "$work_dir/elsewhere.log" "Serving HTTP" 10
elsewhere_port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$work_dir/elsewhere.log" | head -n 1)
browser eval "(() => { window.location.href = 'http://127.0.0.1:$elsewhere_port/probe.html?stream=' +
  encodeURIComponent('ws://127.0.0.1:$port/stream?token=$token'); return true; })()" >/dev/null
probe=$(browser wait "document.title === 'elsewhere' && document.body.dataset.probe.startsWith('closed') && document.body.dataset.probe" 20) ||
  fail "the page of another origin never saw its stream end"
[[ "$probe" == '"closed after 0 messages"' ]] || fail "a page of another origin read the stream: $probe"
wait_for_line "$work_dir/serve-again.log" "a page from \"http://127.0.0.1:$elsewhere_port\" may not read the stream" 10
echo "another origin: $probe"

# A name made to point here: the sender answers neither its page nor its stream.
browser eval "(() => { window.location.href = 'http://rebound.test:$port/?token=$token'; return true; })()" >/dev/null
browser wait "location.hostname === 'rebound.test' && document.body !== null && document.body.innerText.includes('answers only to its own address')" 20 >/dev/null ||
  fail "the sender served its page to another name"
wait_for_line "$work_dir/serve-again.log" "for host \"rebound.test:$port\"" 10
echo "rebound name: refused"

# The page by another of the sender's own names, localhost: its origin is the sender's, and it is live.
browser eval "(() => { window.location.href = 'http://localhost:$port/?token=$token'; return true; })()" >/dev/null
browser wait "location.hostname === 'localhost' && document.body !== null && ['live', 'still'].includes(document.body.dataset.connection)" 30 >/dev/null ||
  fail "the page at localhost did not show the live block"
echo "own origin at localhost: live"
echo "screenshots: $out_dir/page.png $out_dir/page-still.png $out_dir/page-silent.png $out_dir/page-lost.png"
