#!/usr/bin/env bash
# Configures and builds one flavour of the project, each in its own folder.
#   scripts/build.sh [FLAVOUR] [--fresh] [TARGET...]   build (all targets unless named)
#   scripts/build.sh FLAVOUR --dir                     print the flavour's folder, build nothing
# FLAVOUR (default release):
#   release   -> build/
#   asan      -> build-asan/      AddressSanitizer + UndefinedBehaviorSanitizer, no benchmarks
#   tsan      -> build-tsan/      ThreadSanitizer, no benchmarks
#   portable  -> build-portable/  release, the kernels and their tests only, on the kernels'
#                                 portable code instead of SSE2
#   fuzz      -> build-fuzz/      the libFuzzer targets of fuzz/ with clang: everything (the effect
#                                 module included) instrumented for coverage, AddressSanitizer and
#                                 UndefinedBehaviorSanitizer; no tests, no benchmarks; installs clang
#                                 and its fuzzer runtime if missing
#   windows   -> build-win/       the effect cross-built for 64-bit Windows with MinGW-w64 (the
#                                 module, the simulated host and the programs the Linux tests run
#                                 under Wine); installs MinGW-w64 if missing and copies the module
#                                 to dist/VozIvuzuViz.aex
# --fresh removes the folder first. DOZ_WINDOWS_BUILD_DIR, when set, names a windows build whose
# module and programs the Linux flavours' tests check.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: $0 [release|asan|tsan|portable|fuzz|windows] [--fresh] [TARGET...]" >&2
  echo "       $0 FLAVOUR --dir" >&2
  exit 2
}

flavour="${1:-release}"
shift || true
packages=()
case "$flavour" in
  release) dir=build; extra=(-DCMAKE_BUILD_TYPE=Release) ;;
  asan) dir=build-asan; extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DDOZ_SANITIZE=address,undefined" -DDOZ_BUILD_BENCH=OFF) ;;
  tsan) dir=build-tsan; extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOZ_SANITIZE=thread -DDOZ_BUILD_BENCH=OFF) ;;
  portable) dir=build-portable
    extra=(-DCMAKE_BUILD_TYPE=Release -DDOZ_PORTABLE_SIMD=ON -DDOZ_BUILD_HOST=OFF -DDOZ_BUILD_BENCH=OFF) ;;
  fuzz) dir=build-fuzz
    extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14
           "-DDOZ_SANITIZE=fuzzer-no-link,address,undefined" -DDOZ_BUILD_FUZZ=ON -DDOZ_BUILD_TESTS=OFF
           -DDOZ_BUILD_BENCH=OFF)
    packages=(clang-14 libclang-rt-14-dev) ;;
  windows) dir=build-win
    extra=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
    packages=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64) ;;
  *) usage ;;
esac
if [ "${1:-}" = "--dir" ]; then
  [ $# -eq 1 ] || usage
  echo "$dir"
  exit 0
fi
fresh=""
if [ "${1:-}" = "--fresh" ]; then fresh="--fresh"; shift; fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done

if [ ${#packages[@]} -gt 0 ]; then bash scripts/setup.sh "${packages[@]}"; fi
if [ "$fresh" = "--fresh" ]; then rm -rf "$dir"; fi
if [ "$flavour" != windows ] && [ -n "${DOZ_WINDOWS_BUILD_DIR:-}" ]; then
  extra+=("-DDOZ_WINDOWS_BUILD_DIR=$DOZ_WINDOWS_BUILD_DIR")
fi

cmake -S . -B "$dir" -G Ninja "${extra[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"

if [ "$flavour" = windows ] && [ -f "$dir/bin/VozIvuzuViz.aex" ]; then
  mkdir -p dist
  cp "$dir/bin/VozIvuzuViz.aex" dist/VozIvuzuViz.aex
  echo "dist/VozIvuzuViz.aex: $(stat -c %s dist/VozIvuzuViz.aex) bytes"
fi
