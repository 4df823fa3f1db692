# Sourced by the flows that put an event on air with real sound, after
# stand_in_flow.sh: a PulseAudio server of the flow's own playing a 440 Hz tone,
# Debian's icecast2 on a free loopback port and the stand-in handing out encoder access
# to it (`start_on_air_fixtures`); Quarn's window signed in, the tone's monitor picked
# for the first event's source, the signal check running and the event on air
# (`go_on_air`). The flow sets `data`, `requests`, `stand_in`, `quarn`, the functions
# `fail` and `quarn_log`, and stops the pids this leaves in `pid`, `server_pid`,
# `pulse_pid`, `icecast_pid`, `room_pids` and `tone_holder_pids`.
#
# A flow that sets `on_air_sources=2` first gets the long-running show: a second tone
# (660 Hz, played into a sink of its own as the first) for the event's second source
# "Empore", two stand-in room services that publish a translated channel each, and two
# 2-channel null sinks, "monitor_out" (the default output, where the monitor plays) and
# "route_out" (an output pair for a route), in place of the sine source and the
# 8-channel sink; `monitor_and_route` then routes the second channel and monitors the
# first.
#
# Sound: besides the sine source and the 8-channel null sink, the tone is played by
# module-sine into a 1-channel null sink whose monitor is captured. PulseAudio's
# module-sine-source renders in fixed 2-second blocks, and a 2-second burst is more
# than the capture ring holds (a quarter of a second), so capturing it ends in an
# overflow by design; the monitor of a sink that is played into delivers evenly.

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

room_pids=()
two_sources() { [[ "${on_air_sources:-1}" == 2 ]]; }

# A stand-in room service publishing channel CHANNEL of the broadcast; adds its
# address to `rooms`. Its standard input is a pipe this shell holds open: it ends with the flow.
start_room_service() {
  local channel=$1 folder="$data/room-$1"
  mkdir -p "$folder"
  mkfifo "$folder/in"
  exec {room_in}<>"$folder/in"
  node "$here/room-service/room_service.js" <"$folder/in" >"$folder/out.txt" 2>"$folder/err.txt" &
  room_pids+=("$!")
  local room_port=
  for _ in $(seq 300); do
    room_port=$(grep -o '"port": *[0-9]*' "$folder/out.txt" 2>/dev/null | grep -o '[0-9]*$' || true)
    [[ -n "$room_port" ]] && break
    sleep 0.1
  done
  if [[ -z "$room_port" ]]; then cat "$folder/err.txt" >&2; return 1; fi
  # The publisher and track the stand-in's grant names.
  curl -sf -X POST "http://127.0.0.1:$room_port/control" \
    -d "{\"publisher\":\"vestralink-worker-$broadcast\",\"trackName\":\"channel/$channel\"}" >/dev/null || return 1
  rooms+=("ws://127.0.0.1:$room_port")
}

start_on_air_fixtures() {
  # PulseAudio with its own runtime folder (as root it warns and runs).
  pulse_home="$data/pulse"
  mkdir -m 700 "$pulse_home"
  # The sine source and the 8-channel sink as the flows have used them; the long run has
  # its own order: the first sink loaded is the default (where the monitor plays), and
  # the device lists keep PulseAudio's order, so the route's sink comes second.
  local modules=(-L "module-sine-source source_name=tone rate=48000 frequency=440"
    -L "module-null-sink sink_name=tone_sink channels=1 rate=48000 sink_properties=device.description=Tongenerator"
    -L "module-sine sink=tone_sink frequency=440"
    -L "module-null-sink sink_name=out8 channels=8")
  if two_sources; then
    modules=(-L "module-null-sink sink_name=monitor_out channels=2 rate=48000 sink_properties=device.description=Monitor"
      -L "module-null-sink sink_name=route_out channels=2 rate=48000 sink_properties=device.description=Ausgang"
      -L "module-null-sink sink_name=tone_sink channels=1 rate=48000 sink_properties=device.description=Tongenerator"
      -L "module-sine sink=tone_sink frequency=440"
      -L "module-null-sink sink_name=tone2_sink channels=1 rate=48000 sink_properties=device.description=Tongenerator2"
      -L "module-sine sink=tone2_sink frequency=660")
  fi
  XDG_RUNTIME_DIR="$pulse_home" HOME="$pulse_home" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
    -L module-native-protocol-unix "${modules[@]}" >"$data/pulse.txt" 2>&1 &
  pulse_pid=$!
  for _ in $(seq 300); do [[ -S "$pulse_home/pulse/native" ]] && break; sleep 0.1; done
  [[ -S "$pulse_home/pulse/native" ]] || fail "PulseAudio did not start"
  export PULSE_SERVER="unix:$pulse_home/pulse/native"
  local last_source=tone_sink.monitor
  two_sources && last_source=tone2_sink.monitor
  for _ in $(seq 300); do pactl list short sources 2>/dev/null | grep -q "$last_source" && break; sleep 0.1; done
  pactl list short sources | grep -q "$last_source" || fail "PulseAudio does not list $last_source"
  # A null sink that only module-sine plays into renders in blocks of its longest
  # latency, 2 s: a recorder that joins its monitor then waits up to that long for its
  # first period, which the capture's 2-second silence limit takes for a dead input (a
  # sound card does not do that). A recorder that asks for a short latency from the
  # start keeps the tone sinks' blocks short.
  local monitor
  tone_holder_pids=()
  for monitor in tone_sink.monitor $(two_sources && echo tone2_sink.monitor); do
    parec -d "$monitor" --latency-msec=20 --raw >/dev/null 2>>"$data/pulse.txt" &
    tone_holder_pids+=($!)
  done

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

  broadcast=c56a4180-65aa-42ec-a945-5fd21dec0538
  rooms=()
  if two_sources; then
    # The stand-in's two translated channels, the first from "Bühne", the second from "Empore".
    channel_a=2f6b8d1e-7c3a-4e9f-b5d0-8a1c3e5f7b96
    channel_b=8e4a2c6f-1b9d-4f3e-a7c5-6d0b2e4f8a13
    local channel
    for channel in "$channel_a" "$channel_b"; do
      start_room_service "$channel" || fail "the room service of channel $channel did not start"
    done
  fi
  start_stand_in "$stand_in" "$icecast_port" "$data/source-password" "${rooms[@]}" || fail "the stand-in did not start"
}

# Clicks through the window until the event is on air; sets `wid` and `log`.
go_on_air() {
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
  # below the fields saves the source's device and starts the signal check of every
  # source with one; its capture must come up. With two sources the panel lists them
  # above the fields (a click on one shows its fields, lower by the list): "Bühne"
  # takes the first tone's monitor, "Empore" the second's (the fourth and fifth rows,
  # after "default" and the monitors of the two output sinks).
  device_x=238 device_y=606
  tone_row_x=88 tone_row_y=675
  check_x=75 check_y=731
  if two_sources; then
    device_x=131 device_y=665
    tone_row_y=753
    check_y=790
  fi
  # Picks the device row at TONE_Y for the source whose row is at ROW_Y (none: the only
  # source) and starts the check, until it captures.
  check_source() {
    local row_y=$1 tone_y=$2 attempt
    for attempt in $(seq 4); do
      before=$(logged_lines "$log")
      xdotool windowfocus --sync "$wid" 2>/dev/null || true
      if [[ -n "$row_y" ]]; then
        click_at 76 "$row_y"
        sleep 1
      fi
      click_at "$device_x" "$device_y"
      sleep 1
      click_at "$tone_row_x" "$tone_y"
      sleep 1
      click_at "$check_x" "$check_y"
      if wait_for_log "Befehl preview erfolgreich" 60 "$before" && wait_for_log "starting → capturing" 60 "$before"; then
        return 0
      fi
      echo "attempt $attempt: the signal check did not start capturing"
      tail -n +$((before + 1)) "$log" || true
      press Escape
    done
    return 1
  }
  if two_sources; then
    check_source 398 "$tone_row_y" || fail "the signal check of \"Bühne\" never captured"
    check_source 466 $((tone_row_y + 19)) || fail "the signal check of both sources never captured"
  else
    check_source "" "$tone_row_y" || fail "the signal check never captured"
  fi
  sleep 3  # the check must have run a while before the start accepts it

  # "Übertragung starten" in the top bar opens the start dialog; its "Starten" puts the
  # event on air (prepare, encoder access, ingest start).
  toggle_x=1162 toggle_y=66
  start_x=960 start_y=609
  two_sources && start_y=676  # the dialog lists a device per source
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
}

# Streams PulseAudio plays into the sink SINK ("route_out").
sink_streams() {
  local index
  index=$(pactl list short sinks | awk -v name="$1" '$2 == name {print $1}')
  pactl list short sink-inputs | awk -v sink="$index" '$2 == sink' | wc -l
}
# Waits until SINK has a stream of ours.
wait_for_stream() {
  local sink=$1 seconds=$2
  for _ in $(seq $((seconds * 2))); do
    (($(sink_streams "$sink") > 0)) && return 0
    sleep 0.5
  done
  return 1
}

# On air with two sources: the second channel ("Englisch") is routed to the output pair
# of "route_out", then the first ("Ukrainisch") is monitored on the default output
# ("monitor_out"); in that order, as choosing another channel's row ends its monitor.
# Each must play into its sink.
monitor_and_route() {
  uk_row_x=328 uk_row_y=278
  en_row_x=328 en_row_y=360
  # In the monitor panel of the chosen channel: "Audioausgang" opens the route's
  # section, whose field lists "Kein Audioausgang", the default output's pairs and then
  # "Ausgang · PULSE · OUT 1–2"; the check box below switches the route on. "Anhören"
  # at the panel's top starts the monitor.
  output_section_x=1165 output_section_y=623
  output_field_x=1261 output_field_y=729
  route_row_x=1150 route_row_y=583
  enable_x=1104 enable_y=845
  listen_x=1269 listen_y=217
  local attempt routed=0 monitored=0
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  click_at "$en_row_x" "$en_row_y"
  sleep 1
  click_at "$output_section_x" "$output_section_y"
  sleep 1
  for attempt in $(seq 3); do
    xdotool windowfocus --sync "$wid" 2>/dev/null || true
    click_at "$output_field_x" "$output_field_y"
    sleep 1
    click_at "$route_row_x" "$route_row_y"
    sleep 1
    click_at "$enable_x" "$enable_y"
    if wait_for_stream route_out 60; then routed=1; break; fi
    echo "attempt $attempt: the route did not play into route_out"
    press Escape
  done
  ((routed)) || fail "the route never played"
  for attempt in $(seq 3); do
    xdotool windowfocus --sync "$wid" 2>/dev/null || true
    click_at "$uk_row_x" "$uk_row_y"
    sleep 1
    click_at "$listen_x" "$listen_y"
    if wait_for_stream monitor_out 60; then monitored=1; break; fi
    echo "attempt $attempt: the monitor did not play into monitor_out"
  done
  ((monitored)) || fail "the monitor never played"
}

# The bytes icecast has read for MOUNT ("/buehne.mp3"), empty while it lists none.
mount_bytes() {
  python3 - "$icecast_port" "$admin_password" "$1" <<'EOF'
import base64, re, sys, urllib.request
port, password, mount = sys.argv[1], sys.argv[2], sys.argv[3]
request = urllib.request.Request(f"http://127.0.0.1:{port}/admin/stats")
request.add_header("Authorization", "Basic " + base64.b64encode(f"admin:{password}".encode()).decode())
stats = urllib.request.urlopen(request, timeout=10).read().decode()
found = re.search(r'<source mount="' + re.escape(mount) + r'">.*?<total_bytes_read>(\d+)</total_bytes_read>', stats, re.S)
print(found.group(1) if found else "")
EOF
}
