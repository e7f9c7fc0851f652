#!/usr/bin/env bash
# Cross-builds the effect for 64-bit Windows with MinGW-w64 into build-win/
# (the module, the simulated host and the check programs that run under
# Wine), and copies the module to dist/VozIvuzuViz.aex.
#   scripts/build-windows.sh [--fresh] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64

fresh=""
if [ "${1:-}" = "--fresh" ]; then fresh="--fresh"; shift; fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
if [ "$fresh" = "--fresh" ]; then rm -rf build-win; fi

cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build build-win -j "$(nproc)" "${targets[@]}"
if [ -f build-win/bin/VozIvuzuViz.aex ]; then
  mkdir -p dist
  cp build-win/bin/VozIvuzuViz.aex dist/VozIvuzuViz.aex
  echo "dist/VozIvuzuViz.aex: $(stat -c %s dist/VozIvuzuViz.aex) bytes"
fi
