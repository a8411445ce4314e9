#!/usr/bin/env bash
# Installs what is missing, builds and runs the sample. Without a display it runs under an Xvfb of our
# own, saves a screenshot to build/screenshot.png after a few seconds and closes the window.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
had_display=${DISPLAY:-}
source scripts/display.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
sample=build/samples/animated_characters/animated_characters
if [[ ! -x $sample ]]; then
  echo "Everything is built; the sample (animated_characters) is not there yet."
  exit 0
fi
if [[ -n $had_display ]]; then
  exec "$sample"
fi
"$sample" &
pid=$!
sleep "${VELK_SCREENSHOT_AFTER:-5}"
xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > build/screenshot.png && echo "Screenshot: build/screenshot.png"
kill "$pid" 2>/dev/null || true
wait "$pid" || true
