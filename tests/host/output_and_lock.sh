#!/usr/bin/env bash
# Output that cannot be written, and the lock that keeps another writer's
# change from being undone.
set -u
bin=$1
full_pipe=$2
one_byte_writes=$3
. "$(dirname "$0")/../harness.sh"
scratch_dir
export KBSTATE_FILE=$work/state
unset DISPLAY

# A message that does not get out is a failure: status 1 and one line on
# stderr; the byte, already changed, stays changed.
while read -r program before after; do
  for sink in full closed; do
    put_byte "$KBSTATE_FILE" "$before"
    if [ $sink == full ]; then
      timeout 10 "$bin/$program" >/dev/full 2>"$work/err"
    else
      timeout 10 "$bin/$program" >&- 2>"$work/err"
    fi
    status=$?
    name="$program, stdout $sink"
    expect "$name: status" 1 "$status"
    expect "$name: stderr lines" 1 "$(grep -c '' "$work/err")"
    expect_like "$name: stderr" "$program: cannot write to standard output: *" "$(cat "$work/err")"
    expect "$name: byte" "$after" "$(get_bytes "$KBSTATE_FILE")"
  done
done <<'CASES'
capoff    60 20
capon     20 40
capnumoff 60 00
capstat   40 40
CASES

# A non-blocking standard output that is full for now is waited for: the
# reader drains it half a second later and gets the whole message.
put_byte "$KBSTATE_FILE" 60
expect "capoff into a full non-blocking pipe" "status 0"$'\n'"waited"$'\n'"cap lock is off" \
  "$(timeout 10 "$full_pipe" --cpu "$bin/capoff")"
expect "capstat into a full non-blocking pipe" "status 0"$'\n'"cap lock is off" "$(timeout 10 "$full_pipe" "$bin/capstat")"

# A standard output that takes a byte a write still gets the whole message.
put_byte "$KBSTATE_FILE" 60
LD_PRELOAD=$one_byte_writes run capnumoff
expect "a byte a write: the whole message" "caplock is off and num lock is off"$'\n'"status 0" "$out"

# The lock is let go before the message goes out: a program whose output
# blocks keeps no other process from the byte meanwhile.
put_byte "$KBSTATE_FILE" 60
"$full_pipe" --blocking --drain-after 2000 "$bin/capoff" >"$work/blocked" &
blocked=$!
sleep 0.5
flock -n "$KBSTATE_FILE" true
expect "output blocked: the state file is free" 0 $?
wait $blocked
expect "output blocked: then the message" "status 0"$'\n'"cap lock is off" "$(cat "$work/blocked")"

# Standard error gets the same care: a full non-blocking one is waited
# for, and one whose reader has gone makes no signal of it: status 2, as
# for any failure to reach the byte.
missing=$work/no-such-file
expect "a failing run, stderr a full non-blocking pipe" \
  "status 2"$'\n'"waited"$'\n'"capoff: cannot open $missing: No such file or directory" \
  "$(KBSTATE_FILE=$missing timeout 10 "$full_pipe" --stderr --cpu "$bin/capoff")"
expect "a failing run, stderr's reader gone" "status 2" \
  "$(KBSTATE_FILE=$missing timeout 10 "$full_pipe" --stderr --reader-gone "$bin/capoff")"

# Another process holds the lock, as a keyboard handler busy with the byte
# would: the command must wait, and its result must keep that process's
# change (Scroll Lock switched on while the command waited).
while read -r program before keystroke after; do
  put_byte "$KBSTATE_FILE" "$before"
  exec 9<>"$KBSTATE_FILE"
  flock -x 9
  "$bin/$program" >"$work/out" 2>&1 &
  pid=$!
  sleep 0.3
  waiting=no
  kill -0 $pid 2>/dev/null && waiting=yes
  expect "$program: waits for the lock" yes "$waiting"
  printf "\\x$keystroke" | dd of="$KBSTATE_FILE" conv=notrunc status=none
  flock -u 9
  exec 9>&-
  wait $pid
  expect "$program under lock: status" 0 $?
  expect "$program under lock: byte keeps the change" "$after" "$(get_bytes "$KBSTATE_FILE")"
done <<'CASES'
capoff    40 50 10
capon     20 21 41
capnumoff 60 70 10
CASES

finish
