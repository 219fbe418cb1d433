# Shared by the tests: pass/fail bookkeeping, running a program, scratch
# directories, byte helpers.

# A test that runs make runs it as a user would, not as part of the make
# that runs the tests (whose job server it cannot reach).
unset MAKEFLAGS MFLAGS MAKELEVEL

# The programs, as the build lists them (ctest passes them on): all four,
# and those that change the byte.
read -ra programs <<<"${LOCKKEYS_PROGRAMS:?run the tests through ctest, which sets LOCKKEYS_PROGRAMS}"
changes() { [[ " $LOCKKEYS_CHANGING_PROGRAMS " == *" $1 "* ]]; }
passed=0
failed=0

expect() { # what expected actual
  if [ "$2" == "$3" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL %s\n  expected: %q\n  actual:   %q\n' "$1" "$2" "$3"
  fi
}

expect_like() { # what glob-pattern actual
  # shellcheck disable=SC2053
  if [[ "$3" == $2 ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL %s\n  expected like: %s\n  actual:        %q\n' "$1" "$2" "$3"
  fi
}

finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# run_command COMMAND...: runs it, with standard input from $run_input
# (/dev/null unless set; "-" keeps the caller's), for at most 10 s; sets out
# (its standard output followed by "status N") and err (its standard
# error). Needs $work.
timeout_command=$(command -v timeout)
run_command() {
  if [ "${run_input:-}" == - ]; then
    out=$("$timeout_command" 10 "$@" 2>"$work/err"; echo "status $?")
  else
    out=$("$timeout_command" 10 "$@" <"${run_input:-/dev/null}" 2>"$work/err"; echo "status $?")
  fi
  err=$(cat "$work/err")
}
# run PROGRAM [WORDS...]: run_command on $bin/PROGRAM. Needs $bin.
run() { run_command "$bin/$1" "${@:2}"; }

# scratch_dir: sets work to a new directory, removed at exit together with
# the processes stop_at_exit was given (servers, VMs), stopped by their pid,
# after the commands at_exit was given.
scratch_dir() {
  work=$(mktemp -d)
  stopped_at_exit=()
  run_at_exit=()
  trap 'for command in "${run_at_exit[@]}"; do eval "$command"; done
        for pid in "${stopped_at_exit[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
        rm -rf "$work"' EXIT
}
stop_at_exit() { stopped_at_exit+=("$@"); }
at_exit() { run_at_exit+=("$1"); }

put_byte() { printf "\\x$2" >"$1"; }
get_bytes() { od -An -tx1 -v "$1" | tr -d ' \n'; }

# start_xvfb: starts an X server of our own in the background, stopped at
# exit; sets xvfb (its pid) and exports DISPLAY. Needs scratch_dir.
# -noreset: else the server resets, dropping the locks, whenever its last
# client leaves. -displayfd: it picks a free display and says which.
start_xvfb() {
  Xvfb -displayfd 3 -noreset -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  stop_at_exit $xvfb
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { cat "$work/xvfb.log"; echo "0 passed, 1 failed"; exit 1; }
  export DISPLAY=:$(head -1 "$work/display")
}

# path_without COMMAND...: a PATH with every command of this one but those.
path_without() {
  local dir d file name
  local -A taken=()
  local files=()
  for name in "$@"; do taken[$name]=1; done
  dir=$(mktemp -d "$work/bin.XXXXXX")
  IFS=: read -ra dirs <<<"$PATH"
  for d in "${dirs[@]}"; do
    for file in "$d"/*; do
      name=${file##*/}
      [ -z "${taken[$name]:-}" ] && [ -x "$file" ] || continue
      taken[$name]=1
      files+=("$file")
    done
  done
  ln -s -t "$dir" -- "${files[@]}"
  echo "$dir"
}
