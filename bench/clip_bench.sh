#!/usr/bin/env bash
# Clip throughput: a 1920x1080 H.264 clip keyed with 3 colours and an edge
# blur into ProRes 4444 by `dozkey render`, beside the ffmpeg program keying
# the same clip with three `colorkey` filters into the same ProRes profile,
# at the same thread count; 1 and 2 threads, run alternately, each
# `rounds` times (the fastest kept, as this machine's speed swings).
# Beside each speed, the processor time a frame took (user and system, all
# threads) and the cores busy on average (that time over the wall time).
# dozkey's --timings give the share of decoding, keying (with the
# conversions around it) and encoding.
#   bench/clip_bench.sh [DOZKEY] [FRAMES] [ROUNDS]
# (default: build/bin/dozkey, 300 frames, 1 round). Never part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
dozkey="${1:-build/bin/dozkey}"
frames="${2:-300}"
rounds="${3:-1}"
work="$(mktemp -d /tmp/dozkey_clip_bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT

# The sample, scaled to 1080p, drifting one pixel a frame so that no two
# frames are the same, as H.264 4:2:0 BT.709 limited range at 25 fps.
ffmpeg -v error -nostdin -loop 1 -framerate 25 -i examples/lemur_greenscreen_composite_8bit.png \
  -vf "scale=1936:1080,crop=1920:1080:mod(n\,16):0,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p" \
  -frames:v "$frames" -c:v libx264 -preset veryfast -crf 16 -colorspace bt709 -color_primaries bt709 \
  -color_trc bt709 -color_range tv "$work/in.mp4"

# "WALL CPU" seconds of one run, CPU being user and system time of all its threads.
seconds() {
  local TIMEFORMAT='%R %U %S' t
  t=$( { time "$@" >/dev/null; } 2>&1 | tail -1)
  awk '{ print $1 "," $2 + $3 }' <<<"$t"
}
# The fastest of "WALL,CPU" pairs.
best() { printf '%s\n' "$@" | sort -t, -g -k1,1 | head -1; }

run_dozkey() {
  "$dozkey" render "$work/in.mp4" -o "$work/dozkey.mov" --threads "$1" -q --timings \
    --param "Number of Colors=3" --param "Color 1=#00B140" --param "Color 2=#10A050" \
    --param "Color 3=#20C070" --param "Color Space=YUV" --param "Threshold=0.2" \
    --param "Edge Blur/Amount=5" --param "Edge Blur/Distance Type=Euclidean" 2>"$work/timings.$1"
}
run_ffmpeg() {
  ffmpeg -v error -nostdin -y -threads "$1" -i "$work/in.mp4" -filter_threads "$1" \
    -vf "colorkey=0x00B140:0.2:0.05,colorkey=0x10A050:0.2:0.05,colorkey=0x20C070:0.2:0.05" \
    -c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le -threads "$1" "$work/ffmpeg.mov"
}

declare -A dz ff
for ((r = 1; r <= rounds; ++r)); do
  for t in 1 2; do
    dz[$t]+="$(seconds run_dozkey "$t") "
    ff[$t]+="$(seconds run_ffmpeg "$t") "
  done
done
# fps, CPU ms a frame and cores busy of a "WALL,CPU" pair.
figures() { awk -F, -v n="$frames" '{ printf "%6.2f fps %6.1f ms %5.2f cores", n / $1, 1000 * $2 / n, $2 / $1 }' <<<"$1"; }
printf '%-8s %-32s %-32s %s\n' threads "dozkey" "ffmpeg" "dozkey per frame (--timings)"
for t in 1 2; do
  printf '%-8s %-32s %-32s %s\n' "$t" "$(figures "$(best ${dz[$t]})")" "$(figures "$(best ${ff[$t]})")" \
    "$(sed -n 's/^dozkey: per frame: //p' "$work/timings.$t")"
done
