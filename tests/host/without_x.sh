#!/usr/bin/env bash
# A build on a machine without libX11: the programs still build, use the
# state file, and say that an X display is beyond them.
set -u
source_dir=$1
. "$(dirname "$0")/../harness.sh"
scratch_dir
cmake -S "$source_dir" -B "$work/build" -DCMAKE_DISABLE_FIND_PACKAGE_X11=ON >"$work/log" 2>&1 &&
  cmake --build "$work/build" --target capoff capstat -j4 >>"$work/log" 2>&1
expect "builds without libX11" 0 $?
[ -x "$work/build/host/capstat" ] || { cat "$work/log"; finish; exit; }
bin=$work/build/host

put_byte "$work/state" 60
KBSTATE_FILE=$work/state run capoff
expect "state file still works" "cap lock is off"$'\n'"status 0" "$out"
expect "byte" 20 "$(get_bytes "$work/state")"
run_command env -u KBSTATE_FILE DISPLAY=:0 "$bin/capstat"
expect "DISPLAY alone: nothing on stdout, status 2" "status 2" "$out"
expect "DISPLAY alone: stderr" \
  "capstat: this build cannot act on an X display: run it at a virtual console, in a Wayland session (KBSTATE_FILE names a file that stands for the keyboard, for tests and scripts)" "$err"
run_command env -u KBSTATE_FILE -u DISPLAY "$bin/capstat"
expect "no way in: stderr" "capstat: no keyboard to act on: run it at a virtual console, in a Wayland session (KBSTATE_FILE names a file that stands for the keyboard, for tests and scripts)" "$err"
finish
