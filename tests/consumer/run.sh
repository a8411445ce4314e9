#!/usr/bin/env bash
# velk used by another project, from clean folders under <work dir>:
#   1. the lean install: velk configured with the library only (-DVELK_TESTS=OFF -DVELK_BENCH=OFF
#      -DVELK_SAMPLES=OFF: no tests, benchmarks, sample, examples or tools) and with the packages of
#      those hidden from CMake, built, installed into a fresh prefix;
#   2. find_package(velk 0.2 REQUIRED) from the consumer project, which also sees none of those
#      packages, built and run; a failure in a function of its own reports a call trace naming it;
#   3. the package's header check: with the system header folder hidden, find_package fails naming the
#      Debian packages to install; so it does with oneTBB's package hidden;
#   4. add_subdirectory(<this checkout> EXCLUDE_FROM_ALL): only velk and the consumer get built;
#   5. a program built with a bare g++ line against the installed files (no -pthread).
# Usage: tests/consumer/run.sh <work dir> [extra cmake arguments, e.g. the compiler launcher]
# Each step prints one line; its output goes to <work dir>/<step>.log, shown when it fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$1
shift
extra=("$@")
jobs=${VELK_JOBS:-$(nproc)}
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
consumer=$root/tests/consumer
# Packages a user of the library does not need: the tests', the benchmarks', the tools' and the
# examples'. CMake is told they do not exist.
hidden=()
for package in GTest benchmark glm X11 assimp; do hidden+=(-DCMAKE_DISABLE_FIND_PACKAGE_"$package"=ON); done

step() { echo "-- consumer: $*"; }
# run <log name> command...: output into the log; on failure its end is shown.
run() {
  local log=$work/$1.log
  shift
  "$@" >>"$log" 2>&1 || { echo "FAILED: $*"; tail -n 40 "$log"; echo "(whole output: $log)"; return 1; }
}

step "lean install: cmake -DVELK_TESTS=OFF -DVELK_BENCH=OFF -DVELK_SAMPLES=OFF, build, install"
run lean cmake -S "$root" -B "$work/lean" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELK_TESTS=OFF -DVELK_BENCH=OFF \
  -DVELK_SAMPLES=OFF "${hidden[@]}" "${extra[@]}"
run lean cmake --build "$work/lean" -j"$jobs"
run lean cmake --install "$work/lean" --prefix "$work/prefix"
for file in include/velk/gfx/default.vert include/velk/gfx/default.frag include/velk/version.h \
    share/doc/velk/LICENSE; do
  [[ -f $work/prefix/$file ]] || { echo "FAILED: the install lacks $file"; exit 1; }
done
cmp -s "$root/data/default.vert" "$work/prefix/include/velk/gfx/default.vert" ||
  { echo "FAILED: the installed default.vert differs from data/default.vert"; exit 1; }
if find "$work/prefix" -name '*test*' -o -name '*bench*' -o -name 'animated_characters*' | grep -q .; then
  echo "FAILED: the lean install holds more than the library:"; find "$work/prefix" -name '*test*'; exit 1
fi

step "find_package(velk 0.2 REQUIRED) in a project that has only velk's run-time and header packages"
run package cmake -S "$consumer" -B "$work/package" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_PREFIX_PATH="$work/prefix" "${hidden[@]}" "${extra[@]}"
run package cmake --build "$work/package" -j"$jobs"
"$work/package/velk_consumer"
status=0
"$work/package/velk_consumer" fail 2>"$work/trace.txt" || status=$?
if [[ $status -ne 1 ]] || ! grep -q 'consumerLoadsItsLevel' "$work/trace.txt"; then
  echo "FAILED: a failing consumer program (status $status) should name its own function in the call trace:"
  cat "$work/trace.txt"
  exit 1
fi
echo "velk consumer: an error report names the program's own function (consumerLoadsItsLevel)"

step "find_package with the system headers hidden names the packages to install"
if cmake -S "$consumer" -B "$work/no-headers" -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DCMAKE_IGNORE_PATH="/usr/include;/usr/local/include" >"$work/no-headers.log" 2>&1; then
  echo "FAILED: find_package(velk) succeeded without the headers velk's headers include"; exit 1
fi
for package in libglfw3-dev libgl-dev libstb-dev; do
  grep -q "Debian package $package" "$work/no-headers.log" ||
    { echo "FAILED: the failure does not name $package:"; cat "$work/no-headers.log"; exit 1; }
done
echo "velk consumer: find_package failed naming libglfw3-dev, libgl-dev, libstb-dev"
if cmake -S "$consumer" -B "$work/no-tbb" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_DISABLE_FIND_PACKAGE_TBB=ON \
    >"$work/no-tbb.log" 2>&1; then
  echo "FAILED: find_package(velk) succeeded without oneTBB's package"; exit 1
fi
grep -q "Debian package libtbb-dev" "$work/no-tbb.log" ||
  { echo "FAILED: the failure does not name libtbb-dev:"; cat "$work/no-tbb.log"; exit 1; }
echo "velk consumer: find_package failed naming libtbb-dev without oneTBB's package"

step "add_subdirectory"
run subdirectory cmake -S "$consumer" -B "$work/subdirectory" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELK_SOURCE_TREE="$root" "${extra[@]}"
run subdirectory cmake --build "$work/subdirectory" -j"$jobs"
if grep -q "Building CXX object.*_test" "$work/subdirectory.log"; then
  echo "FAILED: velk's tests were built as part of a subproject"; exit 1
fi
"$work/subdirectory/velk_consumer"

step "plain g++ line against the installed library"
library=$(find "$work/prefix" -name libvelk.a)
run plain g++ -std=c++20 -I"$work/prefix/include" "$consumer/plain_json.cpp" "$library" -lsimdjson \
  -o "$work/plain_json"
"$work/plain_json"
