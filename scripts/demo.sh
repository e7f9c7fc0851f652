#!/usr/bin/env bash
# The main job on a fresh machine: installs what it needs, builds, shows the
# effect as the host sees it, and keys the bundled green-screen sample.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh release
dozkey="$(bash scripts/build.sh release --dir)/bin/dozkey"
"$dozkey" info

# The flat green (0, 177, 64) keyed in YUV, edges softened by a 5-pixel
# Euclidean edge blur around the matte's edge.
mkdir -p out
"$dozkey" render examples/lemur_greenscreen_composite_8bit.png -o out/lemur_keyed.png \
  --param "Color 1=0,177,64" --param "Color Space=YUV" --param "Threshold=0.25" \
  --param "Edge Blur/Amount=5" --param "Edge Blur/Distance Type=Euclidean"
echo "Keyed examples/lemur_greenscreen_composite_8bit.png into out/lemur_keyed.png"
