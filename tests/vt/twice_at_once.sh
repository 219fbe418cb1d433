#!/usr/bin/env bash
# Runs the console test twice at once on the same console: both must pass
# (or both skip), and the console must end as it began.
set -u
test_script=$1
shift
vt_state=$2
. "$(dirname "$0")/../harness.sh"
. "$(dirname "$0")/../../tools/spare-console.sh"
console=$spare_console
scratch_dir
# Read under the tests' lock: between runs, the console as they leave it.
state() { flock -x "$console" sh -c '"$1" flags <"$2"; "$1" mode <"$2"' - "$vt_state" "$console" 2>/dev/null; }
before=$(state)
bash "$test_script" "$@" >"$work/one" 2>&1 &
first=$!
bash "$test_script" "$@" >"$work/two" 2>&1
second=$?
wait $first
first=$?
tail -n 3 "$work/one" "$work/two"
if [ $first -eq 77 ] && [ $second -eq 77 ]; then
  grep -h -m1 '^skipped: ' "$work/one"
  exit 77
fi
expect "first run passes" 0 $first
expect "second run passes" 0 $second
expect "the console as it began" "$before" "$(state)"
finish
