# Shared by the mirror session scripts: Windows programs under Wine beside native readers.
# Every process started here is ended by its own id when the script ends.
set -euo pipefail

started_pids=()
mounted=()
work_dir=$(mktemp -d)
cleanup() {
  local pid dir
  for pid in "${started_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for dir in "${mounted[@]}"; do timeout 10 umount "$dir" 2>/dev/null || umount -l "$dir" 2>/dev/null || true; done
  rm -rf "$work_dir"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

require_probe() {
  [[ -x "$1" ]] || fail "native reader $1 is missing: build the native preset first (cmake --preset native && cmake --build --preset native)"
}

# start_wine LOG PROGRAM ARGS...: runs a Windows program in the background; its pid is $last_pid.
start_wine() {
  local log="$1"; shift
  "$wine_run" "$@" >"$log" 2>&1 </dev/null &
  last_pid=$!
  started_pids+=("$last_pid")
}

# wait_for_line FILE TEXT SECONDS
wait_for_line() {
  local deadline=$((SECONDS + $3))
  until grep -qF -- "$2" "$1" 2>/dev/null; do
    ((SECONDS < deadline)) || { echo "--- $1"; cat "$1"; fail "no line \"$2\" in $1 within $3 s"; }
    sleep 0.05
  done
}

# wait_for_file PATH SIZE SECONDS
wait_for_file() {
  local deadline=$((SECONDS + $3))
  until [[ -f "$1" && $(stat -c %s "$1") -eq $2 ]]; do
    ((SECONDS < deadline)) || fail "no file $1 of $2 bytes within $3 s"
    sleep 0.05
  done
}

winpath() { printf 'Z:%s' "${1//\//\\}"; }

# The hostile-file scripts' checks. The script sets block_kind (kestro or movenna), block_size,
# writer_pid and writer_name (the program that writes the block), log (its output), mirror, the
# native reader's probe with probe_args and the text block_marker the file must show, and may
# define writer_check WHAT, which fails when the writer saw something it must not.

# block_moves WHAT: the block by name moves for a Windows reader.
block_moves() {
  local first second
  first=$("$wine_run" "$inspect" "$block_kind" --once --json | python3 -c 'import json,sys; print(json.loads(sys.stdin.readline())["updateCount"])')
  sleep 0.3
  second=$("$wine_run" "$inspect" "$block_kind" --once --json | python3 -c 'import json,sys; print(json.loads(sys.stdin.readline())["updateCount"])')
  ((second > first)) || fail "$1: the block by name stood still ($first -> $second)"
}

# step WHAT EXPECTED_LINE BACK [TIMES]: after the step's action, the line said TIMES times in all
# (1 unless an earlier step said it too), the writer alive, the block by name moving; BACK=yes:
# the file is back at its size and moving for a native reader.
step() {
  local what="$1" line="$2" back="$3" times="${4:-1}"
  local deadline=$((SECONDS + 5))
  until (($(grep -cF -- "$line" "$log") >= times)); do
    ((SECONDS < deadline)) || { cat "$log"; fail "$what: no line \"$line\" within 5 s"; }
    sleep 0.05
  done
  sleep 0.5  # a line said again per check would show by now
  local count
  count=$(grep -cF -- "$line" "$log")
  ((count == times)) || fail "$what: \"$line\" said $count times, not $times"
  kill -0 "$writer_pid" 2>/dev/null || fail "$what: the $writer_name died: $(cat "$log")"
  if [[ "$(type -t writer_check)" == function ]]; then writer_check "$what"; fi
  block_moves "$what"
  if [[ "$back" == yes ]]; then
    wait_for_file "$mirror" "$block_size" 5
    "$probe" "$block_kind" "$mirror" "${probe_args[@]}" --wait-moving 3 >"$work_dir/native.json" || fail "$what: the file does not move again"
    grep -qF -- "$block_marker" "$work_dir/native.json" || fail "$what: the file lost the block: $(cat "$work_dir/native.json")"
  fi
  echo "ok: $what"
}

# incidents START END GROWN: what a careless Linux side does to the mirror file, step by step, then
# the folder removed and made again. Each line the writer must say is START<what happened>END (the
# writer's own beginning and ending of a line); GROWN is the size the file is grown to.
incidents() {
  local start="$1" end="$2" grown="$3"
  truncate -s 0 "$mirror"
  step "cut to 0 bytes" "$start was cut" yes
  truncate -s 5 "$mirror"
  step "cut to 5 bytes" "$start was cut" yes 2
  truncate -s "$grown" "$mirror"
  step "grown" "$start grew to $grown bytes; put back at $block_size bytes with the current block$end" yes
  chmod 444 "$mirror"
  step "made read-only" "$start was made read-only; it is written on through the handle held since it was opened$end" yes
  chmod 644 "$mirror"
  printf 'not a block' >"$work_dir/other" && mv "$work_dir/other" "$mirror"
  step "replaced by a file of another size" "$start was replaced by another file; it is 11 bytes, not the block's $block_size, left untouched, the mirror waits$end" no
  [[ "$(cat "$mirror")" == "not a block" ]] || fail "the other file was written through"
  rm "$mirror"
  step "the other file removed" "$start is back; made again with the current block$end" yes
  head -c "$block_size" /dev/zero >"$work_dir/copy" && mv "$work_dir/copy" "$mirror"
  step "replaced by a file of the block's size" "$start was replaced by another file; the new file of the block's size is taken$end" yes
  rm "$mirror"
  step "deleted" "$start was deleted; made again with the current block$end" yes
  # Moved away in one step: removing the file first lets the program make it again before the
  # folder goes.
  mv "$HV_SHM_DIR" "$work_dir/shm-removed"
  rm -rf "$work_dir/shm-removed"
  step "folder removed" "$start was deleted; cannot be made again, error 3, the mirror waits$end" no
  mkdir "$HV_SHM_DIR"
  step "folder made again" "$start is back; made again with the current block$end" yes 2
}

# The full-disk scripts' parts: HV_SHM_DIR on a tmpfs of 64 KB the script mounts (as root; the
# test is skipped without one), filled up by a Linux process.

# small_disk: mounts the tmpfs at $HV_SHM_DIR, or ends the script as skipped (exit 77).
small_disk() {
  mkdir -p "$HV_SHM_DIR"
  if ! mount -t tmpfs -o size=64k tmpfs "$HV_SHM_DIR" 2>"$work_dir/mount.err"; then
    echo "SKIP: cannot mount a small tmpfs (root needed): $(cat "$work_dir/mount.err")"
    exit 77
  fi
  mounted+=("$HV_SHM_DIR")
}

# fill_disk: what is left of the tmpfs taken by a filler file.
fill_disk() {
  dd if=/dev/zero of="$HV_SHM_DIR/filler-$RANDOM" bs=4k 2>/dev/null || true
  (($(stat -f -c %a "$HV_SHM_DIR") == 0)) || fail "the small disk is not full"
}
free_disk() { rm -f "$HV_SHM_DIR"/filler-*; }

# cut_on_full_disk: a cleanup on the full disk cuts the mirror file and sets it back to its size;
# the pages it freed are taken by a filler at once, so the file has none to get back.
cut_on_full_disk() {
  python3 - "$mirror" "$block_size" "$HV_SHM_DIR/filler-cut" <<'PY'
import os, sys
path, size, filler = sys.argv[1], int(sys.argv[2]), sys.argv[3]
out = os.open(filler, os.O_WRONLY | os.O_APPEND)
os.truncate(path, 0)
try:
    while os.write(out, bytes(4096)) > 0:
        pass
except OSError:
    pass
os.truncate(path, size)
os.close(out)
PY
}

# no_file WHAT: nothing at the mirror's path.
no_file() { [[ ! -e "$mirror" ]] || fail "$1: a stale file is left: $(ls -l "$mirror")"; }

# full_disk START END: the script defines start_writer (starts the writer, sets writer_pid and
# log, and waits until it serves) and stop_writer. First what a cleanup leaves on a full disk: a
# file of the block's size with no pages; then the writer from its start on the full disk with no
# file, and space coming and going. Each line is START<what>END, as in incidents.
full_disk() {
  local start="$1" end="$2"
  local refused="$start cannot be written (error 112); using the paging file, and the file is tried again when there is space$end"
  truncate -s "$block_size" "$mirror"
  fill_disk
  start_writer
  step "a file without pages on a full disk" "$refused" no
  [[ $(stat -c %s "$mirror") -eq $block_size ]] || fail "the file without pages was changed"
  stop_writer
  rm "$mirror"
  start_writer
  step "no file on a full disk" "$refused" no
  no_file "no file on a full disk"
  free_disk
  step "space again" "$start has space again; made again with the current block$end" yes
  : >"$HV_SHM_DIR/filler-cut"  # made while there is room: a full tmpfs makes no file
  fill_disk
  cut_on_full_disk
  step "cut on a full disk" "the mirror waits for space$end" no
  no_file "cut on a full disk"
  free_disk
  step "space again after the cut" "$start has space again; made again with the current block$end" yes 2
  stop_writer
  grep -hF -- "$start" "$work_dir"/*.log | tr -d '\r'
}
