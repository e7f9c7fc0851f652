#!/usr/bin/env bash
# Runs the fuzz targets of fuzz/ on the fuzz build (scripts/build.sh fuzz),
# each from its seed corpus, in one of two ways:
#   scripts/fuzz.sh [TARGET...]                    the test command's step: a fixed seed and a
#                                                  fixed number of executions per target, so the
#                                                  same code always gets the same verdict
#   scripts/fuzz.sh --explore SECONDS [TARGET...]  open-ended fuzzing: SECONDS per target, a new
#                                                  random seed each time
# Targets: image, text, effect, studio, clip (default all five). The corpus in
# the repository is only read. What the fixed step adds to a corpus goes to a
# temporary folder, removed at the end; what exploring adds goes to
# build-fuzz/explored/TARGET/, where the next exploration starts from it.
# Prints per target the executions, the coverage reached (libFuzzer's cov:
# edges, ft: features) and the faults. An input that crashes, leaks, hangs,
# or that its door reports at fault is kept in build-fuzz/findings/ and the
# script fails: fix the fault, then add the input to fuzz/regressions/DOOR/
# under a name that says what it broke (the replay test runs it from then on).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: $0 [TARGET...]" >&2
  echo "       $0 --explore SECONDS [TARGET...]" >&2
  exit 2
}

explore=""
if [ "${1:-}" = "--explore" ]; then
  explore="${2:-}"
  [[ "$explore" =~ ^[1-9][0-9]*$ ]] || usage
  shift 2
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(image text effect studio clip); fi

# The fixed step: one seed for every target, and per target the executions
# (the seed corpus included) that take 25 to 40 s on this machine, at most
# about 50 s when it is busy with other work besides.
seed=1
declare -A runs=([image]=3000 [text]=15000 [effect]=10000 [studio]=80000 [clip]=48000)

# The fixed step runs with address-space randomisation off: with it on, the
# addresses that hash tables and the allocator see change from run to run,
# and with them the hit counts libFuzzer steers by, so that a fixed seed
# would still take another course each time.
same_addresses=()
if [ -z "$explore" ]; then
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    same_addresses=(setarch "$(uname -m)" -R)
  else
    echo "fuzz: cannot turn address-space randomisation off here (setarch -R); runs may differ" >&2
  fi
fi

dir=$(bash scripts/build.sh fuzz --dir)
findings="$dir/findings"
mkdir -p "$findings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

failed=0
for t in "${targets[@]}"; do
  [ -n "${runs[$t]:-}" ] || { echo "fuzz: no target '$t' (image, text, effect, studio, clip)" >&2; exit 2; }
  program="$dir/bin/fuzz_$t"
  [ -x "$program" ] || { echo "fuzz: $program is not built (scripts/build.sh fuzz fuzz_$t)" >&2; exit 2; }
  # Memory: the image door may take an image as large as dozkey reads,
  # 16384 x 16384 pixels of four float channels, 4096 MB in one allocation;
  # anything larger is a fault. The other doors work on small images.
  # Time: a header that claims a huge attribute or image makes the libraries
  # allocate and fill that much before they fail, which on a loaded machine
  # has taken 11 s; a hang is what takes two minutes.
  # The clip door's decoders (FFmpeg, not instrumented) take a few hundred
  # MB for some inputs; over a long run the sanitizers' allocator holds on
  # to what they freed, which took an exploration past 2048 MB resident
  # with 280 MB live: the resident limit is set above that, and one
  # allocation above 2048 MB stays a fault.
  limits=(-rss_limit_mb=2048 -timeout=10)
  if [ "$t" = image ]; then limits=(-rss_limit_mb=6144 -malloc_limit_mb=4096 -timeout=120); fi
  if [ "$t" = clip ]; then limits=(-rss_limit_mb=4096 -malloc_limit_mb=2048 -timeout=10); fi
  if [ -n "$explore" ]; then
    # New inputs are kept for the next exploration; no -seed: libFuzzer
    # draws one and prints it ("Seed:"), which reproduces the run.
    corpus="$dir/explored/$t"
    how=(-max_total_time="$explore")
  else
    # No periodic reload of the corpus folders: what a run reads must not
    # depend on the clock.
    corpus="$work/$t"
    how=(-seed="$seed" -runs="${runs[$t]}" -reload=0)
  fi
  mkdir -p "$corpus"
  log="$work/$t.log"
  before=$(ls "$findings")
  status=0
  started=$SECONDS
  "${same_addresses[@]}" "$program" "${how[@]}" "${limits[@]}" -print_final_stats=1 \
    -artifact_prefix="$findings/$t-" "$corpus" "fuzz/corpus/$t" >"$log" 2>&1 || status=$?
  took=$((SECONDS - started))
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  peak=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done_line")
  what="seed $seed"
  if [ -n "$explore" ]; then what="${explore} s, seed $(sed -n 's/^INFO: Seed: //p' "$log" | head -1)"; fi
  if [ "$status" -ne 0 ]; then
    failed=1
    # libFuzzer's own exit statuses; a sanitizer's finding or a door fault
    # is a crash.
    case "$status" in
      70) kind="a hang (timeout)" ;;
      71) kind="out of memory" ;;
      *) kind="a crash" ;;
    esac
    echo "fuzz_$t ($what): FAULT, $kind, after ${execs:-?} executions in ${took} s (exit $status)"
    grep -E 'ERROR|door fault|runtime error|SUMMARY|Test unit written' "$log" | head -20 || true
    comm -13 <(echo "$before") <(ls "$findings") | sed "s|^|  kept: $findings/|"
    echo "  log: $findings/$t.log"
    cp "$log" "$findings/$t.log"
  else
    echo "fuzz_$t ($what): ${execs:-?} executions in ${took} s, cov ${cov:-?}, ft ${ft:-?}, peak ${peak:-?} MB, no fault"
  fi
done
exit "$failed"
