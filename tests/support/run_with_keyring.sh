#!/usr/bin/env bash
# Runs a command against a private Secret Service: a new D-Bus session bus, HOME in a
# temporary folder, and gnome-keyring's secrets component with an unlocked "login"
# collection (a non-empty password creates it without a prompt). The daemon is
# stopped by its pid, the bus ends with dbus-run-session, the folder is removed.
set -euo pipefail

if [[ "${QUARN_KEYRING_INNER:-}" != 1 ]]; then
  home=$(mktemp -d "${TMPDIR:-/tmp}/quarn-keyring-XXXXXX")
  trap 'rm -rf "$home"' EXIT
  status=0
  HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
    XDG_RUNTIME_DIR="$home/run" QUARN_KEYRING_INNER=1 \
    dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi

mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# --daemonize is not used, so the pid printed is the daemon's own.
output=$(printf 'pw' | gnome-keyring-daemon --unlock --components=secrets)
eval "$output"  # GNOME_KEYRING_CONTROL and GNOME_KEYRING_PID
export GNOME_KEYRING_CONTROL
daemon_pid=${GNOME_KEYRING_PID:-}
stop_daemon() {
  if [[ -n "$daemon_pid" ]] && kill -0 "$daemon_pid" 2>/dev/null; then
    kill "$daemon_pid"
    for _ in $(seq 50); do kill -0 "$daemon_pid" 2>/dev/null || break; sleep 0.1; done
  fi
}
trap stop_daemon EXIT
"$@"
