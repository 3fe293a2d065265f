#!/usr/bin/env bash
# The main job: builds the Windows programs and runs KestroBridge.exe under Wine.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$HV_ROOT"

bash scripts/setup.sh
hv_build win32
hv_wine_start
trap hv_wine_stop EXIT

hv_wine_env
wine build/win32/bridge/KestroBridge.exe
