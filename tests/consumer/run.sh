#!/usr/bin/env bash
# Builds and runs the consumer project both ways, from clean folders under <work dir>:
#   1. add_subdirectory(<this checkout> EXCLUDE_FROM_ALL): only velk and the consumer get built;
#   2. cmake --install <velk build dir> into a fresh prefix, then find_package(velk REQUIRED);
# and, against the installed files, a program built with a bare g++ line (no -pthread).
# Usage: tests/consumer/run.sh <configured and built velk build dir> <work dir>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
velk_build=$(cd "$1" && pwd)
work=$2
jobs=${VELK_JOBS:-$(nproc)}
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
consumer=$root/tests/consumer

step() { echo "-- consumer: $*"; }

step "add_subdirectory"
cmake -S "$consumer" -B "$work/subdirectory" -DVELK_SOURCE_TREE="$root" >"$work/subdirectory.log"
cmake --build "$work/subdirectory" -j"$jobs" >>"$work/subdirectory.log" ||
  { tail -n 40 "$work/subdirectory.log"; exit 1; }
if grep -q "Building CXX object.*_test" "$work/subdirectory.log"; then
  echo "velk's tests were built as part of a subproject"; exit 1
fi
"$work/subdirectory/velk_consumer"

step "cmake --install, then find_package"
cmake --install "$velk_build" --prefix "$work/prefix" >"$work/install.log"
cmake -S "$consumer" -B "$work/package" -DCMAKE_PREFIX_PATH="$work/prefix" >"$work/package.log"
cmake --build "$work/package" -j"$jobs" >>"$work/package.log" || { tail -n 40 "$work/package.log"; exit 1; }
"$work/package/velk_consumer"

step "plain g++ line against the installed library"
library=$(find "$work/prefix" -name libvelk.a)
g++ -std=c++20 -I"$work/prefix/include" "$consumer/plain_json.cpp" "$library" -lsimdjson -o "$work/plain_json"
"$work/plain_json"
