#!/bin/sh
# Runs one Windows program under Wine in the project's prefix, quietly and without prompts.
# HV_WINEPREFIX picks the prefix; scripts/test.sh and scripts/run.sh set it and keep a server running.
if [ -z "${HV_WINEPREFIX:-}" ]; then
  HV_WINEPREFIX="$(cd "$(dirname "$0")/.." && pwd)/build/wineprefix"
fi
export WINEPREFIX="$HV_WINEPREFIX"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"
