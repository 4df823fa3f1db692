#!/usr/bin/env bash
# An operator starts Quarn (no stored sign-in) and closes the idle window with Ctrl+Q:
# the window hands the runtime its shutdown, the runtime ends, the process exits with 0
# and its log holds no error line. Runs under a virtual X server; the program is
# stopped by the pid started here if it does not end by itself.
set -euo pipefail
quarn=$1
data=$(mktemp -d "${TMPDIR:-/tmp}/quarn-close-XXXXXX")
pid=
cleanup() {
  if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then kill -9 "$pid" 2>/dev/null || true; fi
  rm -rf "$data"
}
trap cleanup EXIT

XDG_DATA_HOME="$data" ASAN_OPTIONS=detect_leaks=0 "$quarn" 2>"$data/stderr.txt" &
pid=$!
# A starved machine may need long to open the window.
if ! wid=$(timeout 180 xdotool search --sync --onlyvisible --name "Quarn" | head -n 1) || [[ -z "$wid" ]]; then
  echo "the window did not appear"; cat "$data/stderr.txt"; exit 1
fi
sleep 2  # let the first frames run
# The key goes to the focused window; a starved machine may take long to focus it, so
# the shortcut is pressed again until the window is gone (a second Ctrl+Q while the
# shutdown is under way changes nothing).
closed=0
for attempt in $(seq 6); do
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  # Through XTEST to the focused window, held for half a second.
  xdotool keydown ctrl+q || true
  sleep 0.5
  xdotool keyup ctrl+q || true
  for _ in $(seq 200); do
    if ! kill -0 "$pid" 2>/dev/null; then closed=1; break; fi
    sleep 0.1
  done
  [[ $closed -eq 1 ]] && break
  echo "attempt $attempt: the window is still open after 20 s"
done
if [[ $closed -ne 1 ]]; then
  echo "the window did not close after six Ctrl+Q"
  find "$data" -name quarn.log -exec cat {} \;
  exit 1
fi
status=0
wait "$pid" || status=$?
pid=
log=$(find "$data" -name quarn.log | head -n 1)
echo "exit status: $status; log: ${log:-none}"
[[ -n "$log" ]] && cat "$log"
if [[ $status -ne 0 ]]; then cat "$data/stderr.txt"; exit 1; fi
if [[ -z "$log" ]]; then echo "no quarn.log was written"; exit 1; fi
if grep -q "\"level\":\"ERROR\"" "$log"; then echo "the log holds an error line"; exit 1; fi
grep -q "Shutdown\|shutdown" "$log" || echo "(the log does not name the shutdown)"
