#!/usr/bin/env bash
# The host programs run as a script would run them, on a scratch state file.
set -u
bin=$1
. "$(dirname "$0")/../lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
state=$work/state
unset DISPLAY

declare -A message=(
  [off]='cap lock is off'
  [on]='cap lock is on'
  [both]='caplock is off and num lock is off'
)

# program  in  out  message  words after the name
while read -r program before after said words; do
  [ -n "$program" ] || continue
  name="$program $words ($before)"
  put_byte "$state" "$before"
  touch -d '2001-01-01 00:00' "$state"
  KBSTATE_FILE=$state run "$program" $words
  expect "$name: output and status" "${message[$said]}"$'\n'"status 0" "$out"
  expect "$name: stderr" "" "$err"
  expect "$name: byte" "$after" "$(get_bytes "$state")"
  # Every changing command writes, even an unchanged value; capstat never.
  written=yes
  [ "$(stat -c %Y "$state")" == "$(date -d '2001-01-01 00:00' +%s)" ] && written=no
  expect "$name: written" "$([ "$program" == capstat ] && echo no || echo yes)" "$written"
done <<'CASES'
capoff    40 00 off
capoff    60 20 off
capoff    ff bf off
capoff    00 00 off
capoff    80 80 off
capoff    60 20 off  on
capoff    41 01 off  off and on
capon     00 40 on
capon     20 40 on
capon     90 40 on
capon     01 41 on
capon     02 40 on
capon     ff 41 on
capon     40 40 on
capon     21 41 on   off
capnumoff 60 00 both
capnumoff 40 00 both
capnumoff 20 00 both
capnumoff ff 9f both
capnumoff 10 10 both
capnumoff 70 10 both on
capstat   00 00 off
capstat   40 40 on
capstat   80 80 off
capstat   c0 c0 on
capstat   bf bf off
capstat   7f 7f on
capstat   ff ff on
capstat   40 40 on   off
capstat   00 00 off  on
CASES

# Bad input: one line on stderr naming the program and the problem, nothing
# on stdout, status 2, and the file (if any) exactly as it was.
as_other_user=()
[ "$(id -u)" -eq 0 ] && as_other_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
chmod 755 "$work"
while read -r setup problem; do
  for program in capoff capon capnumoff capstat; do
    rm -rf "$state"
    value=$state
    runner=()
    case $setup in
      unset) value=unset ;;
      empty-name) value= ;;
      missing) ;;
      directory) mkdir "$state" ;;
      no-byte) : >"$state" ;;
      two-bytes) printf '\x40\x20' >"$state" ;;
      fifo) mkfifo "$state" ;;
      unreadable) put_byte "$state" 40; chmod 000 "$state"; runner=("${as_other_user[@]}") ;;
      read-only) put_byte "$state" 40; chmod 444 "$state"; runner=("${as_other_user[@]}") ;;
    esac
    before=$( [ -f "$state" ] && get_bytes "$state")
    if [ "$value" == unset ]; then
      out=$(env -u KBSTATE_FILE "${runner[@]}" timeout 10 "$bin/$program" 2>"$work/err"; echo "status $?")
    else
      out=$(KBSTATE_FILE=$value "${runner[@]}" timeout 10 "$bin/$program" 2>"$work/err"; echo "status $?")
    fi
    err=$(cat "$work/err")
    name="$program, $setup"
    # A read-only file is fine for the one program that only reads.
    if [ "$setup" == read-only ] && [ "$program" == capstat ]; then
      expect "$name: status" "cap lock is on"$'\n'"status 0" "$out"
      continue
    fi
    expect "$name: status" "status 2" "$out"
    expect "$name: stderr lines" 1 "$(grep -c '' "$work/err")"
    expect_like "$name: stderr names program and problem" "$program: *$problem*" "$err"
    [ "$setup" == missing ] && expect "$name: not created" no "$([ -e "$state" ] && echo yes || echo no)"
    expect "$name: file unchanged" "$before" "$( [ -f "$state" ] && get_bytes "$state")"
  done
done <<'CASES'
unset       KBSTATE_FILE
empty-name  KBSTATE_FILE
missing     No such file
directory   directory
no-byte     exactly one byte
two-bytes   exactly one byte
fifo        not a regular file
unreadable  Permission denied
read-only   Permission denied
CASES

finish
