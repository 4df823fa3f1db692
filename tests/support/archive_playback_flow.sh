#!/usr/bin/env bash
# Archive playback with real sound: a PulseAudio server of the test's own whose only
# sink is a stereo null sink (so it is the default output), then the archive playback
# test of the app's test binary, which plays a recorded tone from a stand-in server on
# that sink and records the sink's monitor with parec. PulseAudio is stopped by the pid
# started here.
#
#   archive_playback_flow.sh QUARN_APP_TESTS
set -euo pipefail
tests=$1
here=$(cd "$(dirname "$0")" && pwd)
data=$(mktemp -d "${TMPDIR:-/tmp}/quarn-archive-play-XXXXXX")
pulse_pid=
# shellcheck source=stand_in_flow.sh
source "$here/stand_in_flow.sh"
cleanup() {
  stop_pid "$pulse_pid"
  rm -rf "$data"
}
trap cleanup EXIT

pulse_home="$data/pulse"
mkdir -m 700 "$pulse_home"
XDG_RUNTIME_DIR="$pulse_home" HOME="$pulse_home" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
  -L module-native-protocol-unix \
  -L "module-null-sink sink_name=archive_out channels=2 rate=48000 sink_properties=device.description=Archivausgang" \
  >"$data/pulse.txt" 2>&1 &
pulse_pid=$!
for _ in $(seq 300); do [[ -S "$pulse_home/pulse/native" ]] && break; sleep 0.1; done
if [[ ! -S "$pulse_home/pulse/native" ]]; then
  echo "PulseAudio did not start"; cat "$data/pulse.txt"; exit 1
fi
export PULSE_SERVER="unix:$pulse_home/pulse/native"
export XDG_RUNTIME_DIR="$pulse_home"
for _ in $(seq 300); do pactl list short sinks 2>/dev/null | grep -q archive_out && break; sleep 0.1; done
pactl set-default-sink archive_out
# libpulse keeps a few allocations of its own until the process ends; only those are
# not reported as leaks.
printf 'leak:libpulse.so\n' >"$data/lsan.supp"
LSAN_OPTIONS="suppressions=$data/lsan.supp" QUARN_ARCHIVE_SINK=archive_out "$tests" --gtest_filter='ArchivePlaybackOnASink.*'
