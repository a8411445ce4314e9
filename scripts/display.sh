# Sourced by the commands: when there is no display, starts an Xvfb of our own (24-bit, 1920x1080),
# waits until it accepts connections and exports DISPLAY; it is stopped when the calling script exits.
# Only for that Xvfb does it select Mesa's software renderer with a fixed thread count (steady timing);
# on a real display the machine's own OpenGL driver is used.
velk_start_xvfb() {
  local attempt ready log
  log=$(mktemp)
  for attempt in 1 2 3; do
    # Xvfb picks a free display number itself and writes it to the descriptor once it accepts
    # connections, so there is no guessing from lock files and no race with another server starting.
    # -noreset: by default the server resets whenever its last client leaves, and a program connecting
    # during that reset is turned away ("Failed to open display"); tests connect one after another.
    ready=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$ready" >"$log" 2>&1 &
    velk_xvfb_pid=$!
    for _ in $(seq 1 200); do
      [[ -s $ready ]] && break
      kill -0 "$velk_xvfb_pid" 2>/dev/null || break
      sleep 0.05
    done
    if [[ -s $ready ]] && kill -0 "$velk_xvfb_pid" 2>/dev/null; then
      export DISPLAY=":$(tr -d '[:space:]' <"$ready")"
      rm -f "$ready" "$log"
      trap 'kill $velk_xvfb_pid 2>/dev/null || true' EXIT
      export LIBGL_ALWAYS_SOFTWARE=1
      export LP_NUM_THREADS=${LP_NUM_THREADS:-2}
      return 0
    fi
    kill "$velk_xvfb_pid" 2>/dev/null || true
    wait "$velk_xvfb_pid" 2>/dev/null || true
    rm -f "$ready"
  done
  echo "Xvfb did not start (3 attempts); its last words:" >&2
  cat "$log" >&2
  rm -f "$log"
  return 1
}

if [[ -z "${DISPLAY:-}" ]]; then
  velk_start_xvfb || exit 1
fi
