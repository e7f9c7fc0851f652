#!/usr/bin/env bash
# The maths proof in both builds: the Windows one under Wine must hold its
# bounds and print the same results digest as the Linux one, that is, give
# the same bits for every argument both computed.
#   maths_both.sh WINE_SH PREFIX LINUX_PROOF WINDOWS_PROOF [ARGS...]
set -euo pipefail
wine_sh="$1" prefix="$2" linux_proof="$3" windows_proof="$4"
shift 4
linux_rc=0 windows_rc=0
linux_out=$("$linux_proof" "$@") || linux_rc=$?
echo "$linux_out" | sed 's/^/linux:   /'
windows_out=$("$wine_sh" "$prefix" run "$windows_proof" "$@" | tr -d '\r') || windows_rc=$?
echo "$windows_out" | sed 's/^/windows: /'
if [ "$linux_rc" -ne 0 ] || [ "$windows_rc" -ne 0 ]; then
  echo "a proof failed: linux exit $linux_rc, windows exit $windows_rc"
  exit 1
fi
linux_digest=$(echo "$linux_out" | grep '^results digest')
windows_digest=$(echo "$windows_out" | grep '^results digest')
if [ "$linux_digest" != "$windows_digest" ]; then
  echo "the builds' maths functions differ: linux $linux_digest, windows $windows_digest"
  exit 1
fi
echo "same bits in both builds ($linux_digest)"
