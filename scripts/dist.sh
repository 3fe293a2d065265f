#!/usr/bin/env bash
# Builds the release archives into build/dist/: for each architecture the deliverable's archive,
# the tools archive and the debug-information archive. Lists them with their sizes.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$HV_ROOT"

bash scripts/setup.sh
dist="$HV_ROOT/build/dist"
rm -rf "$dist"
mkdir -p "$dist"
for preset in win32 win64; do
  hv_build "$preset"
  # No archive leaves without a notice for every library linked into its programs.
  hv_quiet "dist-notices-$preset" ctest --preset "$preset" -R '^release_notices_cover_the_link$' --no-tests=error
  hv_quiet "dist-$preset" cpack --config "build/$preset/CPackConfig.cmake" -B "$dist"
done
rm -rf "$dist/_CPack_Packages"
for archive in "$dist"/*.zip; do
  printf 'dist: %s (%s bytes)\n' "build/dist/$(basename "$archive")" "$(stat -c %s "$archive")"
done
