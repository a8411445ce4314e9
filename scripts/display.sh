# Sourced by the commands: when there is no display, starts an Xvfb of our own (24-bit, 1920x1080)
# and exports DISPLAY; it is stopped when the calling script exits.
if [[ -z "${DISPLAY:-}" ]]; then
  for n in $(seq 90 140); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    velk_xvfb_pid=$!
    trap 'kill $velk_xvfb_pid 2>/dev/null || true' EXIT
    for _ in $(seq 1 100); do
      [[ -e /tmp/.X11-unix/X$n ]] && break
      sleep 0.05
    done
    export DISPLAY=":$n"
    break
  done
fi
# Software rendering with a fixed thread count keeps timing steady.
export LIBGL_ALWAYS_SOFTWARE=1
export LP_NUM_THREADS=${LP_NUM_THREADS:-2}
