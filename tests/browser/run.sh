#!/usr/bin/env bash
# Runs the studio's browser test: installs playwright-core as package-lock.json
# pins it (no browser download: the test drives Debian's chromium), then
# drives `dozkey studio` on the sample in it.
#   tests/browser/run.sh DOZKEY [SCREENSHOT.png]
# The screenshot (default: beside DOZKEY, studio.png) is what README's
# picture of the studio is taken from.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dozkey="$(realpath "${1:?usage: $0 DOZKEY [SCREENSHOT.png]}")"
screenshot="$(realpath -m "${2:-$(dirname "$dozkey")/studio.png}")"
if [ ! -x /usr/bin/chromium ]; then
  echo "the browser test needs Debian's chromium (scripts/setup.sh chromium)" >&2
  exit 1
fi
cd "$here"
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
node studio.test.mjs "$dozkey" "$screenshot"
