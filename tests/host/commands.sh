#!/usr/bin/env bash
# The host programs run as a script would run them, on a scratch state file.
set -u
bin=$1
cases=$(dirname "$0")/../command_cases.txt
. "$(dirname "$0")/../harness.sh"
scratch_dir
state=$work/state
unset DISPLAY

# The cases the emulator tests run too, from the one table both read.
while IFS='|' read -r program before after said words; do
  program=$(echo $program) before=$(echo $before) after=$(echo $after)
  said=$(echo $said) words=$(echo $words)
  [ -n "$program" ] && [ "${program:0:1}" != "#" ] || continue
  name="$program $words ($before)"
  put_byte "$state" "$before"
  touch -d '2001-01-01 00:00' "$state"
  KBSTATE_FILE=$state run "$program" $words
  expect "$name: output and status" "$said"$'\n'"status 0" "$out"
  expect "$name: stderr" "" "$err"
  expect "$name: byte" "$after" "$(get_bytes "$state")"
  # Every changing command writes, even an unchanged value; capstat never.
  written=yes
  [ "$(stat -c %Y "$state")" == "$(date -d '2001-01-01 00:00' +%s)" ] && written=no
  expect "$name: written" "$(changes "$program" && echo yes || echo no)" "$written"
done <"$cases"

# Bad input: one line on stderr naming the program and the problem, nothing
# on stdout, status 2, and the file (if any) exactly as it was.
as_other_user=()
[ "$(id -u)" -eq 0 ] && as_other_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
chmod 755 "$work"
while read -r setup problem; do
  for program in "${programs[@]}"; do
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
      run_command env -u KBSTATE_FILE "${runner[@]}" "$bin/$program"
    else
      KBSTATE_FILE=$value run_command "${runner[@]}" "$bin/$program"
    fi
    name="$program, $setup"
    # A read-only file is fine for the one program that only reads.
    if [ "$setup" == read-only ] && ! changes "$program"; then
      expect "$name: status" "cap lock is on"$'\n'"status 0" "$out"
      continue
    fi
    expect "$name: status" "status 2" "$out"
    expect "$name: stderr lines" 1 "$(grep -c '' <<<"$err")"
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
