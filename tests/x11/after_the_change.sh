#!/usr/bin/env bash
# An X connection that fails once the lock change has gone out, played by a
# proxy in front of Xvfb: the line never says, or lets status 2 say, that
# nothing changed when it may have. Where the connection is lost, a new one
# tells what the server did; where it shows the change made, the run has
# done its job: the line, and the message with status 0.
set -u
bin=$1
x_proxy=$2
. "$(dirname "$0")/../lib.sh"
scratch_dir
unset KBSTATE_FILE WAYLAND_DISPLAY WAYLAND_SOCKET XDG_SESSION_TYPE
start_test_xvfb
real=${DISPLAY#:}
caps() { xset q | sed -n 's/.*Caps Lock: *\([a-z]*\).*/\1/p'; }

# mode | standard output and status | the line, after "capon: "
while IFS='|' read -r mode result line; do
  mode=$(echo $mode) result=$(echo $result) line=$(echo $line)
  [ "$(caps)" == off ] || xdotool key Caps_Lock
  "$x_proxy" "$real" "$mode" >"$work/proxy" &
  proxy=$!
  stop_at_exit $proxy
  wait_for_file "$work/proxy" || { echo "FAIL the proxy never named its display"; echo "0 passed, 1 failed"; exit 1; }
  n=$(head -1 "$work/proxy")
  LOCKKEYS_X_TIMEOUT=1 DISPLAY=:$n run capon
  expect "change $mode: output and status" "${result//\\n/$'\n'}" "$out"
  expect "change $mode: the line" "capon: ${line//N/$n}" "$err"
  # Stopped first: a stalled connection holds the server grabbed.
  kill $proxy
  wait $proxy 2>/dev/null
  rm -f "/tmp/.X11-unix/X$n"
  expect "change $mode: Caps Lock" "$([ "$mode" == drop ] && echo off || echo on)" "$(caps)"
done <<'CASES'
close | cap lock is on\nstatus 0 | lost the connection to X display :N: the change went out, and a new connection shows it made
drop  | status 2                 | lost the connection to X display :N: the change went out, and a new connection shows nothing changed
stall | status 2                 | cannot use X display :N: no answer within 1 s; the change went out, and may have been made
CASES
finish
