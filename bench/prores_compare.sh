#!/usr/bin/env bash
# FFmpeg's two ProRes encoders side by side on the same frames, as dozkey
# would hand them over (yuva444p10le, limited range): prores_ks (dozkey's)
# at its 4444 profile and prores_aw at its 4444 profile. For each: the time
# of one thread pinned to one processor, the file's size, what ffprobe says
# the stream is (profile, tag, pixels), and the PSNR of the decoded frames
# against the source, plane by plane, in the 10-bit Y'CbCrA the encoder was
# given ("inf": the plane came back exact, as alpha must).
#   bench/prores_compare.sh [FRAMES] [CPU]
# (default: 25 frames, processor 0). The frames: the bundled sample scaled to
# 1080p with its alpha estimate as alpha, drifting a pixel a frame. Never
# part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
frames="${1:-25}"
cpu="${2:-0}"
work="$(mktemp -d /tmp/dozkey_prores_compare.XXXXXX)"
trap 'rm -rf "$work"' EXIT

ffmpeg -v error -nostdin -loop 1 -i examples/lemur_greenscreen_composite_8bit.png \
  -loop 1 -i examples/lemur_alpha_estimate.png \
  -filter_complex "[1:v]format=gray[a];[0:v][a]alphamerge,scale=1936:1080,crop=1920:1080:mod(n\,16):0,format=rgba" \
  -frames:v "$frames" -f rawvideo -pix_fmt rgba "$work/source.rgba"
raw=(-f rawvideo -pix_fmt rgba -video_size 1920x1080 -framerate 25)
ffmpeg -v error -nostdin "${raw[@]}" -i "$work/source.rgba" \
  -vf "scale=out_color_matrix=bt709:out_range=tv,format=yuva444p10le" -f rawvideo "$work/source.yuva"

# PSNR of the planes of `decoded` against `source`, both raw of `pix_fmt`.
psnr() {
  local pix_fmt=$1 source=$2 decoded=$3
  ffmpeg -v error -nostdin -f rawvideo -pix_fmt "$pix_fmt" -video_size 1920x1080 -i "$decoded" \
    -f rawvideo -pix_fmt "$pix_fmt" -video_size 1920x1080 -i "$source" \
    -lavfi "psnr=stats_file=-" -f null - 2>&1 | tail -1 | grep -o 'psnr_[a-z]*:[^ ]*' | tr '\n' ' '
}

printf '%-10s %8s %10s  %s\n' encoder seconds bytes "stream; PSNR (dB) of the decoded 10-bit Y'CbCrA"
for encoder in prores_ks prores_aw; do
  profile=4444
  [ "$encoder" = prores_aw ] && profile=4  # its profiles go by number: 4 is 4444 (ap4h)
  start=$(date +%s.%N)
  taskset -c "$cpu" ffmpeg -v error -nostdin -y -f rawvideo -pix_fmt yuva444p10le -video_size 1920x1080 \
    -framerate 25 -i "$work/source.yuva" -c:v "$encoder" -profile:v "$profile" -vendor apl0 -threads 1 \
    -color_range tv -colorspace bt709 "$work/$encoder.mov"
  end=$(date +%s.%N)
  stream=$(ffprobe -v error -select_streams v:0 -show_entries stream=profile,codec_tag_string,pix_fmt \
    -of default=nw=1:nk=1 "$work/$encoder.mov" | tr '\n' ' ')
  ffmpeg -v error -nostdin -i "$work/$encoder.mov" -f rawvideo -pix_fmt yuva444p10le "$work/$encoder.yuva"
  printf '%-10s %8.2f %10d  %s; %s\n' "$encoder" "$(echo "$end - $start" | bc)" \
    "$(stat -c %s "$work/$encoder.mov")" "$stream" \
    "$(psnr yuva444p10le "$work/source.yuva" "$work/$encoder.yuva")"
done
