#!/usr/bin/env bash
# Installs what is missing, builds what the sample needs (the library, the sample and the window
# closer) and runs it. Without a display it runs under an Xvfb of our own, saves a screenshot of the
# window to build/screenshot.png after a few seconds (VELK_SCREENSHOT_AFTER) and closes the window the
# way a window manager does, so the sample ends normally with status 0. One line per stage; the
# compiler's output goes to build/run-build.log and is shown only when something fails.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/stages.sh

stage "[1/4] Packages"
scripts/deps.sh
stage_done

had_display=${DISPLAY:-}
mkdir -p build
log=build/run-build.log
: >"$log"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

stage "[2/4] Configuring in build/"
quietly "$log" cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}"
stage_done

stage "[3/4] Building the library, the sample and the window closer ($(nproc) jobs)"
quietly "$log" cmake --build build -j"$(nproc)" --target animated_characters velk_close_window
stage_done

sample=build/samples/animated_characters/animated_characters
title="velk: animated characters"
if [[ -n $had_display ]]; then
  echo "[4/4] Running the sample on $DISPLAY (close its window to end it)"
  exec "$sample"
fi
source scripts/display.sh
echo "[4/4] Running the sample under Xvfb $DISPLAY for ${VELK_SCREENSHOT_AFTER:-5} s"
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
