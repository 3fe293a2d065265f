#!/usr/bin/env bash
# The main job: builds the Windows programs and runs the live demonstration under Wine (about a
# minute; see scripts/demo.sh). "bash scripts/run.sh --forever" repeats it until interrupted.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$HV_ROOT"

bash scripts/setup.sh
hv_build win32
hv_build win64
hv_wine_start
trap hv_wine_stop EXIT

bash scripts/demo.sh "$@"
