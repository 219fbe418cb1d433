#!/usr/bin/env bash
# The dependency step on a machine with the tools but without Debian's
# package tools (no dpkg-query, apt-get or sudo on the PATH): it checks the
# commands and libraries themselves, goes on when all are there, and
# names what is missing and where to get it when not.
set -u
source_dir=$1
. "$(dirname "$0")/../lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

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
no_debian=(dpkg-query dpkg apt-get apt sudo)

for step in demo test; do
  out=$(PATH=$(path_without "${no_debian[@]}") bash "$source_dir/tools/install-deps" $step 2>&1; echo "status $?")
  expect "make $step, everything there: goes on quietly" "status 0" "$out"
done

out=$(PATH=$(path_without "${no_debian[@]}" dosbox nasm) bash "$source_dir/tools/install-deps" demo 2>&1; echo "status $?")
expect "demo without dosbox: fails" "status 1" "${out##*$'\n'}"
expect_like "demo without dosbox: names it and its package" "*DOSBox*(Debian: dosbox)*" "$out"
expect_like "demo without dosbox: says how to go on" "*install them with this system's package manager*" "$out"
expect "demo does not need nasm" "" "$(grep -i nasm <<<"$out")"

out=$(PATH=$(path_without "${no_debian[@]}" nasm) bash "$source_dir/tools/install-deps" test 2>&1; echo "status $?")
expect "test without nasm: fails" "status 1" "${out##*$'\n'}"
expect_like "test without nasm: names it" "*NASM*(Debian: nasm)*" "$out"
finish
