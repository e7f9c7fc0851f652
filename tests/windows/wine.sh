#!/usr/bin/env bash
# Runs the cross-build's Windows programs under Wine for the tests, in a
# prefix of their own: no display, no dialogs, no Mono or Gecko installers.
#   wine.sh PREFIX boot               makes a fresh prefix and says how long that took
#   wine.sh PREFIX run PROGRAM ARGS   runs a Windows program in it (Unix paths work as arguments)
#   wine.sh PREFIX remove             stops its server and removes it
set -euo pipefail
prefix="$1"
action="$2"
shift 2
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

case "$action" in
  boot)
    rm -rf "$prefix"
    start=$(date +%s%N)
    wineboot --init >/dev/null 2>&1
    wineserver -w
    echo "Wine prefix $prefix made in $(( ($(date +%s%N) - start) / 1000000 )) ms"
    ;;
  run)
    exec wine "$@"
    ;;
  remove)
    wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
    ;;
  *)
    echo "usage: wine.sh PREFIX boot|run PROGRAM ARGS...|remove" >&2
    exit 2
    ;;
esac
