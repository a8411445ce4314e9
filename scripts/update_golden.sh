#!/usr/bin/env bash
# Stores new golden pictures (tests/gfx/golden/*.png) from the frames the golden tests draw now, for
# when a change of picture is meant. Run it after the change, look at every picture `git diff` lists
# (an image viewer, or the diff pictures a failing run left in <build>/golden/), and commit them with
# the change that explains them.
#
#   scripts/update_golden.sh [build directory, default build]
#
# The pictures are always made under a private Xvfb with Mesa's software renderer, as the tests run in
# CI, whatever display the calling shell has.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" -j4 --target gfx_golden_gl_test sample_my_game_gl_test examples_sprites_gl_test \
  tools_convert_picture_gl_test
unset DISPLAY
source scripts/display.sh
VELK_UPDATE_GOLDEN=1 ctest --test-dir "$build" -L golden --output-on-failure
git status --short tests/gfx/golden
