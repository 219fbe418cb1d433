# Shared by the tests: pass/fail bookkeeping, running a program; and what
# they share with the benchmark (tools/shared.sh).

# A test that runs make runs it as a user would, not as part of the make
# that runs the tests (whose job server it cannot reach).
unset MAKEFLAGS MFLAGS MAKELEVEL
# Nothing a test counts on comes from descriptors the caller left open
# (/usr/bin/time -o FILE, a CI runner's): all but 0 to 2 closed. 255 is
# bash's own, reading the script.
for fd in /proc/$$/fd/*; do
  fd=${fd##*/}
  [ "$fd" -gt 2 ] && [ "$fd" -ne 255 ] && eval "exec $fd>&-" 2>/dev/null
done
unset fd

. "$(dirname "${BASH_SOURCE[0]}")/../tools/shared.sh"
# The programs, as the build lists them (ctest names the build).
programs_of "${LOCKKEYS_BUILD:?run the tests through ctest, which sets LOCKKEYS_BUILD}"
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

# start_xvfb, and the test fails where it cannot.
start_test_xvfb() { start_xvfb || { echo "0 passed, 1 failed"; exit 1; }; }

# clone_needed SOURCE: skips the test unless SOURCE is a git clone; sets
# version to the project's, as CMakeLists.txt gives it.
clone_needed() {
  git -C "$1" rev-parse HEAD >/dev/null 2>&1 || { echo "skipped: $1 is not a git clone"; exit 77; }
  version=$(sed -n 's/^project(lockkeys VERSION \([0-9.]*\).*/\1/p' "$1/CMakeLists.txt")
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
