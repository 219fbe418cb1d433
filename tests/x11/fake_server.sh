#!/usr/bin/env bash
# Servers that misbehave after the connection setup, played by a fake X
# server: each ends the program with one line and status 2, never with no
# word or a wait for ever.
set -u
bin=$1
fake_server=$2
. "$(dirname "$0")/../lib.sh"
scratch_dir
unset KBSTATE_FILE WAYLAND_DISPLAY WAYLAND_SOCKET XDG_SESSION_TYPE

# mode | program | timeout setting | the line
while IFS='|' read -r mode program timeout line; do
  mode=$(echo $mode) program=$(echo $program) timeout=$(echo $timeout)
  line=$(echo $line)
  rm -f "$work/display"
  "$fake_server" "$mode" >"$work/display" &
  server=$!
  stop_at_exit $server
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  n=$(head -1 "$work/display")
  LOCKKEYS_X_TIMEOUT=$timeout DISPLAY=:$n run $program
  expect "$program, server $mode: status" "status 2" "$out"
  expect "$program, server $mode: the one line" "${line//N/$n}" "$err"
  kill $server 2>/dev/null
  wait $server 2>/dev/null
done <<'CASES'
close  | capstat | 2 | capstat: lost the connection to X display :N
close  | capoff  | 2 | capoff: lost the connection to X display :N
no-xkb | capstat | 2 | capstat: request refused by X display :N: BadImplementation (server does not implement operation)
no-xkb | capon   | 2 | capon: request refused by X display :N: BadImplementation (server does not implement operation)
silent | capstat | 1 | capstat: cannot use X display :N: no answer within 1 s
silent | capnumoff | 1 | capnumoff: cannot use X display :N: no answer within 1 s
CASES
finish
