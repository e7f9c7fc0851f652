#!/usr/bin/env bash
# The main job on a fresh machine: installs what it needs, builds, and shows
# the effect as the host sees it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh release
./build/bin/dozkey info
