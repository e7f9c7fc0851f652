#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; skips those
# already present. Extra package names may be given as arguments.
set -euo pipefail

# libimath-dev is named although libopenimageio-dev pulls it in: the build
# reads its pkg-config file itself.
packages=(g++ cmake ninja-build pkg-config libgtest-dev libbenchmark-dev
          libopenimageio-dev libimath-dev libcli11-dev nlohmann-json3-dev libpng-dev libcpp-httplib-dev "$@")
# Clips: the FFmpeg libraries read and write them; the ffmpeg program makes
# and checks the tests' clips.
packages+=(libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg)
# PNG files are compressed and inflated with libdeflate; the benchmarks pin
# the programs they compare with taskset (util-linux) and read their peak
# memory from GNU time.
packages+=(libdeflate-dev time)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
