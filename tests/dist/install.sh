#!/usr/bin/env bash
# make install's result in a scratch DESTDIR: the programs run from there,
# the manual pages pass groff's checks.
set -u
build=$1
. "$(dirname "$0")/../harness.sh"
scratch_dir
DESTDIR=$work/root cmake --install "$build" --prefix /opt/lk >"$work/log" 2>&1
expect "install ran" 0 $?
root=$work/root/opt/lk

for program in "${programs[@]}"; do
  expect "$program installed" yes "$([ -x "$root/bin/$program" ] && echo yes)"
  expect "$program stripped" 0 "$(readelf -S "$root/bin/$program" | grep -c '\.symtab')"
  page=$root/share/man/man1/$program.1
  expect "$program.1: groff says nothing" "" "$(groff -ww -z -man "$page" 2>&1)"
  expect "$program.1: sections in order" "NAME SYNOPSIS DESCRIPTION ENVIRONMENT EXIT STATUS FILES EXAMPLES SEE ALSO COPYRIGHT" \
    "$(sed -n 's/^\.SH //p' "$page" | tr -d '"' | xargs)"
  for word in KBSTATE_FILE WAYLAND_DISPLAY DISPLAY /dev/tty MIT capoff; do
    grep -q "$word" "$page"
    expect "$program.1 has $word" 0 $?
  done
done
expect "the DOS programs installed" "$LOCKKEYS_DOS_FILES" "$(ls "$root/share/lockkeys/dos" | xargs)"
expect "README and license in the doc directory" "LICENSE README.md" "$(ls "$root/share/doc/lockkeys" | xargs)"
# The udev rule is a choice of its own (make install-udev-rule).
expect "no udev rule" "" "$(find "$work/root" -name '*.rules')"

# Each page's status-2 cases and files, those that apply to it: capstat
# presses no key and opens no /dev/uinput. (Text, then the programs whose
# EXIT STATUS and FILES have it.)
while IFS='|' read -r text on; do
  for program in "${programs[@]}"; do
    want=no
    [[ " $on " == *" $program "* ]] && want=yes
    said=$(sed -n '/^\.SH "*EXIT STATUS/,/^\.SH EXAMPLES/p' "$root/share/man/man1/$program.1" | tr '\n' ' ')
    expect "$program.1, exit status and files: '$text'" $want "$([[ $said == *"$text"* ]] && echo yes || echo no)"
  done
done <<'EOF'
no keyboard has a Caps Lock light|capoff capon capnumoff capstat
the lights of two keyboards disagree|capoff capon capnumoff capstat
/dev/uinput|capoff capon capnumoff
caps:none|capoff capon capnumoff
held the lock keys for|capoff capon capnumoff
/usr/lib/udev/rules.d/70-lockkeys-uinput.rules|capoff capon capnumoff
the line then saying whether keys were pressed|capoff capon capnumoff
Nothing was changed, unless|capoff capon capnumoff
EOF
# The first paragraph names --help and -h as ignored; SEE ALSO names the
# README where the build installs it.
for program in "${programs[@]}"; do
  page=$root/share/man/man1/$program.1
  first=$(sed -n '/^\.SH DESCRIPTION/,/^\.PP/p' "$page" | tr '\n' ' ')
  expect_like "$program.1: --help and -h ignored, in the first paragraph" '*words after its name are ignored, .B ?-?-help and .B ?-h included*' "$first"
  expect_like "$program.1: SEE ALSO the README" "*.I $(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")/share/doc/lockkeys/README.md*" \
    "$(sed -n '/^\.SH "*SEE ALSO/,$p' "$page" | tr '\n' ' ')"
done

# Text that does not belong on a page: capstat changes nothing.
for text in "already made" "a write sets" "capoff$"; do
  expect "capstat.1 has no '$text'" "" "$(grep -- "$text" "$root/share/man/man1/capstat.1")"
done

put_byte "$work/state" 40
expect "installed capstat runs" "cap lock is on" "$(KBSTATE_FILE=$work/state "$root/bin/capstat")"
put_byte "$work/state" 60
KBSTATE_FILE=$work/state "$root/bin/capnumoff" >/dev/null
expect "installed capnumoff runs" 00 "$(get_bytes "$work/state")"
finish
