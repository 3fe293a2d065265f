#!/usr/bin/env bash
# The include rules of the tree:
#   - a portable file includes neither <windows.h> nor a header of a win/ folder, so the code that
#     reads outside bytes keeps building natively under the sanitizers. Portable are the files
#     under any core/ folder and those of the folders in portable_folders below outside their win/
#     subfolders;
#   - every quoted include names its path from the repository root ("gameclient/core/ChannelRing.h"),
#     never a bare "Foo.h" that only a per-folder include path would find. Generated headers count
#     as found: "X" is fine when X.in is in the tree or a CMake file writes ${CMAKE_BINARY_DIR}/X.
#
#   check_includes.sh [root]   checks the tree at root (default: this repository); exit 1 on a finding
#   check_includes.sh --self-test   runs the check on small trees made on the spot, good and bad
set -euo pipefail

# Folders that build natively as well as on Windows, besides the core/ ones: the scenario
# readers of both stand-ins and the rules they share, the plug-in's declarations, frame and
# publisher. A win/ folder inside one holds its Windows side.
portable_folders=(plugin/sdk plugin/frame plugin/publisher tools/common/scenario tools/kestro/scenario tools/host/scenario)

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
    local portable=0
    is_portable "$file" && portable=1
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
    'portable-folder|tools/host/scenario/Scenario.cpp=#include <string>\n#include <windows.h>|tools/host/scenario/Scenario.cpp:2: a portable file includes <windows.h>'
    'portable-folder-win-header|plugin/frame/Logging.cpp=#include "plugin/frame/win/Convert.h"|plugin/frame/win/Convert.h=//|plugin/frame/Logging.cpp:1: a portable file includes the Windows-side header plugin/frame/win/Convert.h'
    'portable-folder-win-side|plugin/publisher/win/Section.cpp=#include <windows.h>\n#include "plugin/publisher/Block.h"|plugin/publisher/Block.h=//|'
    'windows-program-outside|tools/kestro/main.cpp=#include <windows.h>\n#include "tools/kestro/scenario/Scenario.h"|tools/kestro/scenario/Scenario.h=#include <string>|'
    'bare-include|a/shell/Main.cpp=#include "Helper.h"|a/shell/Helper.h=//|a/shell/Main.cpp:1: "Helper.h" is not a path from the repository root'
    'build-tree-ignored|build/native/core/X.cpp=#include <windows.h>|'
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
