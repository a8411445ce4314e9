#!/usr/bin/env bash
# Installs what is missing, then, each stage building only what it runs:
#   1. packages;
#   2. the default build in build/ (library, tests, sample, examples, tools, benchmarks) and
#   3. every test in it through CTest (labels cpu and gl; GL tests under an Xvfb of our own when there
#      is no display);
#   4. a consumer project (tests/consumer/): the lean install (library only), find_package from a
#      project that sees only the library's run-time and header packages, add_subdirectory, a plain
#      g++ line;
#   5. the CPU tests and the engine's process tests built and run under AddressSanitizer +
#      UndefinedBehaviorSanitizer (build-san/);
#   6. the fuzz targets (clang, libFuzzer, build-fuzz/), VELK_FUZZ_SECONDS (60) each, several at once.
# Compiler output goes to <build dir>/build.log and is shown only when a build fails. Compiled objects
# are shared between the builds through ccache. Each stage prints its time; the last line says
# "ALL TESTS PASSED" or "SOME TESTS FAILED". Non-zero exit on any failure.
set -uo pipefail
cd "$(dirname "$0")"
source scripts/stages.sh
jobs=$(nproc)
fuzz_seconds=${VELK_FUZZ_SECONDS:-60}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# With debug information the compiler's working directory is part of ccache's key; the consumer's
# subproject build compiles the same sources from another folder, so that folder is left out.
export CCACHE_NOHASHDIR=1
# A failing test shows its failures, not the long list of cases that passed.
export GTEST_BRIEF=1
total_start=$SECONDS
passed=()
failed=()
times=()

# finish <name> <status>: records the stage's outcome and time.
finish() {
  local took=$((SECONDS - velk_stage_start))
  times+=("$(printf '%-56s %4d s  %s' "$1" "$took" "$([[ $2 -eq 0 ]] && echo ok || echo FAILED)")")
  if [[ $2 -eq 0 ]]; then passed+=("$1"); else failed+=("$1"); fi
}

# build <dir> <label> <cmake configure arguments...>: configures and builds, output in <dir>/build.log.
build() {
  local dir=$1 label=$2 status=0
  shift 2
  mkdir -p "$dir"
  : >"$dir/build.log"
  echo
  stage "$label"
  quietly "$dir/build.log" cmake -S . -B "$dir" "${launcher[@]}" "$@" &&
    quietly "$dir/build.log" cmake --build "$dir" -j"$jobs" || status=1
  if [[ $status -eq 0 ]]; then
    local warnings
    warnings=$(grep -c 'warning:' "$dir/build.log")
    ((warnings > 0)) && printf '(%d compiler warnings, see %s) ' "$warnings" "$dir/build.log"
    stage_done
  fi
  finish "$label" $status
  return $status
}

# heading <text>: a stage whose commands print their own lines (tests).
heading() {
  velk_stage_start=$SECONDS
  echo
  echo "==== $*"
}

stage "Packages"
scripts/deps.sh || { echo "FAILED"; echo "SOME TESTS FAILED: the packages could not be installed"; exit 1; }
stage_done
finish "Packages" 0
source scripts/display.sh

if build build "Build (RelWithDebInfo) in build/" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELK_TESTS=ON; then
  heading "All tests (CTest, labels cpu and gl)"
  status=0
  ctest --test-dir build --output-on-failure -j"$jobs" || status=1
  finish "All tests" $status

  heading "velk used by another project: lean install, find_package, add_subdirectory, plain g++ line"
  status=0
  VELK_JOBS=$jobs tests/consumer/run.sh build-consumer "${launcher[@]}" || status=1
  finish "Consumer project" $status
fi

if build build-san "Build (ASan + UBSan) in build-san/" -DCMAKE_BUILD_TYPE=Debug -DVELK_SANITIZE=ON \
    -DVELK_SAMPLES=OFF -DVELK_BENCH=OFF; then
  heading "CPU tests and the engine's process tests under the sanitizers"
  status=0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-san --output-on-failure -j"$jobs" || status=1
  finish "Sanitizer tests" $status
fi

if compgen -G "fuzz/*_fuzz.cpp" >/dev/null &&
    CXX=clang++ build build-fuzz "Build (clang, libFuzzer, ASan + UBSan) in build-fuzz/" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELK_FUZZ=ON; then
  parallel=$jobs
  heading "Fuzz targets, $fuzz_seconds s each, up to $parallel at once"
  status=0
  declare -A fuzz_pid=()
  run_fuzz() {
    local name=$1 work=build-fuzz/corpus/$1
    mkdir -p "$work"
    [[ -d fuzz/corpus/$name ]] && cp -n fuzz/corpus/"$name"/* "$work"/ 2>/dev/null
    build-fuzz/fuzz/"$name" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 "$work" >build-fuzz/"$name".log 2>&1
  }
  report_fuzz() {
    local name=$1 code=$2 log=build-fuzz/$1.log start end
    if [[ $code -eq 0 ]]; then
      start=$(grep -m1 -oE 'INITED cov: [0-9]+' "$log" | grep -oE '[0-9]+$')
      end=$(grep -oE '^#[0-9]+.*cov: [0-9]+' "$log" | tail -n1 | grep -oE '[0-9]+$')
      runs=$(grep -oE 'stat::number_of_executed_units: [0-9]+' "$log" | grep -oE '[0-9]+$')
      echo "fuzz: $name clean: ${runs:-?} inputs, coverage ${start:-?} edges at start, ${end:-${start:-?}} at end, corpus $(ls build-fuzz/corpus/"$name" | wc -l) files"
    else
      tail -n 60 "$log"
      echo "fuzz: $name FAILED (whole output: $log)"
      status=1
    fi
  }
  wait_one() {
    local name done_pid code=0
    wait -n -p done_pid "${fuzz_pid[@]}" || code=$?
    for name in "${!fuzz_pid[@]}"; do
      if [[ ${fuzz_pid[$name]} == "$done_pid" ]]; then
        unset "fuzz_pid[$name]"
        report_fuzz "$name" "$code"
      fi
    done
  }
  for src in fuzz/*_fuzz.cpp; do
    name=$(basename "$src" .cpp)
    while ((${#fuzz_pid[@]} >= parallel)); do wait_one; done
    echo "fuzz: $name started"
    run_fuzz "$name" &
    fuzz_pid[$name]=$!
  done
  while ((${#fuzz_pid[@]} > 0)); do wait_one; done
  finish "Fuzz targets" $status
fi

echo
echo "==== Stages"
printf '%s\n' "${times[@]}"
total=$((SECONDS - total_start))
printf 'Total: %d min %02d s on %d cores\n' $((total / 60)) $((total % 60)) "$jobs"
echo
if [[ ${#failed[@]} -eq 0 ]]; then
  echo "ALL TESTS PASSED (stages: ${#passed[@]} passed, 0 failed)"
  exit 0
fi
failed_list=$(printf '%s; ' "${failed[@]}")
echo "SOME TESTS FAILED (stages: ${#passed[@]} passed, ${#failed[@]} failed: ${failed_list%; })"
exit 1
