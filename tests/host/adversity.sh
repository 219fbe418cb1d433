#!/usr/bin/env bash
# What other processes and odd names can do to the state file: it is
# replaced or removed while a program waits for the lock, rewritten under
# the lock, a FIFO with a process at its other end, a name with control
# characters or too long to show whole.
set -u
bin=$1
fifo_at_open=$2
. "$(dirname "$0")/../harness.sh"
scratch_dir
state=$work/state
export KBSTATE_FILE=$state
unset DISPLAY WAYLAND_DISPLAY

# holding_lock SECONDS COMMAND: runs COMMAND in the background under an
# exclusive lock on the state file, taken before this returns.
holding_lock() {
  rm -f "$work/locked"
  flock "$state" sh -c "touch '$work/locked'; sleep $1; $2" &
  stop_at_exit $!
  for _ in $(seq 100); do [ -e "$work/locked" ] && break; sleep 0.02; done
}

# A writer that replaces the file by a rename while capoff waits: capoff
# must act on the file now at the name, not on the one it first opened.
put_byte "$state" 00
holding_lock 0.5 "printf '\\140' >'$state.new'; mv '$state.new' '$state'"
run capoff
expect "replaced while waiting: output" "cap lock is off"$'\n'"status 0" "$out"
expect "replaced while waiting: the new file changed" 20 "$(get_bytes "$state")"
wait

# Removed while waiting: nothing to write to, and it must say so.
for program in capoff capstat; do
  put_byte "$state" 40
  holding_lock 0.3 "rm '$state'"
  run $program
  expect "$program, removed while waiting: status" "status 2" "$out"
  expect "$program, removed while waiting: one line" 1 "$(grep -c '' <<<"$err")"
  expect_like "$program, removed while waiting: says so" "$program: *removed*" "$err"
  expect "$program, removed while waiting: not created again" no "$([ -e "$state" ] && echo yes || echo no)"
  wait
done

# A writer that follows the lock rules but rewrites the file (truncate,
# then write): capstat must wait for it and read the finished byte.
put_byte "$state" 00
holding_lock 0.4 ": >'$state'; printf '\\100' >>'$state'"
run capstat
expect "rewritten under the lock: capstat waited" "cap lock is on"$'\n'"status 0" "$out"
wait

# A reader's shared lock keeps a writer out: capoff waits for it, so a
# byte written in place before the reader lets go is the one capoff changes.
put_byte "$state" 00
rm -f "$work/locked"
flock -s "$state" sh -c "touch '$work/locked'; sleep 0.4; printf '\\140' | dd of='$state' conv=notrunc 2>/dev/null" &
stop_at_exit $!
for _ in $(seq 100); do [ -e "$work/locked" ] && break; sleep 0.02; done
run capoff
expect "a shared lock held: capoff waited for it" "cap lock is off"$'\n'"status 0 20" "$out $(get_bytes "$state")"
wait

# A lease on the file (another process's fcntl F_SETLEASE) is waited out
# too: its holder is told, lets go, and capoff goes on.
put_byte "$state" 40
rm -f "$work/leased"
perl -e 'use Fcntl; open(my $f, "<", $ARGV[0]) or die; fcntl($f, 1024, F_RDLCK) or die "lease: $!";
  $SIG{IO} = sub { select(undef, undef, undef, 0.3); fcntl($f, 1024, F_UNLCK); exit 0 };
  open(my $t, ">", $ARGV[1]); close $t; sleep 30' "$state" "$work/leased" &
stop_at_exit $!
for _ in $(seq 100); do [ -e "$work/leased" ] && break; sleep 0.02; done
run capoff
expect "a lease held: capoff waited for it" "cap lock is off"$'\n'"status 0 00" "$out $(get_bytes "$state")"
wait

# A FIFO is refused without being opened: a writer blocked on it stays
# blocked with its data, a reader blocked on it gets no end of file.
mkfifo "$work/fifo"
for end in writer reader; do
  for program in capstat capoff; do
    if [ $end == writer ]; then
      (echo hi >"$work/fifo") &
    else
      (cat "$work/fifo" >"$work/read"; echo done >"$work/read-ended") &
    fi
    other=$!
    stop_at_exit $other
    sleep 0.2
    KBSTATE_FILE=$work/fifo run $program
    expect "$program on a FIFO with a $end: status" "status 2" "$out"
    expect_like "$program on a FIFO with a $end: stderr" "$program: *not a regular file" "$err"
    sleep 0.2
    expect "$program on a FIFO: its $end still waits" yes "$(kill -0 $other 2>/dev/null && echo yes || echo no)"
    if [ $end == writer ]; then
      expect "$program on a FIFO: the writer's data is still there" hi "$(timeout 5 cat "$work/fifo")"
    else
      timeout 5 sh -c "echo bye >'$work/fifo'"
      timeout 5 tail --pid=$other -f /dev/null
      expect "$program on a FIFO: the reader got its data" bye "$(cat "$work/read" 2>/dev/null)"
    fi
    kill $other 2>/dev/null
    wait $other 2>/dev/null
  done
done

# Names that would break the one line: control characters come out escaped;
# a name too long to show is cut, and the reason still shows.
long=$work/$(printf 'x%.0s' $(seq 5000))
while IFS='|' read -r name shown reason; do
  KBSTATE_FILE=$(printf "$work/$name") run capoff
  expect "name '$name': status" "status 2" "$out"
  expect "name '$name': one line" 1 "$(grep -c '' <<<"$err")"
  expect_like "name '$name': escaped, with the reason" "capoff: cannot open $work/$shown: $reason" "$err"
  expect "name '$name': nothing but printable ASCII and whole UTF-8" "" \
    "$(LC_ALL=C tr -d '\n -~' <<<"$err" | LC_ALL=C sed 's/\xc3\xa9//g' | od -An -c)"
done <<'NAMES'
bad\nname|bad\\nname|No such file or directory
\033[31mred|\\x1b[31mred|No such file or directory
tab\there|tab\\there|No such file or directory
back\\slash|back\\\\slash|No such file or directory
csi\233name|csi\\x9bname|No such file or directory
bad\303utf|bad\\xc3utf|No such file or directory
c1\302\233csi|c1\\x9bcsi|No such file or directory
overlong\300\212nl|overlong\\xc0\\x8anl|No such file or directory
café|café|No such file or directory
NAMES
KBSTATE_FILE=$long run capoff
expect "long name: status" "status 2" "$out"
expect_like "long name: cut, reason kept" "capoff: cannot open $work/xxx*...: File name too long" "$err"
# Cut to the first 252 bytes of the name, then "...".
expect "long name: the name's first 252 bytes shown" "capoff: cannot open ${long:0:252}...: File name too long" "$err"
[ "${#err}" -lt 400 ]
expect "long name: line under 400 characters" 0 $?

# The program's own name goes into the line too: escaped like any name, and
# a fixed one where argv[0] is empty.
KBSTATE_FILE=$work/missing
(exec -a $'cap\noff\e[7m' "$bin/capoff" 2>"$work/err")
expect "odd argv[0]: status" 2 $?
expect "odd argv[0]: escaped" "cap\\noff\\x1b[7m: cannot open $work/missing: No such file or directory" "$(cat "$work/err")"
(exec -a '' "$bin/capoff" 2>"$work/err")
expect "empty argv[0]: a fixed name" "lockkeys: cannot open $work/missing: No such file or directory" "$(cat "$work/err")"
KBSTATE_FILE=$state

# A FIFO put in the file's place between the checks and the open: the open
# must not wait for the FIFO's other end, and the file is refused.
put_byte "$state" 40
for program in capstat capoff; do
  FIFO_AT_OPEN=$state LD_PRELOAD=$fifo_at_open run $program
  expect "$program, FIFO swapped in at the open: refused" "status 2" "$out"
  expect_like "$program, FIFO swapped in at the open: says so" "$program: *not a regular file" "$err"
  rm -f "$state"
  put_byte "$state" 40
done

# Standard error closed and a bad state file: the line has nowhere to go,
# and must not land in the state file, which would then take number 2.
printf '\x40\x20' >"$state"
"$bin/capoff" 2>&-
expect "stderr closed: status" 2 $?
expect "stderr closed: file untouched" 4020 "$(get_bytes "$state")"

# A reader that has already gone: status 1 and the one line, not death by
# SIGPIPE. The signal is set back to its default, as in a login shell.
put_byte "$state" 60
for program in capoff capstat; do
  exec {pipe}> >(exec true)
  wait $!
  env --default-signal=PIPE "$bin/$program" >&$pipe 2>"$work/err"
  echo $? >"$work/status"
  exec {pipe}>&-
  expect "$program into a closed pipe: status" 1 "$(cat "$work/status")"
  expect "$program into a closed pipe: stderr" "$program: cannot write to standard output: Broken pipe" "$(cat "$work/err")"
done
expect "closed pipe: byte changed all the same" 20 "$(get_bytes "$state")"

finish
