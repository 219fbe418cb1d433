#!/usr/bin/env bash
# make install's result in a scratch DESTDIR: the programs run from there,
# the manual pages pass groff's checks.
set -u
build=$1
. "$(dirname "$0")/../lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
DESTDIR=$work/root cmake --install "$build" --prefix /opt/lk >"$work/log" 2>&1
expect "install ran" 0 $?
root=$work/root/opt/lk

for program in capoff capon capnumoff capstat; do
  expect "$program installed" yes "$([ -x "$root/bin/$program" ] && echo yes)"
  page=$root/share/man/man1/$program.1
  expect "$program.1: groff says nothing" "" "$(groff -ww -z -man "$page" 2>&1)"
  for word in SYNOPSIS "EXIT STATUS" KBSTATE_FILE DISPLAY MIT capoff; do
    grep -q "$word" "$page"
    expect "$program.1 has $word" 0 $?
  done
done
for com in CAPOFF CAPON CAPNUMOF CAPSTAT; do
  expect "$com.COM installed" yes "$([ -f "$root/share/lockkeys/dos/$com.COM" ] && echo yes)"
done

put_byte "$work/state" 40
expect "installed capstat runs" "cap lock is on" "$(KBSTATE_FILE=$work/state "$root/bin/capstat")"
put_byte "$work/state" 60
KBSTATE_FILE=$work/state "$root/bin/capnumoff" >/dev/null
expect "installed capnumoff runs" 00 "$(get_bytes "$work/state")"
finish
