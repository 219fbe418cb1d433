# Shared by the benchmark and the tests: the build's program lists, scratch
# directories, the byte in a file, an X server of our own.

# programs_of BUILD: the programs as that build lists them: programs (all
# four), LOCKKEYS_CHANGING_PROGRAMS (those that change the byte) and
# LOCKKEYS_DOS_FILES (the .COM files).
programs_of() {
  . "$1/programs.sh"
  read -ra programs <<<"$LOCKKEYS_PROGRAMS"
}
changes() { [[ " $LOCKKEYS_CHANGING_PROGRAMS " == *" $1 "* ]]; }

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
# no_longer_stop PID: one that has ended and been waited for, whose pid
# may be another process's by the exit.
no_longer_stop() {
  local pid kept=()
  for pid in "${stopped_at_exit[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
  stopped_at_exit=("${kept[@]}")
}
at_exit() { run_at_exit+=("$1"); }

# wait_for_file FILE: until a server we started has written its name (a
# display, a port) into FILE, for a minute at most, long enough for a
# machine running two make tests at once; false if it never does.
wait_for_file() {
  local _
  for _ in $(seq 600); do [ -s "$1" ] && return 0; sleep 0.1; done
  [ -s "$1" ]
}

put_byte() { printf "\\x$2" >"$1"; }
get_bytes() { od -An -tx1 -v "$1" | tr -d ' \n'; }

# start_xvfb: starts an X server of our own in the background, stopped at
# exit; sets xvfb (its pid) and exports DISPLAY, or shows its log and fails.
# Needs scratch_dir. -noreset: else the server resets, dropping the locks,
# whenever its last client leaves. -displayfd: it picks a free display and
# says which, once it listens.
start_xvfb() {
  Xvfb -displayfd 3 -noreset -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  stop_at_exit $xvfb
  wait_for_file "$work/display" || { cat "$work/xvfb.log"; return 1; }
  export DISPLAY=:$(head -1 "$work/display")
}

# guest_kernel: sets kernel (the image) and modules (its modules' folder)
# to Debian's kernel as private-kernel unpacked it; false where it has not.
guest_kernel() {
  local root
  root=$(bash "$(dirname "${BASH_SOURCE[0]}")/private-kernel" --unpacked) || return 1
  kernel=$(ls "$root"/boot/vmlinuz-* | sort -V | tail -1)
  modules=$root/lib/modules/${kernel##*/vmlinuz-}
}
