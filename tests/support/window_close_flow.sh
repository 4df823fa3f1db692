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
# shellcheck source=close_window.sh
source "$(dirname "$0")/close_window.sh"

XDG_DATA_HOME="$data" ASAN_OPTIONS=detect_leaks=0 "$quarn" 2>"$data/stderr.txt" &
pid=$!
# A starved machine may need long to open the window.
if ! wid=$(timeout 180 xdotool search --sync --onlyvisible --name "Quarn" | head -n 1) || [[ -z "$wid" ]]; then
  echo "the window did not appear"; cat "$data/stderr.txt"; exit 1
fi
sleep 2  # let the first frames run
if ! close_with_ctrl_q "$wid" "$pid"; then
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
