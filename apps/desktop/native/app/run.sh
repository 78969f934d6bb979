#!/usr/bin/env bash
# `make run`: starts the program on the current display; without one, starts it under a private Xvfb
# and writes a picture of its main window to a file it names.
set -euo pipefail
build=${1:?usage: run.sh <build dir>}
app="$build/apps/desktop/native/app"

if [ -n "${DISPLAY:-}" ]; then
  exec "$app/velmora"
fi

exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
read -r -t 20 -u "$fd" number
export DISPLAY=":$number" GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1
# WebKit's web-process sandbox cannot start as root inside a container; this private server is one.
if [ "$(id -u)" = 0 ]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi
shot="$(cd "$build" && pwd)/main-window.png"
"$app/velmora-snapshot" "$shot"
echo "No display: ran under Xvfb $DISPLAY; screenshot of the main window: $shot"
