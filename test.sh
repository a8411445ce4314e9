#!/usr/bin/env bash
# Installs what is missing, builds, runs every test (GL tests under an Xvfb of our own when there is
# no display), builds and runs a consumer project against velk both ways (tests/consumer/), then the
# CPU tests under AddressSanitizer + UndefinedBehaviorSanitizer, then the fuzz targets for a short
# while. Non-zero exit on any failure.
set -uo pipefail
cd "$(dirname "$0")"
scripts/deps.sh || exit 1
source scripts/display.sh
jobs=$(nproc)
status=0

stage() { echo; echo "==== $*"; }

stage "build (RelWithDebInfo) in build/"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null && cmake --build build -j"$jobs" || exit 1
stage "all tests"
ctest --test-dir build --output-on-failure -j"$jobs" || status=1

stage "velk used by another project: add_subdirectory, find_package after install, plain g++ line"
tests/consumer/run.sh build build-consumer || status=1

stage "build (ASan + UBSan) in build-san/"
cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Debug -DVELK_SANITIZE=ON >/dev/null &&
  cmake --build build-san -j"$jobs" || exit 1
stage "CPU tests and the engine's process tests under the sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-san --output-on-failure -j"$jobs" || status=1

if compgen -G "fuzz/*_fuzz.cpp" >/dev/null; then
  stage "fuzz targets (clang, libFuzzer, ASan + UBSan), ${VELK_FUZZ_SECONDS:-60} s each"
  CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELK_FUZZ=ON >/dev/null &&
    cmake --build build-fuzz -j"$jobs" || exit 1
  for src in fuzz/*_fuzz.cpp; do
    name=$(basename "$src" .cpp)
    work=build-fuzz/corpus/$name
    mkdir -p "$work"
    [[ -d fuzz/corpus/$name ]] && cp -n fuzz/corpus/"$name"/* "$work"/ 2>/dev/null
    if build-fuzz/fuzz/"$name" -max_total_time="${VELK_FUZZ_SECONDS:-60}" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 "$work" >build-fuzz/"$name".log 2>&1; then
      grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' build-fuzz/"$name".log
      start=$(grep -m1 -oE 'INITED cov: [0-9]+' build-fuzz/"$name".log | grep -oE '[0-9]+$')
      end=$(grep -oE '^#[0-9]+.*cov: [0-9]+' build-fuzz/"$name".log | tail -n1 | grep -oE '[0-9]+$')
      echo "$name: clean, coverage ${start:-?} edges at start, ${end:-${start:-?}} at end, corpus $(ls "$work" | wc -l) files"
    else
      tail -n 60 build-fuzz/"$name".log
      echo "$name: FAILED"
      status=1
    fi
  done
fi

echo
[[ $status -eq 0 ]] && echo "ALL TESTS PASSED" || echo "SOME TESTS FAILED"
exit $status
