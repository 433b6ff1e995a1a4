#!/usr/bin/env bash
# Runs a command inside the services the tests meet for real: a private D-Bus
# session bus, an unlocked gnome-keyring (Secret Service) and an Xvfb display.
# Usage: scripts/test-env.sh [--own-bus] <command...>
# --own-bus: inside a suite's environment already, the command still gets a
# session bus and a gnome-keyring of its own (and the suite's display), so
# that programs which all write the client's one web-session entry run side
# by side, each in a keyring nobody else writes.
# It does not isolate the network; the test command wraps it in `unshare -n`.
set -euo pipefail
if [ "${1:-}" = "--own-bus" ]; then
  shift
  unset OV_TEST_ENV_INNER
  export OV_TEST_ENV_KEEP_DISPLAY=1
fi
if [ -z "${OV_TEST_ENV_INNER:-}" ]; then
  export OV_TEST_ENV_INNER=1
  exec dbus-run-session -- "$0" "$@"
fi
keep_display=0
if [ -n "${OV_TEST_ENV_KEEP_DISPLAY:-}" ] && [ -n "${DISPLAY:-}" ]; then keep_display=1; fi
unset OV_TEST_ENV_KEEP_DISPLAY

work="$(mktemp -d /tmp/ov-test-env.XXXXXX)"
cleanup() {
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "${keyring_pid:-}" ] && kill "$keyring_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A fresh keyring home so the tests never touch a user's real secrets.
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="${XDG_CACHE_HOME:-$work/cache}"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# Each wait below is for a service to come up, looked at every 0.1 s for at
# most a minute (a loaded machine with the sanitizer suite beside others can
# take seconds to start one); it ends as soon as the service is there.
wait_steps=600

# gnome-keyring: --unlock reads a throw-away password on stdin and creates the
# login collection; the daemon takes org.freedesktop.secrets on our bus.
mkdir -p "$XDG_DATA_HOME/keyrings"
eval "$(printf 'ov-test' | gnome-keyring-daemon --unlock --components=secrets --daemonize 2>/dev/null)"
keyring_pid="${GNOME_KEYRING_PID:-}"
for _ in $(seq "$wait_steps"); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
      string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then break; fi
  sleep 0.1
done

if [ -z "${OV_NO_XVFB:-}" ] && [ "$keep_display" = 0 ]; then
  # Xvfb picks a free display number itself and writes it once it listens;
  # -noreset keeps the server up when its last client goes.
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq "$wait_steps"); do [ -s "$work/display" ] && break; sleep 0.1; done
  if [ ! -s "$work/display" ]; then
    echo "test-env: Xvfb did not start" >&2
    exit 1
  fi
  export DISPLAY=":$(head -n1 "$work/display")"
  for _ in $(seq "$wait_steps"); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
# The speech engine's threads (whisper.cpp through OpenMP) spin at each of
# their barriers by default: with the suite's other tests on every processor
# they take the time of the thread they wait for, and a transcription runs
# fourteen times slower (the voice tests beside eight busy loops: over 380 s
# spinning, 28 s waiting passively). The tests' threads wait passively.
export OMP_WAIT_POLICY="${OMP_WAIT_POLICY:-PASSIVE}"
"$@"
