#!/usr/bin/env bash
# The dependency step on a machine with the tools but without Debian's
# package tools (no dpkg-query, apt-get or sudo on the PATH): it checks the
# commands and libraries themselves, goes on when all are there, and
# names what is missing and where to get it when not.
set -u
source_dir=$1
. "$(dirname "$0")/../lib.sh"
scratch_dir

no_debian=(dpkg-query dpkg apt-get apt sudo)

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
expect_like "CXX named: that compiler is checked" "*C++ compiler (no-such-compiler)*" "$out"

# A machine with bash and cat alone: it can still check, and says what is
# missing rather than passing.
bare=$(mktemp -d "$work/bare.XXXXXX")
ln -s "$(command -v cat)" "$bare/cat"
PATH=$bare run_command "$(command -v bash)" "$source_dir/tools/install-deps" test
expect "bash and cat alone: fails" "status 1" "${out##*$'\n'}"
expect "bash and cat alone: no command-not-found noise" "" "$(grep 'not found' <<<"$out$err")"
expect_like "bash and cat alone: names the compiler" "*C++ compiler*(Debian: g++)*" "$out"

# A step that does not exist: one line, and a failure.
run_command bash "$source_dir/tools/install-deps" tset
expect "misspelt step: status" "status 2" "$out"
expect "misspelt step: one line" "install-deps: no such step 'tset': the steps are demo, test and bench" "$err"
finish
