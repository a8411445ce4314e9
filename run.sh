#!/usr/bin/env bash
# Installs what is missing, builds and runs the sample. Without a display it runs under an Xvfb of our
# own, saves a screenshot of the window to build/screenshot.png after a few seconds
# (VELK_SCREENSHOT_AFTER) and closes the window the way a window manager does, so the sample ends
# normally with status 0.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
had_display=${DISPLAY:-}
source scripts/display.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
sample=build/samples/animated_characters/animated_characters
title="velk: animated characters"
if [[ -n $had_display ]]; then
  exec "$sample"
fi
"$sample" &
pid=$!
sleep "${VELK_SCREENSHOT_AFTER:-5}"
if xwd -silent -name "$title" | xwdtopnm 2>/dev/null | pnmtopng > build/screenshot.png; then
  echo "Screenshot: build/screenshot.png"
fi
build/tools/velk_close_window "$title" || true
for _ in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "The sample did not end after its window was closed; stopping it."
  kill "$pid"
fi
status=0
wait "$pid" || status=$?
echo "The sample ended with status $status."
exit "$status"
