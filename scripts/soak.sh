#!/usr/bin/env bash
# The sample's soak: 100,000 frames (VELK_SOAK_FRAMES) of MyGame in the real engine under an Xvfb of
# our own; resident memory must stay flat after the warm-up and frames must not allocate.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
source scripts/display.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target sample_soak_gl_test
VELK_SOAK_FRAMES=${VELK_SOAK_FRAMES:-100000} build/tests/sample_soak_gl_test
