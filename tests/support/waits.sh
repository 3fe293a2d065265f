# The bounded waits of the end-to-end scripts. Source it after defining fail MESSAGE.

# wait_for_line FILE TEXT SECONDS: until FILE holds TEXT, or fail.
wait_for_line() {
  local deadline=$((SECONDS + $3))
  until grep -qF -- "$2" "$1" 2>/dev/null; do
    ((SECONDS < deadline)) || fail "no line \"$2\" in $(basename "$1") within $3 s"
    sleep 0.05
  done
}

# stop_program PID NAME [SECONDS]: Ctrl+C; it must end within SECONDS (2 by default: a user waits
# for the prompt) with exit code 0.
stop_program() {
  kill -INT "$1"
  local tries=$((${3:-2} * 20)) status=0
  while kill -0 "$1" 2>/dev/null; do
    ((tries-- > 0)) || fail "$2 did not end within ${3:-2} s of Ctrl+C"
    sleep 0.05
  done
  wait "$1" || status=$?
  [[ "$status" == 0 ]] || fail "$2 ended with exit code $status after Ctrl+C"
}
