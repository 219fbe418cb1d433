#!/usr/bin/env bash
# A DOS session with a keyboard: DOSBox in a window on Xvfb, the commands
# typed into it and the Caps Lock key pressed, as a user would. The BIOS's
# own keyboard handler and the programs must agree on the byte: a key press
# shows in capstat, and the next press toggles from what a program wrote.
set -u
dos=$1
. "$(dirname "$0")/../harness.sh"
scratch_dir
mkdir "$work/drive"
cp "$dos"/*.COM "$work/drive/"

start_test_xvfb

{
  bash "$(dirname "$0")/../../tools/dosbox-conf" "$work/drive"
  echo 'echo ready> READY.TXT'
} >"$work/session.conf"
HOME=$work SDL_AUDIODRIVER=dummy dosbox -conf "$work/session.conf" >"$work/dosbox.log" 2>&1 &
dosbox=$!
stop_at_exit $dosbox
# The window once it is mapped: focusing one that is not yet viewable is
# refused (BadMatch, seen with two make tests at once), and the keys typed
# then go nowhere.
window=$(timeout 60 xdotool search --sync --onlyvisible --class dosbox | head -1)
[ -n "$window" ] || { cat "$work/dosbox.log"; echo "FAIL DOSBox's window did not show within 60 s"; echo "0 passed, 1 failed"; exit 1; }
timeout 60 xdotool windowfocus --sync "$window" ||
  { echo "FAIL DOSBox's window could not be given the keyboard"; echo "0 passed, 1 failed"; exit 1; }
# Keys typed before the prompt is up are lost: a prompt that never comes
# is a failure, said, not a case that types into nothing.
for _ in $(seq 1200); do [ -s "$work/drive/READY.TXT" ] && break; sleep 0.05; done
[ -s "$work/drive/READY.TXT" ] ||
  { cat "$work/dosbox.log"; echo "FAIL DOSBox's prompt did not come up within 60 s"; echo "0 passed, 1 failed"; exit 1; }

n=0
# type LINE: types it at the prompt with its output to a file of its own,
# waits for the file, and sets said to what it holds.
type_line() {
  n=$((n + 1))
  xdotool type --delay 30 "$1 > K$n.TXT"
  xdotool key Return
  for _ in $(seq 300); do [ -s "$work/drive/K$n.TXT" ] && break; sleep 0.05; done
  sleep 0.1
  said=$(tr -d '\r' <"$work/drive/K$n.TXT" 2>/dev/null)
}
# Held for a tenth of a second: DOSBox takes in keys once a frame, and a
# press and release inside one frame can be lost on a busy machine.
press_caps_lock() { xdotool keydown Caps_Lock sleep 0.1 keyup Caps_Lock; }

type_line capoff
expect "capoff" "cap lock is off" "$said"
press_caps_lock
type_line capstat
expect "Caps Lock key pressed: capstat" "cap lock is on" "$said"
type_line capoff
type_line capstat
expect "after capoff: capstat" "cap lock is off" "$said"
press_caps_lock
type_line capstat
expect "key pressed after capoff: capstat" "cap lock is on" "$said"
type_line "capnumoff now"
type_line capstat
expect "after capnumoff: capstat" "cap lock is off" "$said"
type_line capon
press_caps_lock
type_line capstat
expect "key pressed after capon: capstat" "cap lock is off" "$said"

xdotool type --delay 30 "exit"
xdotool key Return
for _ in $(seq 100); do kill -0 "$dosbox" 2>/dev/null || break; sleep 0.05; done
finish
