#!/usr/bin/env bash
# The include rules of the tree:
#   - a portable file includes neither <windows.h> nor a header of a win/ folder, so the code that
#     reads outside bytes keeps building natively under the sanitizers. Portable are the files
#     under any core/ folder and those of the folders in portable_folders below outside their win/
#     subfolders;
#   - the direction of use between the three places of the tools: the programs users get
#     (tools/) and the stand-ins (standins/) may include the shared layer (libs/); the shared layer
#     includes neither; no program includes a stand-in and no stand-in a program; the deliverables
#     (bridge/, gameclient/, plugin/, platform/) include none of the three;
#   - every quoted include names its path from the repository root ("gameclient/core/ChannelRing.h"),
#     never a bare "Foo.h" that only a per-folder include path would find. Generated headers count
#     as found: "X" is fine when X.in is in the tree or a CMake file writes ${CMAKE_BINARY_DIR}/X.
#
#   check_includes.sh [root]   checks the tree at root (default: this repository); exit 1 on a finding
#   check_includes.sh --self-test   runs the check on small trees made on the spot, good and bad
set -euo pipefail

# Folders that build natively as well as on Windows, besides the core/ ones: the shared layer, the
# scenario readers of both stand-ins, the plug-in's declarations, frame and publisher. A win/
# folder inside one holds its Windows side.
portable_folders=(libs plugin/sdk plugin/frame plugin/publisher standins/kestro/scenario standins/host/scenario)

# Which of the tools' places, or the deliverables, a path lies in ("" for none of them).
place_of() {
  case "$1" in
    libs/*) echo libs ;;
    tools/*) echo tools ;;
    standins/*) echo standins ;;
    bridge/* | gameclient/* | plugin/* | platform/*) echo deliverable ;;
    *) echo "" ;;
  esac
}

# Why a file in place `from` may not include a header in place `to`; nothing when it may.
direction_finding() {
  local from="$1" to="$2"
  [[ -z "$to" || "$from" == "$to" || "$to" == deliverable ]] && return 0
  case "$from" in
    libs) echo "the shared layer includes a header of $to/" ;;
    tools) [[ "$to" == standins ]] && echo "a tool includes a stand-in's header" ;;
    standins) [[ "$to" == tools ]] && echo "a stand-in includes a tool's header" ;;
    deliverable) echo "a deliverable includes a header of $to/" ;;
  esac
  return 0
}

# Whether a file (a path from the root) must build without Windows.
is_portable() {
  local file="$1" folder rest
  [[ "/$file" == */core/* ]] && return 0
  for folder in "${portable_folders[@]}"; do
    [[ "$file" == "$folder/"* ]] || continue
    rest="${file#"$folder"/}"
    [[ "/$rest" == */win/* ]] && return 1
    return 0
  done
  return 1
}

check_tree() {
  local root="$1"
  local findings=0 file line text header
  cd "$root"
  # Paths that CMake generates into the build tree, to accept their includes.
  local generated
  generated=$(find . -path ./build -prune -o \( -name CMakeLists.txt -o -name '*.cmake' \) -type f -print0 |
    xargs -0 -r grep -ohE '\$\{CMAKE_BINARY_DIR\}/[A-Za-z0-9_./-]+' 2>/dev/null |
    sed 's|^\${CMAKE_BINARY_DIR}/||' | sort -u || true)

  while IFS= read -r -d '' file; do
    file="${file#./}"
    local portable=0 place why
    is_portable "$file" && portable=1
    place=$(place_of "$file")
    while IFS=: read -r line text; do
      [[ -z "$line" ]] && continue
      header=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^">]+)[">].*/\1/' <<<"$text")
      if [[ "$portable" -eq 1 ]]; then
        if [[ "${header,,}" == "windows.h" ]]; then
          echo "$file:$line: a portable file includes <$header>"
          findings=$((findings + 1))
        elif [[ "/$header" == */win/* ]]; then
          echo "$file:$line: a portable file includes the Windows-side header $header"
          findings=$((findings + 1))
        fi
      fi
      if [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\" ]]; then
        if [[ -n "$place" ]]; then
          why=$(direction_finding "$place" "$(place_of "$header")")
          if [[ -n "$why" ]]; then
            echo "$file:$line: $why ($header)"
            findings=$((findings + 1))
          fi
        fi
        if [[ ! -f "$header" && ! -f "$header.in" ]] && ! grep -qxF -- "$header" <<<"$generated"; then
          echo "$file:$line: \"$header\" is not a path from the repository root"
          findings=$((findings + 1))
        fi
      fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$file" || true)
  done < <(find . \( -path ./build -o -path ./.git \) -prune -o -type f \
             \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h.in' \) -print0)

  if [[ "$findings" -ne 0 ]]; then
    echo "includes: $findings finding(s) in $root"
    return 1
  fi
  echo "includes: portable-folder and root-relative include rules hold in $root"
}

# Each case: a tree of files (path=contents, with \n for new lines), and the finding it must give
# ("" for a tree that passes).
self_test() {
  local cases=(
    'ok|a/core/Ring.h=#include <cstdint>\n#include "a/core/Other.h"|a/core/Other.h=//|a/win/Shell.cpp=#include <windows.h>\n#include "a/core/Ring.h"|'
    'ok-generated|v/Version.h.in=//|g/CMakeLists.txt=file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/g/Made.h")|g/core/Use.cpp=#include "v/Version.h"\n#include "g/Made.h"|'
    'windows-in-core|a/core/Ring.cpp=#include <Windows.h>|a/core/Ring.cpp:1: a portable file includes <Windows.h>'
    'win-header-in-core|a/core/Ring.cpp=#include <cstring>\n#  include "a/win/Shell.h"|a/win/Shell.h=//|a/core/Ring.cpp:2: a portable file includes the Windows-side header a/win/Shell.h'
    'nested-core|t/x/core/Deep.h=#include "platform/win/Owner.h"|platform/win/Owner.h=//|t/x/core/Deep.h:1: a portable file includes the Windows-side header platform/win/Owner.h'
    'portable-folder|standins/host/scenario/Scenario.cpp=#include <string>\n#include <windows.h>|standins/host/scenario/Scenario.cpp:2: a portable file includes <windows.h>'
    'portable-folder-win-header|plugin/frame/Logging.cpp=#include "plugin/frame/win/Convert.h"|plugin/frame/win/Convert.h=//|plugin/frame/Logging.cpp:1: a portable file includes the Windows-side header plugin/frame/win/Convert.h'
    'portable-folder-win-side|plugin/publisher/win/Section.cpp=#include <windows.h>\n#include "plugin/publisher/Block.h"|plugin/publisher/Block.h=//|'
    'windows-program-outside|standins/kestro/main.cpp=#include <windows.h>\n#include "standins/kestro/scenario/Scenario.h"|standins/kestro/scenario/Scenario.h=#include <string>|'
    'bare-include|a/shell/Main.cpp=#include "Helper.h"|a/shell/Helper.h=//|a/shell/Main.cpp:1: "Helper.h" is not a path from the repository root'
    'build-tree-ignored|build/native/core/X.cpp=#include <windows.h>|'
    'directions-ok|tools/x/core/A.cpp=#include "libs/y/B.h"\n#include "bridge/core/C.h"|standins/s/M.cpp=#include "libs/y/B.h"|libs/y/B.h=#include "libs/z/D.h"|libs/z/D.h=//|bridge/core/C.h=//|'
    'libs-uses-tool|libs/y/B.h=#include "tools/x/core/A.h"|tools/x/core/A.h=//|libs/y/B.h:1: the shared layer includes a header of tools/ (tools/x/core/A.h)'
    'libs-uses-standin|libs/y/B.cpp=#include "standins/s/S.h"|standins/s/S.h=//|libs/y/B.cpp:1: the shared layer includes a header of standins/ (standins/s/S.h)'
    'tool-uses-standin|tools/x/win/Main.cpp=#include "standins/s/S.h"|standins/s/S.h=//|tools/x/win/Main.cpp:1: a tool includes a stand-in'"'"'s header (standins/s/S.h)'
    'standin-uses-tool|standins/s/Main.cpp=#include "tools/x/core/A.h"|tools/x/core/A.h=//|standins/s/Main.cpp:1: a stand-in includes a tool'"'"'s header (tools/x/core/A.h)'
    'deliverable-uses-libs|plugin/frame/F.cpp=#include "libs/y/B.h"|libs/y/B.h=//|plugin/frame/F.cpp:1: a deliverable includes a header of libs/ (libs/y/B.h)'
    'libs-win-side|libs/r/win/Rec.cpp=#include <windows.h>|libs/r/core/Rec.cpp=#include <windows.h>|libs/r/core/Rec.cpp:1: a portable file includes <windows.h>'
  )
  local failures=0 entry name files expected dir output status item path
  for entry in "${cases[@]}"; do
    name="${entry%%|*}"
    expected="${entry##*|}"
    files="${entry#*|}"
    files="${files%|*}"
    dir=$(mktemp -d)
    IFS='|' read -r -a items <<<"$files"
    for item in "${items[@]}"; do
      path="${item%%=*}"
      mkdir -p "$dir/$(dirname "$path")"
      printf '%b\n' "${item#*=}" >"$dir/$path"
    done
    status=0
    output=$( (check_tree "$dir") 2>&1) || status=$?
    if [[ -z "$expected" ]]; then
      if [[ "$status" -ne 0 ]]; then
        echo "self-test $name: expected no finding, got: $output"; failures=$((failures + 1))
      fi
    elif [[ "$status" -eq 0 ]] || ! grep -qxF -- "$expected" <<<"$output"; then
      echo "self-test $name: expected '$expected', got (exit $status): $output"; failures=$((failures + 1))
    fi
    rm -rf "$dir"
  done
  if [[ "$failures" -ne 0 ]]; then
    echo "includes self-test: $failures case(s) failed"
    return 1
  fi
  echo "includes self-test: ${#cases[@]} cases"
}

if [[ "${1:-}" == "--self-test" ]]; then
  self_test
else
  check_tree "${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
fi
