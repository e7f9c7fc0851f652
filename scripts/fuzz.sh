#!/usr/bin/env bash
# Runs each fuzz target of fuzz/ for a bounded time from its seed corpus, on
# the fuzz build (scripts/build.sh fuzz). The corpus in the repository is
# only read: what a run adds goes to a temporary folder, removed at the end.
#   scripts/fuzz.sh [SECONDS] [TARGET...]   SECONDS per target (default 60); targets image, text, effect, studio, clip
# Prints per target the executions, the coverage reached (libFuzzer's cov:
# edges, ft: features) and the faults. An input that crashes, leaks, hangs,
# or that its door reports at fault is kept in build-fuzz/findings/ and the
# script fails: fix the fault, then add the input to fuzz/regressions/DOOR/
# under a name that says what it broke (the replay test runs it from then on).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(image text effect studio clip); fi
dir=$(bash scripts/build.sh fuzz --dir)
findings="$dir/findings"
mkdir -p "$findings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

failed=0
for t in "${targets[@]}"; do
  program="$dir/bin/fuzz_$t"
  [ -x "$program" ] || { echo "fuzz: $program is not built (scripts/build.sh fuzz fuzz_$t)" >&2; exit 2; }
  # Memory: the image door may take an image as large as dozkey reads,
  # 16384 x 16384 pixels of four float channels, 4096 MB in one allocation;
  # anything larger is a fault. The other doors work on small images.
  # Time: a header that claims a huge attribute or image makes the libraries
  # allocate and fill that much before they fail, which on a loaded machine
  # has taken 11 s; a hang is what takes two minutes.
  limits=(-rss_limit_mb=2048 -timeout=10)
  if [ "$t" = image ]; then limits=(-rss_limit_mb=6144 -malloc_limit_mb=4096 -timeout=120); fi
  mkdir -p "$work/$t"
  log="$work/$t.log"
  status=0
  "$program" -max_total_time="$seconds" "${limits[@]}" -print_final_stats=1 \
    -artifact_prefix="$findings/$t-" "$work/$t" "fuzz/corpus/$t" >"$log" 2>&1 || status=$?
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done_line")
  if [ "$status" -ne 0 ]; then
    failed=1
    echo "fuzz_$t: FAULT after ${execs:-?} executions (exit $status); the input is in $findings:"
    grep -E 'ERROR|door fault|runtime error|SUMMARY|Test unit written' "$log" | head -20
  else
    echo "fuzz_$t: ${seconds} s, ${execs:-?} executions, cov ${cov:-?}, ft ${ft:-?}, no fault"
  fi
done
exit "$failed"
