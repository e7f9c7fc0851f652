#!/usr/bin/env bash
# The set-up check on a machine where the project was never built: makes a
# minimal Debian 12 root (apt and git, nothing else), clones the repository's
# committed HEAD into it, runs the README's demo command there through chroot
# and checks the keyed picture it writes. Uncommitted changes are not seen.
#   scripts/fresh-check.sh [--tests]
# --tests also runs the README's test command in the root after the demo.
# Needs root (or sudo) and the Debian mirror; installs mmdebstrap if missing.
# Everything lives in one folder under /var/tmp, removed on every way out. The
# mounts the root needs are made in a private mount namespace, so they are
# never visible outside it and vanish with its last process.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
suite=bookworm
with_tests=0
case "${1:-}" in
  "") ;;
  --tests) with_tests=1 ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac

if [ "$(id -u)" -ne 0 ]; then
  exec sudo -- bash "$0" "$@"
fi

work=""
step_name=""
step_start=0
child=""
timings=()

begin() {
  step_name="$1"
  step_start=$SECONDS
  echo "== fresh check: $step_name"
}

end() {
  local took=$((SECONDS - step_start))
  timings+=("$(printf '%5ds  %s' "$took" "$step_name")")
  echo "== fresh check: $step_name took ${took}s"
  step_name=""
}

# Runs a command in the background and waits for it, so that a signal to this
# script is handled at once rather than after the command ends.
run() {
  "$@" </dev/null &
  child=$!
  local rc=0
  wait "$child" || rc=$?
  child=""
  return "$rc"
}

# Mount points at or below $1 in this namespace, deepest first.
mounts_under() {
  findmnt -rn -o TARGET | awk -v p="$1/" 'index($0 "/", p) == 1' | sort -r
}

cleanup() {
  local rc=$?
  trap - EXIT INT TERM HUP
  # The running command is asked to stop, then killed: unshare --fork ignores
  # SIGTERM while its child runs, and killed it takes that child with it
  # (--kill-child), and with that first process of its pid namespace every
  # other one, down to apt or the compiler in the root.
  if [ -n "$child" ]; then
    kill -TERM "$child" 2>/dev/null || true
    local waited=0
    while [ "$waited" -lt 10 ] && kill -0 "$child" 2>/dev/null; do
      sleep 1
      waited=$((waited + 1))
    done
    kill -KILL "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  if [ -n "$step_name" ]; then
    echo "== fresh check: FAILED in step '$step_name' after $((SECONDS - step_start))s" >&2
    timings+=("$(printf '%5ds  %s (failed)' "$((SECONDS - step_start))" "$step_name")")
    [ "$rc" -ne 0 ] || rc=1
  fi
  if [ -n "$work" ] && [ -d "$work" ]; then
    local m
    for m in $(mounts_under "$work"); do
      umount "$m" 2>/dev/null || umount -l "$m" || true
    done
    if [ -n "$(mounts_under "$work")" ]; then
      echo "== fresh check: still mounted below $work, left in place:" >&2
      mounts_under "$work" >&2
      rc=1
    else
      rm -rf --one-file-system "$work"
    fi
  fi
  if [ ${#timings[@]} -gt 0 ]; then
    echo "== fresh check: steps"
    printf '%s\n' "${timings[@]}"
  fi
  if [ "$rc" -eq 0 ]; then
    echo "== fresh check: passed in ${SECONDS}s"
  else
    echo "== fresh check: failed (exit $rc) after ${SECONDS}s" >&2
  fi
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

head="$(git -C "$repo" rev-parse HEAD)"
echo "== fresh check of $head"
if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
  echo "== fresh check: uncommitted changes in $repo are not part of the check"
fi

begin "install mmdebstrap"
if ! command -v mmdebstrap >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  run apt-get update -qq
  # gpg lets mmdebstrap name the archive keyring in the root's apt sources.
  run apt-get install -y -qq --no-install-recommends mmdebstrap gpg >/dev/null
fi
end

work="$(mktemp -d /var/tmp/dozkey-fresh.XXXXXX)"
# apt drops to the _apt user to download into the root, so it must reach it.
chmod 0755 "$work"
root="$work/root"

# The root gets the host's relaxed apt date checks, if any, so that apt inside
# behaves as it does on this machine; the packages come from the Debian mirror.
aptopts=()
for opt in Check-Valid-Until Check-Date; do
  if apt-config dump 2>/dev/null | grep -qx "Acquire::$opt \"false\";"; then
    aptopts+=("--aptopt=Acquire::$opt \"false\"")
  fi
done

begin "make a minimal Debian 12 root with git"
run unshare --mount --propagation private --pid --fork --kill-child --mount-proc -- \
  mmdebstrap --mode=root --variant=apt --include=git "${aptopts[@]}" \
  "$suite" "$root"
# apt inside the root resolves the mirror's name as this machine does.
rm -f "$root/etc/resolv.conf"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
end

begin "clone the committed HEAD"
src=/root/dozkey
run git clone -q --no-checkout --no-hardlinks "$repo" "$root$src"
run git -C "$root$src" checkout -q --detach "$head"
end

# Runs a shell command as root inside the root, in a clean environment, with
# /proc, /sys and /dev mounted in a private mount namespace.
in_root() {
  local env=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb)
  [ -z "${CI:-}" ] || env+=("CI=$CI")
  run unshare --mount --propagation private --pid --fork --kill-child -- bash -c '
    set -e
    root="$1"; shift
    mount -t proc proc "$root/proc"
    mount -t sysfs -o ro sysfs "$root/sys"
    mount --rbind /dev "$root/dev"
    exec chroot "$root" /usr/bin/env -i "$@"' bash "$root" "${env[@]}" \
    nice bash -c "$1"
}

begin "run the demo command (bash scripts/demo.sh)"
in_root "cd $src && bash scripts/demo.sh"
end

begin "check out/lemur_keyed.png"
# Read back with OpenImageIO, as the demo installed it, by the project's own
# checker (tests/fresh_check), built by the demo's release build.
in_root "cd $src && bash scripts/build.sh release fresh_check_keyed >/dev/null && \
  \"\$(bash scripts/build.sh release --dir)/bin/fresh_check_keyed\" out/lemur_keyed.png"
end

if [ "$with_tests" -eq 1 ]; then
  begin "run the test command (bash scripts/test.sh)"
  in_root "cd $src && bash scripts/test.sh"
  end
fi

begin "clean up"
for m in $(mounts_under "$work"); do
  echo "== fresh check: unexpected mount $m" >&2
  exit 1
done
rm -rf --one-file-system "$work"
work=""
end
