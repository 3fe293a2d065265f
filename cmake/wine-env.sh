# The one definition of the Wine environment the Windows programs run in: CTest's emulator
# (cmake/wine-run.sh, named by both mingw toolchain files) and the scripts (scripts/lib.sh)
# source it. POSIX sh. Set HV_ROOT to the repository before sourcing.
#   HV_WINEPREFIX  the prefix (default build/wineprefix); named kernel objects are per prefix
#   HV_WINE        the emulator program (default wine)
: "${HV_WINEPREFIX:=$HV_ROOT/build/wineprefix}"
: "${HV_WINE:=wine}"
export HV_WINEPREFIX HV_WINE

# Quiet and without prompts: no debug channels, no Mono or Gecko installers.
hv_wine_env() {
  export WINEPREFIX="$HV_WINEPREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
}
