#!/usr/bin/env bash
# The host programs on a real virtual console of this machine's kernel, on
# standard input as at a console login. The console's flags and keyboard
# mode are put back afterwards.
set -u
bin=$1
vt_state=$2
key_after_read=$3
no_input_devices=$4
. "$(dirname "$0")/../harness.sh"
. "$(dirname "$0")/../../tools/spare-console.sh"
console=$spare_console
scratch_dir
unset KBSTATE_FILE DISPLAY WAYLAND_DISPLAY

# Skipped, and said why, where the console cannot be used.
skip() { echo "skipped: $*"; exit 77; }
[ -c "$console" ] || skip "$console does not exist"
exec 3<"$console" 2>/dev/null || skip "$console cannot be opened (needs root)"
"$vt_state" flags <&3 >/dev/null 2>&1 || skip "$console is not a virtual console"
[ "/dev/$(cat /sys/class/tty/tty0/active 2>/dev/null)" != "$console" ] || skip "$console is in front: not spare"
# The console is shared by everything on this machine: the whole test,
# its saving and its putting back included, runs under an exclusive lock
# on it, so that a second run waits instead of saving what this one set.
# A console held past the wait is a failure, said: a skip would count as
# passed.
flock -w 120 -x 3 || { echo "FAIL $console stayed locked by another user for two minutes"; echo "0 passed, 1 failed"; exit 1; }
saved_flags=$("$vt_state" flags <&3)
saved_mode=$("$vt_state" mode <&3)
saved_display=$("$vt_state" display <&3)
at_exit '"$vt_state" display "$saved_display" <&3; "$vt_state" mode "$saved_mode" <&3; "$vt_state" flags "$saved_flags" <&3'

flags() { "$vt_state" flags <&3; }
set_flags() { "$vt_state" flags "$1" <&3; }
# on_console PROGRAM: runs it with the console as standard input.
on_console() { run_input=$console run "$@"; }

# The commands' cases whose bytes hold locks alone (a console has no
# Insert, and held keys cannot be set), each under default flags that are
# the opposite of its locks: they must come back exactly as they were.
# Kernel flags: 4 Caps, 2 Num, 1 Scroll.
flags_of() { echo $(((0x$1 >> 4 & 1) | (0x$1 >> 5 & 1) << 1 | (0x$1 >> 6 & 1) << 2)); }
while IFS='|' read -r program before after said words; do
  program=$(echo $program) before=$(echo $before) after=$(echo $after) said=$(echo $said)
  [ -n "$program" ] && [ "${program:0:1}" != "#" ] && [ $((0x$before & ~0x70)) -eq 0 ] || continue
  locks=$(flags_of "$before")
  default=$((7 - locks))
  set_flags "$default$locks"
  # shellcheck disable=SC2086
  on_console $program $words
  expect "$program from byte $before: output" "$said"$'\n'"status 0" "$out"
  expect "$program from byte $before: stderr" "" "$err"
  expect "$program from byte $before: flags, default kept" "$default$(flags_of "$after")" "$(flags)"
done <"$(dirname "$0")/../command_cases.txt"

# A lock key pressed between a program's read and its write is kept: only
# the locks that differ from the read are changed.
while read -r program before key after; do
  set_flags "$before"
  KEY_AFTER_READ=$key LD_PRELOAD=$key_after_read on_console $program
  expect "$program, key $key pressed after the read: status" 0 "${out##*status }"
  expect "$program, key $key pressed after the read: flags" "$after" "$(flags)"
done <<'CASES'
capoff    04 1 01
capoff    04 4 00
capon     00 2 06
capnumoff 06 1 01
CASES

# A graphical session that takes the keyboard between the read and the
# write: the write sees it, and leaves the session's console alone.
set_flags 04
KEYBOARD_OFF_AFTER_READ=1 LD_PRELOAD=$key_after_read on_console capoff
expect "keyboard taken after the read: refused" "status 2" "$out"
expect "keyboard taken after the read: says why" "capoff: cannot use $console: its keyboard is held by a graphical session" "$err"
expect "keyboard taken after the read: flags unchanged" 04 "$(flags)"
"$vt_state" mode "$saved_mode" <&3

# Without privilege, with the console open already: reading is allowed,
# setting is not, and the line says what is needed.
if [ "$(id -u)" -eq 0 ]; then
  set_flags 06
  as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  run_input=- run_command "${as_nobody[@]}" "$bin/capstat" <&3
  expect "capstat as nobody" "cap lock is on"$'\n'"status 0" "$out"
  for program in $LOCKKEYS_CHANGING_PROGRAMS; do
    run_input=- run_command "${as_nobody[@]}" "$bin/$program" <&3
    expect "$program as nobody: status" "status 2" "$out"
    expect_like "$program as nobody: says why" \
      "$program: cannot set the locks of $console: *controlling terminal*CAP_SYS_TTY_CONFIG" "$err"
    expect "$program as nobody: flags unchanged" 06 "$(flags)"
  done
fi

# A graphical session holds the keyboard (K_OFF): refused, nothing changed.
set_flags 04
"$vt_state" mode off <&3
for program in "${programs[@]}"; do
  on_console $program
  expect "$program, keyboard off: status" "status 2" "$out"
  expect "$program, keyboard off: stderr" "$program: cannot use $console: its keyboard is held by a graphical session" "$err"
done
"$vt_state" mode "$saved_mode" <&3
expect "keyboard off: flags unchanged" 04 "$(flags)"

# A graphical session that reads the keyboard raw on a console in graphics
# mode (Xorg's kbd driver) is refused as well; a raw keyboard on a text
# console, or graphics with the kernel's own keyboard, is the console's.
while read -r display mode refused; do
  "$vt_state" display "$display" <&3
  "$vt_state" mode "$mode" <&3
  for program in capon capstat; do
    set_flags 00
    on_console $program
    if [ "$refused" == yes ]; then
      expect "$program, $display with $mode keyboard: refused" "status 2" "$out"
      expect "$program, $display with $mode keyboard: says why" \
        "$program: cannot use $console: its keyboard is held by a graphical session" "$err"
      expect "$program, $display with $mode keyboard: flags unchanged" 00 "$(flags)"
    else
      expect "$program, $display with $mode keyboard: taken" "status 0" "${out##*$'\n'}"
    fi
  done
done <<'MODES'
graphics raw       yes
graphics mediumraw yes
graphics unicode   no
text     raw       no
text     mediumraw no
MODES
"$vt_state" display "$saved_display" <&3
"$vt_state" mode "$saved_mode" <&3
set_flags 04

# The layer order. KBSTATE_FILE wins over the console; the console on
# standard input, the keyboard the user named, wins over a Wayland session
# and over DISPLAY. A console a graphical session holds is passed over for
# that session's layer. (The preload keeps the Wayland layer off this
# machine's keyboards.)
put_byte "$work/state" 40
KBSTATE_FILE=$work/state on_console capoff
expect "KBSTATE_FILE and a console: the file changed" 00 "$(get_bytes "$work/state")"
expect "KBSTATE_FILE and a console: the console did not" 04 "$(flags)"
for session in WAYLAND_DISPLAY=wayland-5 DISPLAY=:nowhere; do
  set_flags 04
  export "${session?}"
  LD_PRELOAD=$no_input_devices on_console capoff
  unset "${session%%=*}"
  expect "$session and a free console: the console's" "cap lock is off"$'\n'"status 0 00" "$out $(flags)"
done
set_flags 04
"$vt_state" mode off <&3
WAYLAND_DISPLAY=wayland-5 XDG_RUNTIME_DIR=$work DISPLAY=:nowhere LD_PRELOAD=$no_input_devices on_console capoff
expect "a held console in a Wayland session: the Wayland layer" \
  "capoff: cannot set the locks of Wayland display wayland-5: its socket does not answer; no key was pressed" "$err"
DISPLAY=:nowhere on_console capoff
expect_like "a held console and DISPLAY: the display is tried" "capoff: cannot open X display :nowhere:*" "$err"
"$vt_state" mode "$saved_mode" <&3
expect "held console: flags unchanged" 04 "$(flags)"

finish
