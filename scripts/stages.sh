# Sourced by the commands: one line per stage with its time, and commands whose output is kept in a
# log that is shown only when they fail.
#   stage "Building"          prints the stage's line and starts its clock
#   stage_done                ends the line with the time taken
#   quietly LOG command...    runs the command with its output appended to LOG; on failure prints the
#                             error lines of LOG (or its end) and returns the command's status
velk_stage_start=0
velk_stage_open=0

stage() {
  velk_stage_start=$SECONDS
  velk_stage_open=1
  printf '%s ... ' "$*"
}

stage_done() {
  ((velk_stage_open)) || return 0
  velk_stage_open=0
  echo "done ($((SECONDS - velk_stage_start)) s)"
}

quietly() {
  local log=$1 status=0
  shift
  "$@" >>"$log" 2>&1 || status=$?
  if ((status != 0)); then
    ((velk_stage_open)) && echo "FAILED"
    velk_stage_open=0
    # The compiler's and CMake's own error lines with what follows them; otherwise the end of the log.
    if grep -qE ': (fatal )?error:|CMake Error|undefined reference' "$log"; then
      echo "---- errors in $log:"
      grep -E -A6 ': (fatal )?error:|CMake Error|undefined reference' "$log" | head -n 80
    else
      echo "---- the end of $log:"
      tail -n 60 "$log"
    fi
    echo "---- '$*' failed with status $status (whole output: $log)"
  fi
  return "$status"
}
