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
# Sound: besides the sine source and the 8-channel null sink, the tone is played by
# module-sine into a 1-channel null sink whose monitor is captured. PulseAudio's
# module-sine-source renders in fixed 2-second blocks, and a 2-second burst is more
# than the capture ring holds (a quarter of a second), so capturing it ends in an
# overflow by design; the monitor of a sink that is played into delivers evenly.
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
# shellcheck source=stand_in_flow.sh
source "$here/stand_in_flow.sh"
cleanup() {
  stop_pid "$pid"
  stop_pid "$server_pid"
  stop_pid "$icecast_pid"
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
# Waits (a starved machine may need long) until the program's log holds a line with
# TEXT after its first FROM lines.
wait_for_log() {
  local text=$1 seconds=$2 from=$3
  for _ in $(seq $((seconds * 10))); do
    tail -n +$((from + 1)) "$log" 2>/dev/null | grep -qF -- "$text" && return 0
    sleep 0.1
  done
  return 1
}

# PulseAudio with its own runtime folder (as root it warns and runs).
pulse_home="$data/pulse"
mkdir -m 700 "$pulse_home"
XDG_RUNTIME_DIR="$pulse_home" HOME="$pulse_home" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
  -L module-native-protocol-unix \
  -L "module-sine-source source_name=tone rate=48000 frequency=440" \
  -L "module-null-sink sink_name=tone_sink channels=1 rate=48000 sink_properties=device.description=Tongenerator" \
  -L "module-sine sink=tone_sink frequency=440" \
  -L "module-null-sink sink_name=out8 channels=8" >"$data/pulse.txt" 2>&1 &
pulse_pid=$!
for _ in $(seq 300); do [[ -S "$pulse_home/pulse/native" ]] && break; sleep 0.1; done
[[ -S "$pulse_home/pulse/native" ]] || fail "PulseAudio did not start"
export PULSE_SERVER="unix:$pulse_home/pulse/native"
for _ in $(seq 300); do pactl list short sources 2>/dev/null | grep -q tone_sink.monitor && break; sleep 0.1; done
pactl list short sources | grep -q tone_sink.monitor || fail "PulseAudio does not list the tone's monitor"

# icecast2 on a loopback port that was free a moment ago; a lost race makes it exit,
# and another port is tried. As root it drops to nobody, who must write its logs.
random_text() { python3 -c 'import secrets; print(secrets.token_hex(12))'; }
source_password=$(random_text)
admin_password=$(random_text)
printf '%s\n' "$source_password" >"$data/source-password"
chmod 600 "$data/source-password"
icecast_port=
icecast_status() { python3 -c 'import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1], timeout=10).read().decode())' \
  "http://127.0.0.1:$icecast_port/status-json.xsl"; }
start_icecast() {
  local folder="$data/icecast"
  rm -rf "$folder"
  mkdir -p "$folder/log"
  icecast_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  local owner=
  if [[ $(id -u) -eq 0 ]]; then
    chown -R nobody:nogroup "$folder"
    owner="<changeowner><user>nobody</user><group>nogroup</group></changeowner>"
  fi
  cat >"$folder/icecast.xml" <<EOF
<icecast>
  <location>test</location><admin>test@localhost</admin>
  <limits>
    <clients>16</clients><sources>8</sources><queue-size>524288</queue-size>
    <client-timeout>30</client-timeout><header-timeout>15</header-timeout><source-timeout>10</source-timeout>
    <burst-on-connect>1</burst-on-connect><burst-size>65535</burst-size>
  </limits>
  <authentication>
    <source-password>$source_password</source-password><relay-password>$(random_text)</relay-password>
    <admin-user>admin</admin-user><admin-password>$admin_password</admin-password>
  </authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket><port>$icecast_port</port><bind-address>127.0.0.1</bind-address></listen-socket>
  <fileserve>1</fileserve>
  <paths>
    <basedir>$folder</basedir><logdir>$folder/log</logdir>
    <webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot>
  </paths>
  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel></logging>
  <security><chroot>0</chroot>$owner</security>
</icecast>
EOF
  chmod 600 "$folder/icecast.xml"  # icecast reads it before it drops to nobody
  /usr/bin/icecast2 -c "$folder/icecast.xml" >"$data/icecast.txt" 2>&1 &
  icecast_pid=$!
  for _ in $(seq 300); do
    kill -0 "$icecast_pid" 2>/dev/null || return 1
    icecast_status 2>/dev/null | grep -q '"icestats"' && return 0
    sleep 0.1
  done
  return 1
}
icecast_up=0
for attempt in $(seq 3); do
  if start_icecast; then icecast_up=1; break; fi
  echo "attempt $attempt: icecast2 did not come up on port $icecast_port"; cat "$data/icecast.txt" || true
  stop_pid "$icecast_pid"
  icecast_pid=
done
[[ $icecast_up -eq 1 ]] || fail "icecast2 did not start"

start_stand_in "$stand_in" "$icecast_port" "$data/source-password" || fail "the stand-in did not start"

wid=
XDG_DATA_HOME="$data" ASAN_OPTIONS=detect_leaks=0 "$quarn" 2>>"$data/stderr.txt" &
pid=$!
if ! wid=$(timeout 180 xdotool search --sync --onlyvisible --pid "$pid" --name "Quarn" | head -n 1) ||
  [[ -z "$wid" ]]; then
  wid=
  fail "the window did not appear"
fi
sleep 2  # let the first frames run

# Positions below are at the default window size (1480x920), measured on its pictures.
sign_in || fail "the sign-in was never sent"
# The first event ("Sonntagsmesse") is selected once the list is loaded.
space=6ba7b810-9dad-41d1-80b4-00c04fd430c8
wait_for_request "GET /api/v1/event-spaces/$space" 120 || fail "the first event was not selected"
sleep 3
log=$(quarn_log)
[[ -n "$log" ]] || fail "no quarn.log was written"

# The input panel of "Bühne": the device field opens its list; the tone's monitor is
# its third row (after ALSA's "default" and "Sine source at 440 Hz"). "Signal prüfen"
# below the fields starts the signal check; its capture must come up.
device_x=238 device_y=606
tone_row_x=88 tone_row_y=675
check_x=75 check_y=731
checking=0
for attempt in $(seq 4); do
  before=$(logged_lines "$log")
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  click_at "$device_x" "$device_y"
  sleep 1
  click_at "$tone_row_x" "$tone_row_y"
  sleep 1
  click_at "$check_x" "$check_y"
  if wait_for_log "Befehl preview erfolgreich" 60 "$before" && wait_for_log "starting → capturing" 60 "$before"; then
    checking=1
    break
  fi
  echo "attempt $attempt: the signal check did not start capturing"
  tail -n +$((before + 1)) "$log" || true
  press Escape
done
[[ $checking -eq 1 ]] || fail "the signal check never captured"
sleep 3  # the check must have run a while before the start accepts it

# "Übertragung starten" in the top bar opens the start dialog; its "Starten" puts the
# event on air (prepare, encoder access, ingest start).
toggle_x=1162 toggle_y=66
start_x=960 start_y=609
broadcast=c56a4180-65aa-42ec-a945-5fd21dec0538
# Clicks the top bar's toggle, then a dialog's button, until the stand-in sees REQUEST;
# a dialog left open by a missed click is closed with Escape before the next try.
toggle_and_confirm() {
  local button_x=$1 button_y=$2 request=$3 attempt
  for attempt in $(seq 4); do
    xdotool windowfocus --sync "$wid" 2>/dev/null || true
    click_at "$toggle_x" "$toggle_y"
    sleep 2
    click_at "$button_x" "$button_y"
    wait_for_request "$request" 60 && return 0
    echo "attempt $attempt: no \"$request\" after 60 s"
    press Escape
  done
  return 1
}
toggle_and_confirm "$start_x" "$start_y" "POST /api/v1/events/$broadcast/ingest/start" ||
  fail "the broadcast was never started"

# icecast lists the mount, and its byte count grows.
mount_bytes() {
  python3 - "$icecast_port" "$admin_password" <<'EOF'
import base64, re, sys, urllib.request
port, password = sys.argv[1], sys.argv[2]
request = urllib.request.Request(f"http://127.0.0.1:{port}/admin/stats")
request.add_header("Authorization", "Basic " + base64.b64encode(f"admin:{password}".encode()).decode())
stats = urllib.request.urlopen(request, timeout=10).read().decode()
found = re.search(r'<source mount="/buehne\.mp3">.*?<total_bytes_read>(\d+)</total_bytes_read>', stats, re.S)
print(found.group(1) if found else "")
EOF
}
first=
for _ in $(seq 120); do
  first=$(mount_bytes 2>/dev/null || true)
  [[ -n "$first" ]] && break
  sleep 0.5
done
[[ -n "$first" ]] || fail "icecast does not list /buehne.mp3"
grown=0
for _ in $(seq 60); do
  sleep 1
  now=$(mount_bytes 2>/dev/null || true)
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
