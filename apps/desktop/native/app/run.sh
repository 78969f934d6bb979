#!/usr/bin/env bash
# `make run`: starts the program on the current display; without one, starts it under a private Xvfb
# and writes a picture of its main window to a file it names.
set -euo pipefail
build=${1:?usage: run.sh <build dir>}
app="$build/apps/desktop/native/app"

# VL_STAND_IN: a command that starts the stand-in service the pages were built against, listening on
# port VL_STAND_IN_PORT; it runs beside the program, in a process group of its own, and stops with it.
stand_in=
xvfb=
bus=
keyring=
session=
stop() {
  if [ -n "$stand_in" ]; then kill -- "-$stand_in" 2>/dev/null || true; fi
  if [ -n "$keyring" ]; then kill "$keyring" 2>/dev/null || true; fi
  if [ -n "$bus" ]; then kill "$bus" 2>/dev/null || true; fi
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  if [ -n "$session" ]; then rm -rf "$session"; fi
}
trap stop EXIT
if [ -n "${VL_STAND_IN:-}" ]; then
  setsid $VL_STAND_IN &
  stand_in=$!
  until (exec 3<>"/dev/tcp/127.0.0.1/${VL_STAND_IN_PORT:?}") 2>/dev/null; do
    if ! kill -0 "$stand_in" 2>/dev/null; then echo "the stand-in service did not start" >&2; exit 1; fi
    sleep 0.2
  done
fi

if [ -n "${DISPLAY:-}" ]; then
  "$app/velmora"
  exit
fi

exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
read -r -t 20 -u "$fd" number
export DISPLAY=":$number" GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1
# WebKit's web-process sandbox cannot start as root inside a container; this private server is one.
if [ "$(id -u)" = 0 ]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi
# The program keeps the sign-in and the device settings in the desktop's keyring. A private display
# has no desktop session: it gets a message bus and an unlocked keyring of its own, in a folder that
# goes with it (without them the keyring would wait on an unlock prompt nobody can answer).
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  session=$(mktemp -d /tmp/vl-run-session.XXXXXX)
  mkdir -m 700 "$session/run"
  printf '<busconfig><type>session</type><listen>unix:path=%s/bus</listen><policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n' \
    "$session" >"$session/bus.conf"
  { read -r address; read -r bus; } < <(dbus-daemon --config-file="$session/bus.conf" --fork --print-address=1 --print-pid=1)
  export DBUS_SESSION_BUS_ADDRESS="$address"
  printf run | HOME="$session" XDG_DATA_HOME="$session" XDG_RUNTIME_DIR="$session/run" \
    gnome-keyring-daemon --unlock --foreground --components=secrets >/dev/null 2>&1 &
  keyring=$!
  for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames 2>/dev/null |
      grep -q '"org.freedesktop.secrets"'; then break; fi
    sleep 0.1
  done
fi
shot="$(cd "$build" && pwd)/main-window.png"
"$app/velmora-snapshot" "$shot"
echo "No display: ran under Xvfb $DISPLAY; screenshot of the main window: $shot"
