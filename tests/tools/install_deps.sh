#!/usr/bin/env bash
# The dependency step on a machine with the tools but without Debian's
# package tools (no dpkg-query, apt-get or sudo on the PATH): it checks the
# commands and libraries themselves, goes on when all are there, and
# names what is missing and where to get it when not.
set -u
source_dir=$1
. "$(dirname "$0")/../harness.sh"
scratch_dir

no_debian=(dpkg-query dpkg apt-get apt sudo)
# GNU awk and the guests' kernel count as unpacked already: fetching them
# is apt's business.
export XDG_CACHE_HOME=$work/cache
mkdir -p "$XDG_CACHE_HOME/lockkeys/gawk" "$XDG_CACHE_HOME/lockkeys/kernel/boot"
printf '#!/bin/sh\n' >"$XDG_CACHE_HOME/lockkeys/gawk/awk"
chmod +x "$XDG_CACHE_HOME/lockkeys/gawk/awk"
: >"$XDG_CACHE_HOME/lockkeys/kernel/boot/vmlinuz-0"

for step in demo test; do
  PATH=$(path_without "${no_debian[@]}") run_command bash "$source_dir/tools/install-deps" $step
  expect "make $step, everything there: goes on quietly" "status 0" "$out"
done

PATH=$(path_without "${no_debian[@]}" dosbox nasm) run_command bash "$source_dir/tools/install-deps" demo
expect "demo without dosbox: fails" "status 1" "${out##*$'\n'}"
expect_like "demo without dosbox: names it and its package" "*DOSBox*(Debian: dosbox)*" "$out"
expect_like "demo without dosbox: says how to go on" "*install them with this system's package manager*" "$out"
expect "demo does not need nasm" "" "$(grep -i nasm <<<"$out")"

PATH=$(path_without "${no_debian[@]}" nasm) run_command bash "$source_dir/tools/install-deps" test
expect "test without nasm: fails" "status 1" "${out##*$'\n'}"
expect_like "test without nasm: names it" "*NASM*(Debian: nasm)*" "$out"

# The compiler checked is the one in use, not g++ by name.
CXX=no-such-compiler PATH=$(path_without "${no_debian[@]}") run_command bash "$source_dir/tools/install-deps" demo
expect_like "CXX named: that compiler is checked" "*C++ compiler (CXX): no-such-compiler*" "$out"

# A compiler named by CXX: its own package, or none known; a name with the
# table's separator in it is shown, not parsed.
CXX=clang++-99 PATH=$(path_without "${no_debian[@]}") run_command bash "$source_dir/tools/install-deps" demo
expect_like "CXX=clang++-99: its package" "*C++ compiler (CXX): clang++-99 (Debian: clang-99)*" "$out"
# A compiler given with its arguments, as CMake takes it: the first word.
CXX='g++ -m64' PATH=$(path_without "${no_debian[@]}") run_command bash "$source_dir/tools/install-deps" demo
expect "CXX='g++ -m64': taken" "status 0" "$out"
CXX='x|evil' PATH=$(path_without "${no_debian[@]}") run_command bash "$source_dir/tools/install-deps" demo
expect_like "CXX='x|evil': no package known" "*C++ compiler (CXX): x|evil (no Debian package is known to have it)*" "$out"
expect "CXX='x|evil': no package named evil" "" "$(grep -i 'Debian: evil\|install evil' <<<"$out")"

# A g++ older than 12 (no -Oz) is not the DOS programs' compiler: g++-12 is
# what to add, as configure would not take it.
old_gxx=$(path_without "${no_debian[@]}" g++ g++-12 g++-13 g++-14)
printf '#!/bin/sh\ncase "$*" in *-Oz*) exit 1 ;; esac\nexec %s "$@"\n' "$(command -v g++)" >"$old_gxx/g++"
chmod +x "$old_gxx/g++"
PATH=$old_gxx run_command bash "$source_dir/tools/install-deps" demo
expect "g++ without -Oz: fails" "status 1" "${out##*$'\n'}"
expect_like "g++ without -Oz: g++-12 named" "*-m16 -Oz*(Debian: g++-12)*" "$out"

# A machine with bash and cat alone: it can still check, and says what is
# missing rather than passing.
bare=$(mktemp -d "$work/bare.XXXXXX")
ln -s "$(command -v cat)" "$bare/cat"
PATH=$bare run_command "$(command -v bash)" "$source_dir/tools/install-deps" test
expect "bash and cat alone: fails" "status 1" "${out##*$'\n'}"
expect "bash and cat alone: no command-not-found noise" "" "$(grep 'not found' <<<"$out$err")"
expect_like "bash and cat alone: names the compiler" "*C++ compiler*(Debian: g++)*" "$out"

# Where apt-get is there, what will be installed and why; apt's own
# chatter is kept back. (A stand-in apt-get and sudo record the calls.)
# As root, sudo is neither needed nor used, there or not.
fake=$(path_without "${no_debian[@]}" nasm)
printf '#!/bin/sh\necho "apt-get $*" >>"%s"\nseq 25\necho debconf noise >&2\n' "$work/apt-calls" >"$work/apt-get"
printf '#!/bin/sh\necho sudo >>"%s"\nexec "$@"\n' "$work/apt-calls" >"$work/sudo"
chmod +x "$work/apt-get" "$work/sudo"
ln -s "$work/apt-get" "$fake/"
no_sudo=$fake
fake=$(path_without "${no_debian[@]}" nasm)
ln -s "$work/apt-get" "$work/sudo" "$fake/"
for path in "$fake" "$no_sudo"; do
  what="apt there$([ "$path" == "$fake" ] || echo ", no sudo")"
  rm -f "$work/apt-calls"
  PATH=$path run_command bash "$source_dir/tools/install-deps" test
  expect "$what: status" "status 0" "${out##*$'\n'}"
  expect "$what: what and why" \
    "install-deps: make test needs what this machine lacks; installing with apt-get, with what they pull in:
  - the NASM assembler (Debian: nasm)" "${out%$'\n'*}"
  expect "$what: nothing on stderr" "" "$err"
  expect_like "$what: installs quietly" "apt-get -q update apt-get install -y -q --no-install-recommends *nasm" \
    "$(xargs <"$work/apt-calls")"
  [ "$(id -u)" -eq 0 ] && expect "$what, as root: no sudo" "" "$(grep sudo "$work/apt-calls")"
done

# Not root, and no sudo: told to run apt-get as root, not left to fail.
if [ "$(id -u)" -eq 0 ]; then
  no_sudo=$(path_without dpkg-query dpkg apt sudo nasm)
  # The step and what it runs, copied where nobody can read them: the
  # sources may lie in a folder of root's alone (root's home).
  cp -R "$source_dir/tools" "$work/tools"
  chmod -R a+rX "$work"
  setpriv --reuid=nobody --regid=nogroup --clear-groups env PATH="$no_sudo" HOME=/nonexistent \
    XDG_CACHE_HOME="$XDG_CACHE_HOME" bash "$work/tools/install-deps" test >"$work/out" 2>&1
  expect "not root, no sudo: fails" 1 $?
  expect_like "not root, no sudo: says to run it as root" "*as root, run: apt-get install nasm*" "$(cat "$work/out")"
fi

# A step that does not exist: one line, and a failure.
run_command bash "$source_dir/tools/install-deps" tset
expect "misspelt step: status" "status 2" "$out"
expect "misspelt step: one line" "install-deps: no such step 'tset': the steps are demo, test and bench" "$err"
finish
