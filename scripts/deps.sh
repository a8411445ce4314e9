#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the sample need, when any is missing.
# Quick when everything is there (one dpkg query, no network). Prints nothing then; otherwise one line
# naming what it installs, apt-get's output going to a log that is shown when it fails.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake make pkg-config clang libclang-rt-14-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev libglm-dev
  # the README's speed tables from a benchmark run (scripts/speed_tables.py)
  python3
  # window library (loaded at run time) and OpenGL headers
  libglfw3 libglfw3-dev libgl-dev
  # closing the sample's window from scripts and tests
  libx11-dev
  # model files and images; work split across threads
  libsimdjson-dev libstb-dev libtbb-dev
  # the model converter's importer, and real third-party models for its tests
  libassimp-dev assimp-testmodels
  # shader validation with the reference compiler; compiled objects shared between builds
  glslang-tools ccache
  # the font the examples' bitmap font is made from
  fonts-dejavu-core
  # software OpenGL under a virtual display
  xvfb xauth libgl1-mesa-dri libglx-mesa0 x11-apps netpbm
)

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

log=$(mktemp /tmp/velk-apt.XXXXXX.log)
echo -n "installing ${#missing[@]} missing packages (${missing[*]}; apt-get's output: $log) ... "
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
if ! { "${sudo[@]}" apt-get update -q && "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"; } \
    >"$log" 2>&1; then
  echo "FAILED"
  tail -n 40 "$log"
  echo "apt-get failed: the packages above could not be installed (whole output: $log)"
  exit 1
fi
