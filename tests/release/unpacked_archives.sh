#!/usr/bin/env bash
# Packs this build tree's archives, unpacks each into an empty folder, checks what is in it and
# runs the programs from there: the bridge through a short session with the dashboard and game
# stand-ins (win32), the plug-in loaded by the host stand-in (win64), the inspector on each block.
#
#   unpacked_archives.sh BUILD_DIR win32|win64 VERSION OBJDUMP WINE_RUN RELEASE_FILE...
set -uo pipefail
build_dir="$1" arch="$2" version="$3" objdump="$4" wine_run="$5"
shift 5
release_files=("$@")
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

work="$(mktemp -d)"
started=()
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
winpath() { printf 'Z:%s' "${1//\//\\}"; }
# wait_for FILE TEXT SECONDS: until a line of FILE contains TEXT.
wait_for() {
  local deadline=$((SECONDS + $3))
  until grep -qF -- "$2" "$1" 2>/dev/null; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}
# wait_exit PID SECONDS: waits for a background job; its exit code, or 124 on time-out.
wait_exit() {
  local deadline=$((SECONDS + $2))
  while kill -0 "$1" 2>/dev/null; do
    ((SECONDS < deadline)) || return 124
    sleep 0.1
  done
  wait "$1"
}

if ! cpack --config "$build_dir/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi

docs=(LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt)
if [[ "$arch" == win32 ]]; then deliverable=KestroBridge.exe; main_archive="KestroBridge-$version-win32"
else deliverable=HVIntegration.dll; main_archive="HVIntegration-$version-win64"; fi
tools=() debug=()
for file in "${release_files[@]}"; do
  [[ "$file" == "$deliverable" ]] || tools+=("$file")
  debug+=("$file.debug")
done
declare -A expected=(
  ["$main_archive"]="$(printf '%s\n' "$deliverable" "${docs[@]}" | sort)"
  ["HalvaneBridges-tools-$version-$arch"]="$(printf '%s\n' "${tools[@]}" "${docs[@]}" | sort)"
  ["HalvaneBridges-debug-$version-$arch"]="$(printf '%s\n' "${debug[@]}" "${docs[@]}" | sort)"
)

# Exactly the expected archives, each holding one folder of its own name with exactly its files.
actual_archives="$(cd "$work/packages" && ls -1 *.zip 2>/dev/null | sort)"
wanted_archives="$(printf '%s.zip\n' "${!expected[@]}" | sort)"
[[ "$actual_archives" == "$wanted_archives" ]] || fail "archives: got [$actual_archives], want [$wanted_archives]"
for archive in "${!expected[@]}"; do
  target="$work/unpacked/$archive"
  mkdir -p "$target"
  (cd "$target" && cmake -E tar xf "$work/packages/$archive.zip") || { fail "$archive.zip does not unpack"; continue; }
  listing="$(cd "$target" && find . -mindepth 1 | sed 's|^\./||' | sort)"
  want="$(printf '%s\n' "$archive"; printf "$archive/%s\n" ${expected[$archive]})"
  want="$(sort <<<"$want")"
  [[ "$listing" == "$want" ]] || fail "$archive.zip holds [$listing], want [$want]"
  # Nothing of the build tree and no test program, whatever the lists above say.
  if grep -E '\.(a|o|obj|map|res|rc|cmake|ninja)$|test|gtest|gmock|CMake|/bin/|/release/' <<<"$listing"; then
    fail "$archive.zip holds build-tree files or test programs"
  fi
  for text in LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt; do
    [[ -s "$target/$archive/$text" ]] || fail "$archive: $text is empty"
    grep -q $'\r$' "$target/$archive/$text" || fail "$archive: $text lacks CRLF line ends"
  done
  grep -q "$version" "$target/$archive/README.txt" || fail "$archive: README.txt does not name version $version"
  # A page the README sends its reader to is one the archive holds.
  while read -r page; do
    [[ -e "$target/$archive/$page" || -e "$target/$archive/${page##*/}" ]] ||
      fail "$archive: README.txt points at $page, which the archive does not hold"
  done < <(grep -oE '[A-Za-z0-9_./-]+\.(md|html|pdf)' "$target/$archive/README.txt" | sort -u)
done

unpacked_main="$work/unpacked/$main_archive/$main_archive"
unpacked_tools="$work/unpacked/HalvaneBridges-tools-$version-$arch/HalvaneBridges-tools-$version-$arch"
unpacked_debug="$work/unpacked/HalvaneBridges-debug-$version-$arch/HalvaneBridges-debug-$version-$arch"

# Stripped binaries, each linked to its debug file by name and checksum (the gzip trailer holds
# the same CRC-32 as the debug link).
for file in "${release_files[@]}"; do
  binary="$unpacked_main/$file"
  [[ -f "$binary" ]] || binary="$unpacked_tools/$file"
  sections="$("$objdump" -h "$binary")"
  grep -q ' \.debug_' <<<"$sections" && fail "$file is not stripped"
  grep -q ' \.gnu_debuglink' <<<"$sections" || { fail "$file has no debug link"; continue; }
  link="$("$objdump" -s -j .gnu_debuglink "$binary" | sed -n 's/^ [0-9a-f]\+ \(.\{35\}\).*/\1/p' | tr -d ' \n')"
  name_hex="$(printf '%s' "$file.debug" | od -An -tx1 | tr -d ' \n')"
  [[ "$link" == "$name_hex"* ]] || { fail "$file links to another debug file ($link)"; continue; }
  debug_file="$unpacked_debug/$file.debug"
  "$objdump" -h "$debug_file" | grep -q ' \.debug_info' || fail "$file.debug holds no debug information"
  crc="$(gzip -c "$debug_file" | tail -c8 | head -c4 | od -An -tx1 | tr -d ' \n')"
  [[ "$link" == *"$crc" ]] || fail "$file's debug link checksum ${link: -8} is not that of $file.debug ($crc)"
done

# Every tool starts from its unpacked folder alone and answers --help.
for file in "${tools[@]}"; do
  "$wine_run" "$unpacked_tools/$file" --help >"$work/help.txt" 2>&1
  code=$?
  [[ $code -eq 0 && -s "$work/help.txt" ]] || fail "$file --help from the unpacked folder: exit $code, $(head -c 300 "$work/help.txt")"
done

if [[ "$arch" == win32 ]]; then
  bridge="$unpacked_main/KestroBridge.exe"
  # Without the dashboard: the three start-up lines and an exit with code 0.
  "$wine_run" "$bridge" >"$work/alone.txt" 2>&1
  code=$?
  alone="$(tr -d '\r' <"$work/alone.txt")"
  want_alone=$'*** Resetting full telemetry state ***\nShared memory space created, size 11561\n*** Halvane not running, exiting... ***'
  [[ $code -eq 0 && "$alone" == "$want_alone" ]] || fail "bridge without the dashboard: exit $code, output [$alone]"

  "$wine_run" "$unpacked_tools/HalvaneWPF.exe" 120 >/dev/null 2>&1 &
  dashboard=$!
  started+=("$dashboard")
  # The dashboard is visible to the bridge once Wine has registered it: until then the bridge
  # ends at once, so it is started again.
  bridge_pid=
  for attempt in $(seq 1 50); do
    "$wine_run" "$bridge" >"$work/bridge.txt" 2>&1 &
    bridge_pid=$!
    started+=("$bridge_pid")
    if wait_for "$work/bridge.txt" "*** Waiting for game connection ... ***" 10; then break; fi
    wait_exit "$bridge_pid" 5 >/dev/null
    bridge_pid=
    sleep 0.2
  done
  [[ -n "$bridge_pid" ]] || fail "the bridge never saw the dashboard: $(cat "$work/bridge.txt")"

  "$wine_run" "$unpacked_tools/Kestro.exe" "$(winpath "$here/session.kestro")" >"$work/game.txt" 2>&1 &
  game=$!
  started+=("$game")
  if wait_for "$work/game.txt" "mark streamed" 20; then
    # Lets the sampler run its first passes, then reads the block with the unpacked inspector.
    sleep 0.5
    "$wine_run" "$unpacked_tools/HVInspect.exe" kestro --once --json >"$work/inspect.json" 2>&1 || fail "HVInspect kestro failed: $(cat "$work/inspect.json")"
    for field in '"playerIndex":3' '"speed":5.0' '"name":"Ann Example"' '"sampledValue":1.5' '"sampledVectorLength":5.0'; do
      grep -qF "$field" "$work/inspect.json" || fail "the inspector does not show $field: $(cat "$work/inspect.json")"
    done
  else
    fail "the game stand-in did not stream: $(cat "$work/game.txt")"
  fi
  wait_exit "$game" 20
  code=$?
  [[ $code -eq 0 ]] || fail "the game stand-in ended with $code: $(cat "$work/game.txt")"
  wait_for "$work/bridge.txt" "*** Game exit ***" 10 || fail "no game exit line"
  # Back to the host watch: the channel opens again once the game's end of it is gone.
  deadline=$((SECONDS + 10))
  until (($(grep -cF '*** Waiting for game connection ... ***' "$work/bridge.txt") >= 2)); do
    ((SECONDS < deadline)) || { fail "the bridge did not wait for the next game"; break; }
    sleep 0.1
  done
  kill "$dashboard"
  if [[ -n "$bridge_pid" ]]; then
    wait_exit "$bridge_pid" 15
    code=$?
    [[ $code -eq 0 ]] || fail "the bridge ended with $code once the dashboard was gone"
  fi
  # Right after the game has gone its channel may still be held for a moment: the bridge then
  # says "not ready" once before it opens the channel again.
  lines="$(tr -d '\r' <"$work/bridge.txt" | sed '/^\*\*\* Game exit \*\*\*$/{n;/^\*\*\* Telemetry not ready, restart the game \*\*\*$/d}')"
  # The stand-in reports its process number and image base; the bridge must find the same.
  pid="$(sed -n 's/^Kestro pid \([0-9]*\) .*/\1/p' "$work/game.txt" | tr -d '\r')"
  base="$(sed -n 's/^Kestro pid [0-9]* base \([0-9A-F]\{8\}\).*/\1/p' "$work/game.txt" | tr -d '\r')"
  [[ -n "$pid" && -n "$base" ]] || fail "the game stand-in did not report itself: $(cat "$work/game.txt")"
  want_lines=(
    "*** Resetting full telemetry state ***"
    "Shared memory space created, size 11561"
    "*** Waiting for game connection ... ***"
    "*** Game connected ***"
    "Game process ID $pid"
    "Module Address $base"
    "*** Resetting full telemetry state ***"
    "Driver entry : **PLAYER**, caridx 3 Name Ann Example"
    "*** Game exit ***"
    "*** Waiting for game connection ... ***"
    "*** Halvane not running, exiting... ***"
  )
  want="$(printf '%s\n' "${want_lines[@]}")"
  [[ "$lines" == "${want%$'\n'}" ]] || fail "the bridge's lines: [$lines], want [$want]"
else
  # The tools archive does not hold the plug-in: its guide says how to name it, and so does the
  # host when it finds none next to it.
  grep -q -- "--dll \.\.\\\\$main_archive\\\\HVIntegration.dll" "$unpacked_tools/README.txt" ||
    fail "the tools' README.txt does not say how to name the DLL with --dll"
  code=0
  "$wine_run" "$unpacked_tools/MovennaHost.exe" "$(winpath "$here/host.movenna")" >"$work/nodll.txt" 2>&1 || code=$?
  [[ $code -eq 6 ]] || fail "the host without a DLL beside it ended with $code, want 6: $(cat "$work/nodll.txt")"
  grep -qF "comes in its own archive, $main_archive.zip; copy HVIntegration.dll here or name it with --dll PATH" "$work/nodll.txt" ||
    fail "the host without a DLL beside it does not say where the DLL is: $(cat "$work/nodll.txt")"
  dll="$unpacked_main/HVIntegration.dll"
  "$wine_run" "$unpacked_tools/MovennaHost.exe" --dll "$(winpath "$dll")" "$(winpath "$here/host.movenna")" >"$work/host.txt" 2>&1 &
  host=$!
  started+=("$host")
  if wait_for "$work/host.txt" "[HVIntegration] Initialised." 20; then
    sleep 1.5  # inside the scenario's pause, with the vehicle spawned
    "$wine_run" "$unpacked_tools/HVInspect.exe" movenna --once --json >"$work/inspect.json" 2>&1 || fail "HVInspect movenna failed: $(cat "$work/inspect.json")"
    grep -qF '"updateCount"' "$work/inspect.json" || fail "the inspector shows no movenna block: $(cat "$work/inspect.json")"
  else
    fail "the host never logged the plug-in's start: $(cat "$work/host.txt")"
  fi
  wait_exit "$host" 20
  code=$?
  [[ $code -eq 0 ]] || fail "the host ended with $code: $(cat "$work/host.txt")"
  grep -q 'plug-in fault\|expect failed' "$work/host.txt" && fail "the host found faults: $(cat "$work/host.txt")"

  # The failure line as the plug-in's guide shows it, up to its "...", is the one the plug-in
  # logs (here for a mirror folder that does not exist).
  documented="$(sed -n 's/^ *\(\[HVIntegration\] \[Error\] .*\)\.\.\.\r$/\1/p' "$unpacked_main/README.txt")"
  [[ -n "$documented" ]] || fail "the plug-in's README.txt shows no failure line"
  HV_SHM_DIR='Z:\no\such\folder' "$wine_run" "$unpacked_tools/MovennaHost.exe" --dll "$(winpath "$dll")" \
    "$(winpath "$here/host.movenna")" >"$work/failing.txt" 2>&1 || true
  grep -qF "): $documented" "$work/failing.txt" ||
    fail "the plug-in logs no line starting \"$documented\": $(grep -F '[Error]' "$work/failing.txt")"
fi

if ((failures > 0)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "archives of $arch: ${!expected[*]} unpacked, checked and run"
