#!/usr/bin/env bash
# Runs the console test twice at once on the same console: both must pass
# (or both skip), and the console must end as it began.
set -u
test_script=$1
shift
vt_state=$2
console=${LOCKKEYS_TEST_CONSOLE:-/dev/tty12}
before=$("$vt_state" flags <"$console" 2>/dev/null; "$vt_state" mode <"$console" 2>/dev/null)
bash "$test_script" "$@" >/tmp/lockkeys-vt-one.$$ 2>&1 &
first=$!
bash "$test_script" "$@" >/tmp/lockkeys-vt-two.$$ 2>&1
second=$?
wait $first
first=$?
tail -n 3 /tmp/lockkeys-vt-one.$$ /tmp/lockkeys-vt-two.$$
rm -f /tmp/lockkeys-vt-one.$$ /tmp/lockkeys-vt-two.$$
[ $first -eq 77 ] && [ $second -eq 77 ] && exit 77
after=$("$vt_state" flags <"$console" 2>/dev/null; "$vt_state" mode <"$console" 2>/dev/null)
echo "first run: status $first, second run: status $second"
[ "$before" == "$after" ] || { echo "FAIL the console was left as '$after', not '$before'"; exit 1; }
[ $first -eq 0 ] && [ $second -eq 0 ]
