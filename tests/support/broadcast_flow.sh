#!/usr/bin/env bash
# An operator puts an event on air and takes it off again, with real sound and a real
# icecast server: a PulseAudio server of the test's own plays a 440 Hz tone, Debian's
# icecast2 listens on a free loopback port, and the stand-in server hands out encoder
# access pointing at that icecast. Quarn signs in (the first event is selected), the
# tone's capture device is picked in the input panel and "Signal prüfen" starts the
# signal check; "Übertragung starten" and "Starten" in its dialog put the event on
# air. icecast must then list the mount with a growing byte count, and what a listener
# receives must decode to a 440 Hz tone. "Übertragung beenden" and "Beenden" end the
# broadcast: the stand-in sees the end and the mount disappears. The window is closed
# with Ctrl+Q (and "Schließen", as the signal check still captures); the program must
# end with 0, log no error and never show the encoder password. Runs under a virtual X
# server and a Secret Service of its own; every process is stopped by the pid started
# here if it does not end by itself.
#
#   broadcast_flow.sh QUARN QUARN_STAND_IN [SHOT]
set -euo pipefail
quarn=$1
stand_in=$2
here=$(cd "$(dirname "$0")" && pwd)
data=$(mktemp -d "${TMPDIR:-/tmp}/quarn-broadcast-XXXXXX")
chmod 755 "$data"  # icecast runs as nobody below it
shot=${3:-$data/on-air.png}
mkdir -p "$(dirname "$shot")"
# What the window showed when a step failed; beside SHOT when one is given.
seen="$data/failure.png"
[[ -n "${3:-}" ]] && seen="$(dirname "$shot")/broadcast-failure.png"
pid=
server_pid=
pulse_pid=
icecast_pid=
tone_holder_pids=()
# shellcheck source=stand_in_flow.sh
source "$here/stand_in_flow.sh"
# shellcheck source=on_air_flow.sh
source "$here/on_air_flow.sh"
cleanup() {
  stop_pid "$pid"
  stop_pid "$server_pid"
  stop_pid "$icecast_pid"
  for holder_pid in "${tone_holder_pids[@]}"; do stop_pid "$holder_pid"; done
  stop_pid "$pulse_pid"
  rm -rf "$data"
}
trap cleanup EXIT
requests="$data/requests.txt"
quarn_log() { find "$data" -name quarn.log 2>/dev/null | head -n 1; }
report() {
  echo "--- requests the stand-in saw:"; cat "$requests" 2>/dev/null || true
  echo "--- quarn.log:"; cat "$(quarn_log)" 2>/dev/null || true
  echo "--- stderr:"; cat "$data/stderr.txt" 2>/dev/null || true
  echo "--- icecast status:"; icecast_status || true
  echo "--- icecast error.log:"; cat "$data/icecast/log/error.log" 2>/dev/null || true
  echo "--- pulseaudio:"; cat "$data/pulse.txt" 2>/dev/null || true
  if [[ -n "${wid:-}" ]]; then
    if xwd -id "$wid" -silent -out "$data/failure.xwd" 2>/dev/null && python3 "$here/xwd_to_png.py" "$data/failure.xwd" "$seen"; then
      echo "--- the window as it was: $seen"
    fi
  fi
}
fail() { echo "$1"; report; exit 1; }
start_on_air_fixtures
go_on_air

# icecast lists the mount, and its byte count grows.
first=
for _ in $(seq 120); do
  first=$(mount_bytes /buehne.mp3 2>/dev/null || true)
  [[ -n "$first" ]] && break
  sleep 0.5
done
[[ -n "$first" ]] || fail "icecast does not list /buehne.mp3"
grown=0
for _ in $(seq 60); do
  sleep 1
  now=$(mount_bytes /buehne.mp3 2>/dev/null || true)
  if [[ -n "$now" && $now -gt $first ]]; then grown=1; break; fi
done
[[ $grown -eq 1 ]] || fail "the byte count of /buehne.mp3 does not grow (first $first, then ${now:-none})"
echo "icecast: /buehne.mp3 read $first, then $now bytes"

# What a listener hears is the tone.
if ! python3 "$here/tone_check.py" "http://127.0.0.1:$icecast_port/buehne.mp3" 440; then
  fail "the stream does not carry the 440 Hz tone"
fi

# The window on air, kept for a look.
if ! xwd -id "$wid" -silent -out "$data/on-air.xwd" || ! python3 "$here/xwd_to_png.py" "$data/on-air.xwd" "$shot"; then
  fail "the window on air could not be dumped or shows nothing"
fi

# "Übertragung beenden" (where "Übertragung starten" was) asks first; its "Beenden"
# ends the broadcast.
confirm_x=783 confirm_y=537
toggle_and_confirm "$confirm_x" "$confirm_y" "POST /api/v1/event-spaces/$space/broadcasts/$broadcast/end" ||
  fail "the end was never sent"

# The mount disappears once the sending stops.
gone=0
for _ in $(seq 120); do
  if ! icecast_status 2>/dev/null | grep -q '"source"'; then gone=1; break; fi
  sleep 0.5
done
[[ $gone -eq 1 ]] || fail "icecast still lists the mount after the end"
sleep 2

# Ctrl+Q asks first while the signal check still captures ("Quarn schließen?"); its
# "Schließen" closes the window.
close_x=815 close_y=545
closed=0
for attempt in $(seq 6); do
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  press ctrl+q
  sleep 2
  click_at "$close_x" "$close_y"
  for _ in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || { closed=1; break; }
    sleep 0.1
  done
  [[ $closed -eq 1 ]] && break
  echo "attempt $attempt: the window is still open after 20 s"
  press Escape
done
[[ $closed -eq 1 ]] || fail "the window did not close"
status=0
wait "$pid" || status=$?
pid=
echo "exit status: $status"
[[ $status -eq 0 ]] || fail "quarn ended with $status"
if grep -q "\"level\":\"ERROR\"" "$log"; then fail "the log holds an error line"; fi
if grep -qF -- "$source_password" "$data/stderr.txt" "$log" 2>/dev/null; then
  fail "the encoder password appears in the program's output"
fi
echo "--- requests the stand-in saw:"; cat "$requests"
