#!/usr/bin/env bash
# An operator signs in: Quarn starts (no stored sign-in) with one server profile that
# points at a stand-in server on 127.0.0.1; the user name and password are typed into
# the sign-in card and Enter in the password field sends the sign-in. The stand-in's
# request log must show the sign-in and the loading of the event list after it; the
# signed-in window is dumped to SHOT (a PNG) and must show a real picture. The window
# is closed with Ctrl+Q while signed in ("Angemeldet bleiben" is on by default), and
# the next start must come back signed in from the stored sign-in (a token refresh, no
# new sign-in). Then the sign-out is chosen from the application menu and the window
# is closed again; both runs must end with 0. Runs under a virtual X server and a
# Secret Service of its own; every process is stopped by the pid started here if it
# does not end by itself.
#
#   signin_flow.sh QUARN QUARN_STAND_IN [SHOT]
set -euo pipefail
quarn=$1
stand_in=$2
here=$(cd "$(dirname "$0")" && pwd)
data=$(mktemp -d "${TMPDIR:-/tmp}/quarn-signin-XXXXXX")
shot=${3:-$data/signed-in.png}
mkdir -p "$(dirname "$shot")"
pid=
server_pid=
# shellcheck source=stand_in_flow.sh
source "$here/stand_in_flow.sh"
cleanup() {
  stop_pid "$pid"
  stop_pid "$server_pid"
  rm -rf "$data"
}
trap cleanup EXIT
# shellcheck source=close_window.sh
source "$(dirname "$0")/close_window.sh"

requests="$data/requests.txt"
report() {
  echo "--- requests the stand-in saw:"; cat "$requests" 2>/dev/null || true
  echo "--- quarn.log:"; find "$data" -name quarn.log -exec cat {} \; 2>/dev/null || true
  echo "--- stderr:"; cat "$data/stderr.txt" 2>/dev/null || true
}
start_stand_in "$stand_in" || exit 1

wid=
start_quarn() {
  XDG_DATA_HOME="$data" ASAN_OPTIONS=detect_leaks=0 "$quarn" 2>>"$data/stderr.txt" &
  pid=$!
  if ! wid=$(timeout 180 xdotool search --sync --onlyvisible --pid "$pid" --name "Quarn" | head -n 1) ||
    [[ -z "$wid" ]]; then
    echo "the window did not appear"; report; exit 1
  fi
  sleep 2  # let the first frames run
}
# Closes the window with Ctrl+Q; the program must end with 0 and log no error.
close_quarn() {
  if ! close_with_ctrl_q "$wid" "$pid"; then echo "the window did not close after six Ctrl+Q"; report; exit 1; fi
  local status=0
  wait "$pid" || status=$?
  pid=
  echo "exit status: $status"
  if [[ $status -ne 0 ]]; then report; exit 1; fi
  local log
  log=$(find "$data" -name quarn.log | head -n 1)
  if [[ -z "$log" ]]; then echo "no quarn.log was written"; report; exit 1; fi
  if grep -q "\"level\":\"ERROR\"" "$log"; then echo "the log holds an error line"; report; exit 1; fi
}

start_quarn

if ! sign_in; then echo "the sign-in was never sent"; report; exit 1; fi
# After the sign-in the program loads the event list.
if ! wait_for_request "GET /api/v1/event-spaces" 120; then
  echo "the event list was not loaded after the sign-in"; report; exit 1
fi
if grep -q "geheim-123" "$data/stderr.txt" $(find "$data" -name quarn.log) 2>/dev/null; then
  echo "the password appears in the program's output"; report; exit 1
fi
sleep 3

# The signed-in window as the operator sees it (kept for a look).
if ! xwd -id "$wid" -silent -out "$data/signed-in.xwd" || ! python3 "$here/xwd_to_png.py" "$data/signed-in.xwd" "$shot"; then
  echo "the signed-in window could not be dumped or shows nothing"; report; exit 1
fi

# Closed while signed in, the next start signs in again from the stored sign-in.
close_quarn
before=$(logged_lines)
start_quarn
if ! wait_for_request "POST /api/v1/auth/refresh" 120 "$before" ||
  ! wait_for_request "GET /api/v1/event-spaces" 120 "$before"; then
  echo "the next start did not come back signed in"; report; exit 1
fi
if tail -n +$((before + 1)) "$requests" | grep -qxF "POST /api/v1/auth/login"; then
  echo "the next start signed in anew instead of using the stored sign-in"; report; exit 1
fi
sleep 2

# Signing out through the application menu: "Vestralink" in the menu bar, then
# "Abmelden" (where the menu lays it out at the default size). A click that missed the
# open menu lands in the event list, which only selects an event; the menu is closed
# with Escape before the next try.
menu_x=44 menu_y=14
sign_out_x=67 sign_out_y=266
signed_out=0
for attempt in $(seq 4); do
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  click_at "$menu_x" "$menu_y"
  sleep 1
  click_at "$sign_out_x" "$sign_out_y"
  if wait_for_request "POST /api/v1/auth/logout" 60; then signed_out=1; break; fi
  echo "attempt $attempt: no sign-out request after 60 s"
  press Escape
done
if [[ $signed_out -ne 1 ]]; then echo "the sign-out was never sent"; report; exit 1; fi
sleep 2

# Closing the signed-out window.
close_quarn
echo "--- requests the stand-in saw:"; cat "$requests"
