#!/usr/bin/env bash
# A/B of two commits on one benchmark: builds the benchmark of each commit
# side by side in its own worktree, then runs them alternately, round after
# round, and prints the fastest time of each benchmark for each commit. Run
# alternately, both see the same phases of a machine whose speed swings; the
# fastest of several rounds is the least disturbed.
#   scripts/ab-bench.sh BASE CHANGE [ROUNDS] [BENCHMARK] [ARGS...]
# BASE and CHANGE are commits (CHANGE may be "." for the working tree as
# built in build/); ROUNDS defaults to 5, BENCHMARK to bench_frame, ARGS to
# --benchmark_filter='BM_(Frame|Stage_KeyPass)/depth:16/threads:1'.
# Worktrees go to ${AB_DIR:-/var/tmp/doz-ab}/<commit>; ccache, when set up,
# makes the second build of a commit cheap.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

[ $# -ge 2 ] || { sed -n 2,13p "$0"; exit 2; }
base=$1 change=$2 rounds=${3:-5} bench=${4:-bench_frame}
shift $(($# < 4 ? $# : 4))
args=("$@")
[ ${#args[@]} -gt 0 ] || args=("--benchmark_filter=BM_(Frame|Stage_KeyPass)/depth:16/threads:1")
# The ffmpeg comparisons skip without the program.
bash scripts/setup.sh ffmpeg

abdir=${AB_DIR:-/var/tmp/doz-ab}
mkdir -p "$abdir"
# The release build's folder, as this tree's build script names it (older
# commits' scripts build release there too).
release=$(bash scripts/build.sh release --dir)
binary() {  # binary COMMIT -> the benchmark built for it
  local commit=$1
  if [ "$commit" = "." ]; then
    bash scripts/build.sh release "$bench" >&2
    echo "$root/$release/bin/$bench"
    return
  fi
  local sha dir
  sha=$(git rev-parse --short "$commit")
  dir="$abdir/$sha"
  [ -d "$dir" ] || git worktree add --detach "$dir" "$sha" >&2
  (cd "$dir" && bash scripts/build.sh release "$bench" >&2)
  echo "$dir/$release/bin/$bench"
}
a=$(binary "$base")
b=$(binary "$change")

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for ((i = 1; i <= rounds; i++)); do
  for side in a b; do
    bin=$a
    [ $side = b ] && bin=$b
    "$bin" "${args[@]}" --benchmark_format=csv 2>/dev/null | grep '^"' >>"$out/$side.csv" || true
  done
  echo "round $i of $rounds done" >&2
done
# The fastest real time per benchmark name, for each side.
fastest() {
  awk -F, '{ n = $1; t = $3 + 0; if (!(n in best) || t < best[n]) { best[n] = t; unit[n] = $5 } }
           END { for (n in best) print n, best[n], unit[n] }' "$1" | sort
}
echo "fastest of $rounds rounds, run alternately (load: $(cut -d' ' -f1-3 /proc/loadavg))"
join <(fastest "$out/a.csv") <(fastest "$out/b.csv") |
  awk -v A="$base" -v B="$change" 'BEGIN { printf "%-60s %12s %12s %7s\n", "benchmark", A, B, "B/A" }
       { printf "%-60s %10.1f%-2s %10.1f%-2s %7.3f\n", $1, $2, $3, $4, $5, $4 / $2 }'
