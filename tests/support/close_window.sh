# Sourced by the window flows: closes the window WID of process PID with Ctrl+Q.
# The key goes to the focused window through XTEST (held for half a second); a
# starved machine may take long to focus it, so the shortcut is pressed again until
# the process is gone (a second Ctrl+Q while the shutdown is under way changes
# nothing). Returns 1 if it is still running after six tries.
close_with_ctrl_q() {
  local wid=$1 pid=$2 attempt
  for attempt in $(seq 6); do
    xdotool windowfocus --sync "$wid" 2>/dev/null || true
    xdotool keydown ctrl+q || true
    sleep 0.5
    xdotool keyup ctrl+q || true
    for _ in $(seq 200); do
      kill -0 "$pid" 2>/dev/null || return 0
      sleep 0.1
    done
    echo "attempt $attempt: the window is still open after 20 s"
  done
  return 1
}
