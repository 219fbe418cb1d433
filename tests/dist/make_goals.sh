#!/usr/bin/env bash
# The make goals as users and packagers use them, in a clone: a setting
# given once does not stick; goals run in parallel; make uninstall takes
# away what make install put; make help names the goals and settings.
set -u
source_dir=$1
. "$(dirname "$0")/../lib.sh"
scratch_dir
git -C "$source_dir" rev-parse HEAD >/dev/null 2>&1 || { echo "skipped: $source_dir is not a git clone"; exit 77; }
git clone -q "$source_dir" "$work/clone"
cd "$work/clone" || exit 1
dos_files() { ls build/dos 2>/dev/null | xargs; }

make CMAKE_FLAGS=-DLOCKKEYS_DOS=OFF >"$work/log" 2>&1
expect "LOCKKEYS_DOS=OFF: no DOS programs" "" "$(dos_files)"
make >"$work/log" 2>&1
expect "then a plain make: the defaults, DOS programs included" "CAPNUMOF.COM CAPOFF.COM CAPON.COM CAPSTAT.COM" "$(dos_files)"

make -j4 dist install DESTDIR="$work/root" PREFIX=/opt/lk >"$work/log" 2>&1
expect "make -j4 dist install: succeeds" 0 $?
expect "make -j4 dist install: no configure run twice at once" "" "$(grep -i 'CMAKE_CXX_COMPILER not set' "$work/log")"
expect "make -j4 dist install: the package" yes "$([ -s build/dist/LOCKKEYS.ZIP ] && echo yes)"
expect "make -j4 dist install: capoff installed" yes "$([ -x "$work/root/opt/lk/bin/capoff" ] && echo yes)"

installed=$(find "$work/root" -type f | wc -l)
expect "make uninstall: removes every file" "uninstall: removed $installed files" "$(make uninstall DESTDIR="$work/root" 2>&1)"
expect "make uninstall: nothing left" "" "$(find "$work/root" -type f)"
expect "make uninstall: our directories gone" "" "$(find "$work/root" -name lockkeys)"
expect_like "make uninstall again: says there is nothing" "*nothing to remove*" "$(make uninstall 2>&1)"

help=$(make help)
for word in BUILD PREFIX DESTDIR CMAKE_FLAGS "make test" "make dist" "make install" "make uninstall" "make bench"; do
  expect_like "make help names $word" "*$word*" "$help"
done
finish
