#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the sample need, when any is missing.
# Quick when everything is there (one dpkg query, no network).
set -euo pipefail

packages=(
  # toolchain
  g++ cmake make pkg-config clang libclang-rt-14-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev libglm-dev
  # window library (loaded at run time) and OpenGL headers
  libglfw3 libglfw3-dev libgl-dev
  # closing the sample's window from scripts and tests
  libx11-dev
  # model files and images
  libsimdjson-dev libstb-dev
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

echo "Installing missing packages: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
