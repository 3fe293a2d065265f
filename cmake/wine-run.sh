#!/bin/sh
# Runs one Windows program under Wine in the project's prefix (cmake/wine-env.sh), quietly and
# without prompts. scripts/test.sh and scripts/run.sh set HV_WINEPREFIX and keep a server running.
HV_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
. "$HV_ROOT/cmake/wine-env.sh"
hv_wine_env
exec "$HV_WINE" "$@"
