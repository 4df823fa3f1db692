# Sourced by the window flows that drive Quarn against the stand-in server: stopping a
# process by its pid, the stand-in and the server profile that points at it, the
# request log, pointer clicks and key presses at the window WID, and the sign-in.
# The flow sets `data` (its temporary folder) and `requests` (the request log) first.

# Stops the process TARGET (a pid this flow started): SIGTERM, then SIGKILL after 5 s.
stop_pid() {
  local target=$1
  if [[ -n "$target" ]] && kill -0 "$target" 2>/dev/null; then
    kill "$target" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$target" 2>/dev/null || return 0; sleep 0.1; done
    kill -9 "$target" 2>/dev/null || true
  fi
}

# Waits (a starved machine may need long) until the request log holds this line after
# its first FROM lines (0 when not given).
wait_for_request() {
  local line=$1 seconds=$2 from=${3:-0}
  for _ in $(seq $((seconds * 10))); do
    tail -n +$((from + 1)) "$requests" 2>/dev/null | grep -qxF -- "$line" && return 0
    sleep 0.1
  done
  return 1
}
logged_lines() { wc -l <"${1:-$requests}" 2>/dev/null || echo 0; }

# Starts the stand-in (STAND_IN, then its optional arguments) and writes the server
# profile that points at it into the settings folder as the program makes it (private
# at every level it creates). Sets `server_pid` and `port`; 1 when it did not start.
start_stand_in() {
  local program=$1
  shift
  "$program" "$requests" "$data/port" "$@" >"$data/stand-in.txt" 2>&1 &
  server_pid=$!
  for _ in $(seq 600); do [[ -s "$data/port" ]] && break; sleep 0.1; done
  if [[ ! -s "$data/port" ]]; then echo "the stand-in did not start"; cat "$data/stand-in.txt"; return 1; fi
  port=$(cat "$data/port")
  local settings="$data/halvendorf/vestralink-quarn-native/data"
  mkdir -p -m 700 "$data/halvendorf" "$data/halvendorf/vestralink-quarn-native" "$settings"
  cat >"$settings/server-profiles.json" <<EOF
{
  "version": 2,
  "active_id": "3f2504e0-4f89-41d3-9a0c-0305e82c3301",
  "profiles": [
    {"id": "3f2504e0-4f89-41d3-9a0c-0305e82c3301", "name": "Stand-in", "server_url": "http://127.0.0.1:$port/"}
  ]
}
EOF
}

# A short click at X Y of the window `wid`: ImGui takes a press that goes down and up
# between two frames, while the dialogs' footer buttons lose one held over several.
click_at() {
  xdotool mousemove --window "$wid" "$1" "$2" || true
  sleep 0.4
  xdotool click 1 || true
  sleep 0.6
}
press() {
  # Through XTEST to the focused window, held long enough for a slow frame to see it.
  xdotool keydown "$1" || true
  sleep 0.3
  xdotool keyup "$1" || true
  sleep 0.3
}

# Types the user name and password into the sign-in card (its fields at the default
# window size, 1480x920) and sends it with Enter. A starved machine may drop keys or be
# slow to focus: the whole entry is tried again (the fields are emptied first) until
# the sign-in request arrives; 1 when it never does.
sign_in() {
  local attempt
  for attempt in $(seq 4); do
    xdotool windowfocus --sync "$wid" 2>/dev/null || true
    click_at 738 490
    press ctrl+a
    xdotool type --delay 120 "ana" || true
    sleep 0.5
    click_at 690 560
    press ctrl+a
    xdotool type --delay 120 "geheim-123" || true
    sleep 0.5
    press Return
    wait_for_request "POST /api/v1/auth/login" 60 && return 0
    echo "attempt $attempt: no sign-in request after 60 s"
  done
  return 1
}
