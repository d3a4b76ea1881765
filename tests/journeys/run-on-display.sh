#!/usr/bin/env bash
# Runs a journey test as a user's session runs the program: on an X display of
# its own (Xvfb) with a window manager (openbox) and a private session bus.
# Listing the tests needs none of it.
set -euo pipefail
for argument in "$@"; do
  if [[ $argument == --gtest_list_tests ]]; then
    QT_QPA_PLATFORM=offscreen exec "$@"
  fi
done

session=$(mktemp -d "${TMPDIR:-/tmp}/tidewell-display.XXXXXX")
xvfb_pid=
wm_pid=
finish() {
  [[ -n $wm_pid ]] && kill "$wm_pid" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$session"
}
trap finish EXIT

# Xvfb picks a free display and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp -noreset 3>"$session/display" 2>"$session/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 200); do
  [[ -s $session/display ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$session/xvfb.log" >&2; exit 1; }
  sleep 0.05
done
export DISPLAY=:$(head -n1 "$session/display")
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

openbox --sm-disable >"$session/openbox.log" 2>&1 &
wm_pid=$!
# The window manager has taken the screen once it names itself on the root window.
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done

status=0
dbus-run-session -- "$@" || status=$?
if ((status > 128)); then
  echo "The journey ended by signal $((status - 128))." >&2
fi
exit "$status"
