#!/usr/bin/env bash
# Configures and builds one flavour of the project.
#   scripts/build.sh [release|asan|tsan|portable] [--fresh] [TARGET...]
# release -> build/, asan (AddressSanitizer + UndefinedBehaviorSanitizer) -> build-asan/,
# tsan (ThreadSanitizer) -> build-tsan/, portable (release, the kernels and their tests only,
# with the kernels' portable code instead of SSE2) -> build-portable/. --fresh removes the
# folder first.
set -euo pipefail
cd "$(dirname "$0")/.."

flavour="${1:-release}"
shift || true
fresh=""
if [ "${1:-}" = "--fresh" ]; then fresh="--fresh"; shift; fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
case "$flavour" in
  release) dir=build; extra=(-DCMAKE_BUILD_TYPE=Release) ;;
  asan) dir=build-asan; extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DDOZ_SANITIZE=address,undefined" -DDOZ_BUILD_BENCH=OFF) ;;
  tsan) dir=build-tsan; extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOZ_SANITIZE=thread -DDOZ_BUILD_BENCH=OFF) ;;
  portable) dir=build-portable
    extra=(-DCMAKE_BUILD_TYPE=Release -DDOZ_PORTABLE_SIMD=ON -DDOZ_BUILD_HOST=OFF -DDOZ_BUILD_BENCH=OFF) ;;
  *) echo "usage: $0 [release|asan|tsan|portable] [--fresh]" >&2; exit 2 ;;
esac
if [ "$fresh" = "--fresh" ]; then rm -rf "$dir"; fi
# The Windows cross-build whose module and programs the tests check, if any
# (scripts/build-windows.sh makes build-win/).
if [ -n "${DOZ_WINDOWS_BUILD_DIR:-}" ]; then extra+=("-DDOZ_WINDOWS_BUILD_DIR=$DOZ_WINDOWS_BUILD_DIR"); fi

cmake -S . -B "$dir" -G Ninja "${extra[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
