#!/usr/bin/env bash
# Servers that misbehave after the connection setup, played by a fake X
# server: each ends the program with one line and status 2, never with no
# word or a wait for ever.
set -u
bin=$1
fake_server=$2
no_memfd=$3
. "$(dirname "$0")/../harness.sh"
scratch_dir
unset KBSTATE_FILE WAYLAND_DISPLAY WAYLAND_SOCKET XDG_SESSION_TYPE

# start_server MODE: a fake server of that mode; sets server and n.
start_server() {
  rm -f "$work/display"
  "$fake_server" "$1" >"$work/display" &
  server=$!
  stop_at_exit $server
  wait_for_file "$work/display" || { echo "FAIL the stand-in X server never named its display"; echo "0 passed, 1 failed"; exit 1; }
  n=$(head -1 "$work/display")
}
stop_server() {
  kill $server 2>/dev/null
  wait $server 2>/dev/null
}

# mode | program | timeout setting | the line
while IFS='|' read -r mode program timeout line; do
  mode=$(echo $mode) program=$(echo $program) timeout=$(echo $timeout)
  line=$(echo $line)
  start_server "$mode"
  LOCKKEYS_X_TIMEOUT=$timeout DISPLAY=:$n run $program
  expect "$program, server $mode: status" "status 2" "$out"
  expect "$program, server $mode: the one line" "${line//N/$n}" "$err"
  stop_server
done <<'CASES'
close  | capstat | 2 | capstat: lost the connection to X display :N
close  | capoff  | 2 | capoff: lost the connection to X display :N
no-xkb | capstat | 2 | capstat: request refused by X display :N: BadImplementation (server does not implement operation)
no-xkb | capon   | 2 | capon: request refused by X display :N: BadImplementation (server does not implement operation)
silent | capstat | 1 | capstat: cannot use X display :N: no answer within 1 s
silent | capnumoff | 1 | capnumoff: cannot use X display :N: no answer within 1 s
CASES

# A parent that blocks SIGALRM (the mask survives exec) does not turn the
# wait off.
start_server silent
LOCKKEYS_X_TIMEOUT=1 DISPLAY=:$n run_command perl -MPOSIX -e \
  'sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGALRM)); exec @ARGV' "$bin/capstat"
expect "SIGALRM blocked: the wait still ends" "status 2" "$out"
expect "SIGALRM blocked: the line" "capstat: cannot use X display :$n: no answer within 1 s" "$err"

# A wait that is not 1 to 3600 plain seconds: one line naming the setting.
for timeout in 0 3601 "1 " " 1" +1 -18446744073709551615 99999999999999999999 1e3; do
  LOCKKEYS_X_TIMEOUT=$timeout DISPLAY=:$n run capstat
  expect "LOCKKEYS_X_TIMEOUT=$(printf %q "$timeout"): status" "status 2" "$out"
  expect "LOCKKEYS_X_TIMEOUT=$(printf %q "$timeout"): the line" \
    "capstat: LOCKKEYS_X_TIMEOUT must be whole seconds from 1 to 3600, not \"$timeout\"" "$err"
done
stop_server

# Where memfd_create is refused, Xlib's words are caught all the same.
start_server close
LD_PRELOAD=$no_memfd DISPLAY=:$n run capstat
expect "memfd_create refused: status" "status 2" "$out"
expect "memfd_create refused: the line" "capstat: lost the connection to X display :$n" "$err"
stop_server
finish
