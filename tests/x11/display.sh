#!/usr/bin/env bash
# The host programs on a real X server (Xvfb), watched from outside with
# xset and xdotool.
set -u
bin=$1
probe=$2
xlib_calls=$3
full_pipe=$4
dead_x_display=$5
. "$(dirname "$0")/../harness.sh"
scratch_dir
unset KBSTATE_FILE

start_test_xvfb

# "caps num scroll" as the server's indicators show them, e.g. "on off off".
locks() {
  xset q | sed -n 's/.*Caps Lock: *\([a-z]*\).*Num Lock: *\([a-z]*\).*Scroll Lock: *\([a-z]*\).*/\1 \2 \3/p'
}

set_locks() { # caps num scroll, each on or off
  read -r caps num scroll <<<"$(locks)"
  [ "$caps" == "$1" ] || xdotool key Caps_Lock
  [ "$num" == "$2" ] || xdotool key Num_Lock
  if [ "$3" == on ]; then xset led named "Scroll Lock"; else xset -led named "Scroll Lock"; fi
  expect "set up $*" "$*" "$(locks)"
}

# locks before | program | locks after | message
while IFS='|' read -r before program after said; do
  [ -n "$program" ] || continue
  program=$(echo $program) before=$(echo $before) after=$(echo $after)
  set_locks $before
  run $program
  expect "$program from '$before': output" "$said"$'\n'"status 0" "$out"
  expect "$program from '$before': stderr" "" "$err"
  expect "$program from '$before': locks" "$after" "$(locks)"
done <<'CASES'
on on on    |capon     |on off off  |cap lock is on
off off off |capon     |on off off  |cap lock is on
off off on  |capon     |on off off  |cap lock is on
on off on   |capon     |on off off  |cap lock is on
on on on    |capoff    |off on on   |cap lock is off
off on off  |capoff    |off on off  |cap lock is off
on on on    |capnumoff |off off on  |caplock is off and num lock is off
on off off  |capnumoff |off off off |caplock is off and num lock is off
on off off  |capstat   |on off off  |cap lock is on
off on on   |capstat   |off on on   |cap lock is off
CASES

# The byte the programs see, bit by bit, held keys by keycode (a key name
# would press the left Shift for the right one).
set_locks on on on
expect "locks read as bits" 70 "$("$probe")"
set_locks off off off
while read -r keycode bit; do
  xdotool keydown "$keycode"
  expect "keycode $keycode held reads as" "$bit" "$("$probe")"
  xdotool keyup "$keycode"
done <<'KEYS'
62 01
50 02
37 04
105 04
64 08
108 08
KEYS
expect "no keys held" 00 "$("$probe")"

# Num Lock read and set by the modifier the keymap binds it to, not by
# the usual one: moved to mod3 here, then put back.
xmodmap -e 'clear mod2' -e 'add mod3 = Num_Lock'
set_locks off on off
expect "Num Lock on mod3: read" 20 "$("$probe")"
run capnumoff
expect "Num Lock on mod3: capnumoff" "caplock is off and num lock is off"$'\n'"status 0 off off off" "$out $(locks)"
xmodmap -e 'clear mod3' -e 'add mod2 = Num_Lock'

# Standard error closed: not needed, so not missed.
set_locks on off off
"$bin/capoff" >/dev/null 2>&-
expect "standard error closed: capoff still works" "0 off off off" "$? $(locks)"

# A standard output that takes longer than the X wait to drain: the wait
# is over once the conversation is, and does not end the run.
set_locks on off off
expect "a slow standard output after the conversation" "status 0"$'\n'"cap lock is off" \
  "$(LOCKKEYS_X_TIMEOUT=1 timeout 10 "$full_pipe" --drain-after 1500 "$bin/capoff")"

# Right Shift held through capon: the byte keeps it, the key stays down.
set_locks off on off
xdotool keydown 62
run capon
expect "capon with Right Shift held: output" "cap lock is on"$'\n'"status 0" "$out"
expect "capon with Right Shift held: byte" 41 "$("$probe")"
xdotool keyup 62
expect "Right Shift released" 40 "$("$probe")"

# KBSTATE_FILE wins over DISPLAY.
set_locks off off off
put_byte "$work/state" 20
out=$(KBSTATE_FILE=$work/state "$bin/capon")
expect "KBSTATE_FILE and DISPLAY: file changed" 40 "$(get_bytes "$work/state")"
expect "KBSTATE_FILE and DISPLAY: display untouched" "off off off" "$(locks)"

# What the programs ask of Xlib: the server grabbed around the read and the
# write, only the locks that differ sent, nothing created on the server.
# calls PROGRAM: runs it with the calls logged; sets calls, one a line.
calls() {
  rm -f "$work/calls"
  XLIB_CALLS_LOG=$work/calls LD_PRELOAD=$xlib_calls run "$1"
  calls=$(grep -v '^XInternAtom' "$work/calls" | xargs -d '\n' | sed 's/ XUngrab/ | XUngrab/')
  expect "$1: atoms only looked up" "" "$(grep '^XInternAtom' "$work/calls" | grep -v 'only_if_exists=1')"
}
while IFS='|' read -r before program sent; do
  program=$(echo $program) before=$(echo $before) sent=$(echo $sent)
  set_locks $before
  calls $program
  expect "$program from '$before': status" 0 "${out##*status }"
  expect "$program from '$before': calls" "XGrabServer XkbGetState ${sent:+$sent }| XUngrabServer" "$calls"
done <<'CASES'
off on off |capoff    |
on on off  |capoff    |XkbLockModifiers affect=0x2 values=0
off off off|capon     |XkbLockModifiers affect=0x2 values=0x2
off on off |capon     |XkbLockModifiers affect=0x12 values=0x2
on off on  |capon     |XkbSetNamedIndicator state=0
off off on |capon     |XkbLockModifiers affect=0x2 values=0x2 XkbSetNamedIndicator state=0
on off off |capnumoff |XkbLockModifiers affect=0x2 values=0
off off off|capnumoff |
CASES
set_locks off off off
calls capstat
expect "capstat: calls" "XkbGetState" "$calls"

# Failures of the server's: one line and status 2, nothing changed.
for fault in state protocol; do
  for program in capoff capstat; do
    XLIB_CALLS_FAULT=$fault LD_PRELOAD=$xlib_calls run $program
    expect "$program, $fault fault: status" "status 2" "$out"
    expect "$program, $fault fault: one line" 1 "$(grep -c '' <<<"$err")"
    expect_like "$program, $fault fault: says so" "$program: *X display :*" "$err"
  done
done
expect "faults changed nothing" "off off off" "$(locks)"
set_locks on off off
XLIB_CALLS_FAULT=lock LD_PRELOAD=$xlib_calls run capoff
expect "capoff, lock refused: status" "status 2" "$out"
expect_like "capoff, lock refused: says so" "capoff: cannot set the locks of X display :*: XKB is not usable there" "$err"
expect "capoff, lock refused: nothing changed" "on off off" "$(locks)"
set_locks off off off

# A server that refuses us: Xlib's own words become part of the one line.
n=$(head -1 "$work/display")
xauth -q -f "$work/xauth" add ":$n" . "$(mcookie)" 2>/dev/null
Xvfb -displayfd 3 -auth "$work/xauth" -nolisten tcp 3>"$work/locked-display" >/dev/null 2>&1 &
locked_xvfb=$!
stop_at_exit $locked_xvfb
wait_for_file "$work/locked-display" || { echo "FAIL the second Xvfb never named its display"; echo "0 passed, 1 failed"; exit 1; }
locked=:$(head -1 "$work/locked-display")
# Xlib's words for it, on one line, with nothing trailing.
refusal="Authorization required, but no authorization protocol specified"
XAUTHORITY=/dev/null DISPLAY=$locked run capstat
expect "refused login: status" "status 2" "$out"
expect "refused login: one line" 1 "$(grep -c '' <<<"$err")"
expect "refused login: says why" "capstat: cannot open X display $locked: $refusal" "$err"
# With two descriptors to spare (the connection, and the catch for Xlib's
# words), those words still become part of the one line.
XAUTHORITY=/dev/null DISPLAY=$locked run_command prlimit --nofile=5 "$bin/capstat" 3<&-
expect "refused login, 5 descriptors: status" "status 2" "$out"
expect "refused login, 5 descriptors: one line" 1 "$(grep -c '' <<<"$err")"
expect "refused login, 5 descriptors: says why" "capstat: cannot open X display $locked: $refusal" "$err"
# With none to spare for catching Xlib's words (five, one of them held by
# whatever started the program), the program says so itself.
XAUTHORITY=/dev/null DISPLAY=$locked prlimit --nofile=5 "$bin/capstat" \
  </dev/null >/dev/null 2>"$work/err" 3</dev/null
expect "refused login, no descriptor to spare: status" 2 $?
expect "refused login, no descriptor to spare: one line of ours" \
  "capstat: cannot open X display $locked: Too many open files" "$(cat "$work/err")"
kill $locked_xvfb; wait $locked_xvfb 2>/dev/null

# A display with nothing behind it, kept so by a holder of both its names
# (a server of another run, in a chroot beside this one, would else be
# reached by its abstract name); then neither setting.
"$dead_x_display" "$(head -1 "$work/display")" >"$work/dead" &
stop_at_exit $!
wait_for_file "$work/dead" || { echo "FAIL no display number could be held"; echo "0 passed, 1 failed"; exit 1; }
n=$(head -1 "$work/dead")
for program in "${programs[@]}"; do
  DISPLAY=:$n run $program
  expect "$program on a dead display: status" "status 2" "$out"
  expect "$program on a dead display: stderr" "$program: cannot open X display :$n: no X server is listening there" "$err"
  run_command env -u DISPLAY -u KBSTATE_FILE "$bin/$program"
  expect "$program with no way in: status" "status 2" "$out"
  expect "$program with no way in: stderr" \
    "$program: no keyboard to act on: run it at a virtual console, in a Wayland session, or with DISPLAY naming an X display (KBSTATE_FILE names a file that stands for the keyboard, for tests and scripts)" "$err"
done
expect "failed programs changed nothing" "off off off" "$(locks)"

# The developers' example (HACKING.md), as it stands there, three times over: it starts an
# Xvfb of its own, which is stopped by its pid after each.
# Run as written, three times in one folder, each time after a run whose
# server is gone left its display's name (one nothing listens on): each
# run waits for its own.
example=$(sed -n '/^    rm -f display/,/build\/host\/capon$/s/^    //p' "$(dirname "$0")/../../HACKING.md")
mkdir -p "$work/example/build"
ln -s "$bin" "$work/example/build/host"
for time in 1 2 3; do
  echo "$n" >"$work/example/display"
  said=$(cd "$work/example" && bash -c "$example"$'\nstatus=$?; kill $!; exit $status' 2>&1)
  expect "HACKING.md's X example, run $time" "cap lock is on" "$said"
done
finish
