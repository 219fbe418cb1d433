#!/usr/bin/env bash
# An X connection that fails once the lock change has gone out, played by a
# proxy in front of Xvfb: the line never says, or lets status 2 say, that
# nothing changed when it may have. Where the connection is lost or a
# request refused, a new one tells what the server did; where it shows the
# change made, the run has done its job: the line, and the message with
# status 0. A run with nothing to change never says a change went out.
set -u
bin=$1
x_proxy=$2
full_pipe=$3
. "$(dirname "$0")/../harness.sh"
scratch_dir
unset KBSTATE_FILE WAYLAND_DISPLAY WAYLAND_SOCKET XDG_SESSION_TYPE
start_test_xvfb
real=${DISPLAY#:}
# locks: the locks on, as "caps num", "caps", "num" or "-".
locks() {
  xset q | awk '/Caps Lock:/ { print ($4 == "on" ? "caps" : "") ($8 == "on" ? " num" : "") }' |
    sed 's/^ //; s/^$/-/'
}
# set_locks LOCKS: the keys pressed that make them so.
set_locks() {
  local lock key
  for lock in caps:Caps_Lock num:Num_Lock; do
    key=${lock#*:} lock=${lock%:*}
    has=0 wants=0
    [[ " $(locks) " == *" $lock "* ]] && has=1
    [[ " $1 " == *" $lock "* ]] && wants=1
    [ $has == $wants ] || xdotool key $key
  done
  expect "locks set to $1" "$1" "$(locks)"
}

# The standard output: "-" a pipe read at once, "slow" one full at the
# start and drained after 1.5 s, past the 1 s wait: a run that goes on
# after a recovery is not ended by the wait, which is over with the
# conversation.
# mode | program | standard output | locks before | standard output and status | the line, after "PROGRAM: " | locks after
while IFS='|' read -r mode program reader before result line after; do
  mode=$(echo $mode) program=$(echo $program) reader=$(echo $reader) before=$(echo $before) result=$(echo $result)
  line=$(echo $line) after=$(echo $after)
  set_locks "$before"
  "$x_proxy" "$real" "$mode" >"$work/proxy" &
  proxy=$!
  stop_at_exit $proxy
  wait_for_file "$work/proxy" || { echo "FAIL the proxy never named its display"; echo "0 passed, 1 failed"; exit 1; }
  n=$(head -1 "$work/proxy")
  rm "$work/proxy"
  if [ "$reader" == slow ]; then
    # full_pipe says the status first, then what the program wrote.
    LOCKKEYS_X_TIMEOUT=1 DISPLAY=:$n run_command "$full_pipe" --drain-after 1500 "$bin/$program"
    out=${out%$'\n'status *}
    status=${out%%$'\n'*}
    said=${out#"$status"}
    out=${said#$'\n'}${said:+$'\n'}$status
  else
    LOCKKEYS_X_TIMEOUT=1 DISPLAY=:$n run $program
  fi
  expect "$mode $program, standard output $reader: output and status" "${result//\\n/$'\n'}" "$out"
  expect "$mode $program, standard output $reader: the line" "$program: ${line//N/$n}" "$err"
  # Stopped first: a stalled connection holds the server grabbed.
  kill $proxy
  wait $proxy 2>/dev/null
  rm -f "/tmp/.X11-unix/X$n"
  expect "$mode $program, standard output $reader: locks" "$after" "$(locks)"
done <<'CASES'
close   | capon     | -    | -        | cap lock is on\nstatus 0                 | lost the connection to X display :N: the change went out, and a new connection shows it made | caps
close   | capon     | slow | -        | cap lock is on\nstatus 0                 | lost the connection to X display :N: the change went out, and a new connection shows it made | caps
drop    | capon     | -    | -        | status 2                                 | lost the connection to X display :N: the change went out, and a new connection shows nothing changed | -
stall   | capon     | -    | -        | status 2                                 | cannot use X display :N: no answer within 1 s; the change went out, and may have been made | caps
partial | capnumoff | -    | caps num | status 2                                 | lost the connection to X display :N: the change went out, and may have been made | num
close   | capnumoff | -    | caps num | caplock is off and num lock is off\nstatus 0 | lost the connection to X display :N: the change went out, and a new connection shows it made | -
drop    | capnumoff | -    | caps num | status 2                                 | lost the connection to X display :N: the change went out, and a new connection shows nothing changed | caps num
refuse  | capoff    | -    | caps num | cap lock is off\nstatus 0                | request refused by X display :N: BadValue (integer parameter out of range for operation); the change went out, and a new connection shows it made | num
refuse  | capoff    | slow | caps num | cap lock is off\nstatus 0                | request refused by X display :N: BadValue (integer parameter out of range for operation); the change went out, and a new connection shows it made | num
ungrab  | capoff    | -    | num      | status 2                                 | lost the connection to X display :N | num
CASES
finish
