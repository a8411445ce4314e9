#!/usr/bin/env bash
# Frame time of the sample beside a minimal clear-and-swap program, both in one run under an Xvfb of
# our own (or the current display), from the project folder (the sample reads data/).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
source scripts/display.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target velk_sample_bench
build/samples/animated_characters/velk_sample_bench "$@"
