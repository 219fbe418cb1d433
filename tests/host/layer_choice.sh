#!/usr/bin/env bash
# Which layer a program acts on, as far as it can be shown without a
# console or a display: a Wayland session however it is announced, a
# terminal that is not a virtual console not taken for one, libX11 loaded
# only for an X display and missed with one line.
set -u
bin=$1
no_libx11=$2
no_input_devices=$3
. "$(dirname "$0")/../harness.sh"
scratch_dir
unset KBSTATE_FILE DISPLAY WAYLAND_DISPLAY WAYLAND_SOCKET XDG_SESSION_TYPE

# A Wayland session, however it is announced, with DISPLAY set (Xwayland's)
# too: the Wayland layer, not X's, whose first look, for the compositor,
# finds none. (No keyboard is touched: the preload refuses /dev/uinput and
# hides the keyboards' lights.)
# program | the line after "PROGRAM: " (N: the display's name)
while IFS='|' read -r program line; do
  program=$(echo $program) line=$(echo $line)
  for session in WAYLAND_DISPLAY=wayland-5 XDG_SESSION_TYPE=wayland; do
    case $session in
      WAYLAND_DISPLAY=*) name=${session#*=} ;;
      *) name="(none named; XDG_SESSION_TYPE is wayland)" ;;
    esac
    env "$session" XDG_RUNTIME_DIR="$work" DISPLAY=:0 LD_PRELOAD="$no_input_devices" "$bin/$program" </dev/null \
      >"$work/out" 2>"$work/err"
    expect "$program, $session: status" 2 $?
    expect "$program, $session: the line" "$program: ${line//N/$name}" "$(cat "$work/err")"
    expect "$program, $session: nothing on stdout" "" "$(cat "$work/out")"
  done
done <<'CASES'
capstat | cannot read the locks of Wayland display N: its socket does not answer
capoff  | cannot set the locks of Wayland display N: its socket does not answer; no key was pressed
CASES

# WAYLAND_SOCKET names the connection a compositor hands a client it
# starts: these programs are never started so, and do not take it for a
# session (the guests show that no descriptor it names is taken).
WAYLAND_SOCKET=3 DISPLAY=:nowhere LD_PRELOAD=$no_input_devices run capoff
expect_like "WAYLAND_SOCKET alone: not a Wayland session" "capoff: cannot open X display :nowhere*" "$err"

# The state file comes before everything, a Wayland session's settings too.
put_byte "$work/state" 60
WAYLAND_DISPLAY=wayland-0 KBSTATE_FILE=$work/state run capoff
expect "KBSTATE_FILE in a Wayland session: acts on the file" "cap lock is off"$'\n'"status 0 20" "$out $(get_bytes "$work/state")"

# An X session says so too, and is not refused.
XDG_SESSION_TYPE=x11 DISPLAY=:nowhere run capstat
expect_like "XDG_SESSION_TYPE=x11: the display is tried" "capstat: cannot open X display :nowhere*" "$err"

# A terminal that is not a virtual console (a pty, as under a terminal
# emulator or ssh): no keyboard to act on.
for program in capstat capoff; do
  script -qec "$bin/$program" /dev/null >"$work/pty" 2>&1
  expect_like "$program on a pty" "$program: no keyboard to act on: *" "$(tr -d '\r' <"$work/pty")"
done

# What a run loads: libc alone, and libX11 not for a state file, even with
# DISPLAY set.
for program in "${programs[@]}"; do
  expect "$program needs libc alone" "[libc.so.6]" "$(readelf -d "$bin/$program" | sed -n 's/.*(NEEDED).*: //p' | xargs)"
done
put_byte "$work/state" 40
KBSTATE_FILE=$work/state DISPLAY=:0 LD_DEBUG=files "$bin/capoff" >/dev/null 2>"$work/loaded"
expect "the state file with DISPLAY set: libX11 not loaded" "" "$(grep -o 'file=libX11[^ ]*' "$work/loaded")"

# libX11, and the Wayland layer's two, named in freedesktop.org's dlopen
# notes, of their own note type, for packaging tools to find.
for program in "${programs[@]}"; do
  expect_like "$program: the dlopen note's type" "*FDO*0x407c0c0a*" "$(readelf -n "$bin/$program" | sed -n '/\.note\.dlopen/,/^$/p')"
  expect "$program: the dlopen note names libX11" 1 "$(grep -ca '"soname":\["libX11.so.6"\],"feature":"x11"' "$bin/$program")"
  expect "$program: the dlopen note names the keymap's libraries" 1 \
    "$(grep -ca '"soname":\["libwayland-client.so.0","libxkbcommon.so.0"\],"feature":"wayland-keymap"' "$bin/$program")"
done
# A run that presses nothing loads neither.
WAYLAND_DISPLAY=wayland-5 LD_PRELOAD=$no_input_devices LD_DEBUG=files "$bin/capstat" >/dev/null 2>"$work/loaded"
expect "capstat under Wayland: neither keymap library loaded" "" "$(grep -o 'file=lib\(wayland\|xkbcommon\)[^ ]*' "$work/loaded")"

# libX11 missing at run time: DISPLAY alone is one line and status 2.
DISPLAY=:0 LD_PRELOAD=$no_libx11 run capstat
expect "libX11 missing: status" "status 2" "$out"
expect "libX11 missing: the line" "capstat: cannot act on an X display: libX11.so.6: cannot open shared object file: No such file or directory: run it at a virtual console, in a Wayland session (KBSTATE_FILE names a file that stands for the keyboard, for tests and scripts)" "$err"
# The loader's words name a path from outside: escaped, and cut so that
# the advice after them still shows. A libX11 that is not a library, in a
# folder whose name holds a newline and an escape, then one of 300 letters.
long=$(printf 'x%.0s' $(seq 60))
for folder in $'odd\n\e[7m' "$long/$long/$long/$long/$long"; do
  mkdir -p "$work/$folder"
  echo "not a library" >"$work/$folder/libX11.so.6"
  LD_LIBRARY_PATH=$work/$folder DISPLAY=:0 run capstat
  expect "libX11 unloadable in $(printf %q "${folder:0:8}"): status" "status 2" "$out"
  expect "libX11 unloadable in $(printf %q "${folder:0:8}"): one line" 1 "$(grep -c '' <<<"$err")"
  expect "libX11 unloadable in $(printf %q "${folder:0:8}"): nothing raw" "" "$(tr -d '\n' <<<"$err" | tr -d '[:print:]')"
  expect_like "libX11 unloadable in $(printf %q "${folder:0:8}"): the advice shows" \
    "capstat: cannot act on an X display: *: run it at a virtual console, in a Wayland session $(printf %s "(KBSTATE_FILE")*" "$err"
  [ "$folder" != "${folder#odd}" ] &&
    expect_like "a newline and an escape in the path: escaped" '*odd\\n\\x1b\[7m/libX11.so.6*' "$err"
done
finish
