#!/usr/bin/env bash
# The whole test suite, from scratch: installs what it needs, checks that every
# C++ source is formatted as .clang-format says, then builds and
# runs every test twice, as a release build and under AddressSanitizer with
# UndefinedBehaviorSanitizer (any finding stops the run), the release build
# also `dozkey studio` in Debian's chromium (tests/browser); then the kernel
# tests once more on the kernels' portable code (no SSE2 paths), which must
# give the same bits; last, the frame tests and the region table, whose
# iterate callbacks run on several threads, under ThreadSanitizer. First it cross-builds the Windows module with
# MinGW-w64; the release tests check its export table, imports and resource,
# and run its reference frames and maths proofs under Wine. After the tsan
# tests, the fuzz targets (fuzz/) are built with clang and libFuzzer and each
# runs from its seed corpus with a fixed seed for a fixed number of
# executions (scripts/fuzz.sh), 25 to 40 seconds each, so that the same
# code gets the same verdict. Open-ended fuzzing is scripts/fuzz.sh --explore.
set -euo pipefail
cd "$(dirname "$0")/.."

# The studio's browser test drives Debian's chromium with playwright-core from
# npm; Node.js and npm come from Debian unless npm is already there.
browser_packages=(chromium)
command -v npm >/dev/null || browser_packages+=(nodejs npm)
bash scripts/setup.sh clang-format wine wine64 "${browser_packages[@]}"

echo "== format"
bash scripts/check-format.sh

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1"

echo "== windows cross-build"
bash scripts/build.sh windows --fresh
export DOZ_WINDOWS_BUILD_DIR="$PWD/$(bash scripts/build.sh windows --dir)"

for flavour in release asan; do
  echo "== $flavour build"
  bash scripts/build.sh "$flavour" --fresh
  echo "== $flavour tests"
  ctest --test-dir "$(bash scripts/build.sh "$flavour" --dir)" --output-on-failure -j "$(nproc)"
  if [ "$flavour" = release ]; then
    echo "== browser test (dozkey studio in chromium)"
    bash tests/browser/run.sh build/bin/dozkey build/studio.png
  fi
done

echo "== portable build (kernel tests on the portable code)"
portable_tests=(key_kernels_test matte_kernels_test distance_kernels_test)
bash scripts/build.sh portable --fresh "${portable_tests[@]}"
echo "== portable tests"
portable_dir=$(bash scripts/build.sh portable --dir)
for t in "${portable_tests[@]}"; do "$portable_dir/bin/$t" --gtest_brief=1; done

echo "== tsan build (frame tests)"
bash scripts/build.sh tsan --fresh render_test frame_pool_test
echo "== tsan tests"
ctest --test-dir "$(bash scripts/build.sh tsan --dir)" --output-on-failure -R '^(Frames|RegionFrames|FramePool)[.]'

echo "== fuzz build"
bash scripts/build.sh fuzz --fresh fuzz_image fuzz_text fuzz_effect fuzz_studio fuzz_clip
echo "== fuzz (fixed seed and executions per target)"
bash scripts/fuzz.sh
