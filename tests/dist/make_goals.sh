#!/usr/bin/env bash
# The make goals as users and packagers use them, in a clone: a setting
# given once does not stick, CMake's own included; GNU's names and goals;
# a BUILD that is two words refused; goals run in parallel; make uninstall takes
# away what make install put; make help names the goals and settings.
set -u
source_dir=$1
. "$(dirname "$0")/../harness.sh"
scratch_dir
clone_needed "$source_dir"
git clone -q "$source_dir" "$work/clone"
cd "$work/clone" || exit 1

# make dist first, in a fresh clone: it builds what it packs.
make dist >"$work/log" 2>&1
expect "make dist first: succeeds" 0 $?
expect "make dist first: the package holds the programs" "$LOCKKEYS_DOS_FILES" \
  "$(unzip -Z1 build/dist/LOCKKEYS.ZIP 2>/dev/null | sed -n 's|^BIN/\(.\)|\1|p' | xargs)"
make clean >/dev/null
dos_files() { ls build/dos 2>/dev/null | xargs; }

make CMAKE_FLAGS=-DLOCKKEYS_DOS=OFF >"$work/log" 2>&1
expect "LOCKKEYS_DOS=OFF: no DOS programs" "" "$(dos_files)"
make >"$work/log" 2>&1
expect "then a plain make: the defaults, DOS programs included" "$LOCKKEYS_DOS_FILES" "$(dos_files)"
make CMAKE_FLAGS=-DLOCKKEYS_DOS=OFF >"$work/log" 2>&1
expect "LOCKKEYS_DOS=OFF after a build with them: their files gone" "" "$(dos_files)"

# CMake's own settings too, in both its spellings: libX11 left out once,
# then found again.
x_note() { grep -ca '"feature":"x11"' build/host/capoff; }
for flags in -DCMAKE_DISABLE_FIND_PACKAGE_X11=ON '-D CMAKE_DISABLE_FIND_PACKAGE_X11=ON'; do
  make CMAKE_FLAGS="$flags" >"$work/log" 2>&1
  expect "$flags: no X layer" 0 "$(x_note)"
  make >"$work/log" 2>&1
  expect "$flags, then a plain make: the X layer again" 1 "$(x_note)"
done

# The compiler: CXX once, then the default again.
compiler() { sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' build/CMakeCache.txt; }
CXX=clang++ make CMAKE_FLAGS=-DLOCKKEYS_DOS=OFF >"$work/log" 2>&1
expect_like "CXX=clang++ in a built tree: taken" "*clang++*" "$(compiler)"
make CMAKE_FLAGS=-DLOCKKEYS_DOS=OFF >"$work/log" 2>&1
expect_like "then a plain make: the default compiler" "*/c++" "$(compiler)"

# A one-off build type does not stick either: debugging symbols once only.
debug_info() { readelf -S build/host/capoff | grep -c '\.debug_info'; }
make CMAKE_FLAGS=-DCMAKE_BUILD_TYPE=Debug >"$work/log" 2>&1
expect "a Debug build once: symbols" 1 "$(debug_info)"
make >"$work/log" 2>&1
expect "then a plain make: a release build" 0 "$(debug_info)"

# GNU's lowercase names.
make install DESTDIR="$work/gnu" prefix=/usr bindir=/usr/games mandir=/usr/man udevrulesdir=/etc/udev/rules.d >"$work/log" 2>&1
expect "prefix, bindir, mandir, udevrulesdir: taken" "yes yes yes yes" \
  "$([ -x "$work/gnu/usr/games/capoff" ] && echo yes) $([ -f "$work/gnu/usr/man/man1/capoff.1" ] && echo yes) $([ -d "$work/gnu/usr/share/doc/lockkeys" ] && echo yes) $([ -f "$work/gnu/etc/udev/rules.d/70-lockkeys-uinput.rules" ] && echo yes)"
rm -rf "$work/gnu"

# A BUILD that make clean would take for two folders: refused, both kept.
mkdir out notes
make clean BUILD='out notes' >"$work/log" 2>&1
expect "BUILD with a space: refused" 2 $?
expect_like "BUILD with a space: says so" "*BUILD must name one folder, without spaces or quotes: 'out notes'*" "$(cat "$work/log")"
expect "BUILD with a space: nothing removed" "yes yes" "$([ -d out ] && echo yes) $([ -d notes ] && echo yes)"

# Quotes in PREFIX and DESTDIR: one path each, never shell code.
odd_root="$work/o'dd \"root"
make install DESTDIR="$odd_root" PREFIX="/opt/x' || touch $work/ran || '" >"$work/log" 2>&1
expect "PREFIX and DESTDIR with quotes: installed where named" yes \
  "$([ -x "$odd_root/opt/x' || touch $work/ran || '/bin/capoff" ] && echo yes)"
expect "PREFIX with quotes: nothing run" no "$([ -e "$work/ran" ] && echo yes || echo no)"
make uninstall DESTDIR="$odd_root" >"$work/log" 2>&1
expect "DESTDIR with quotes: uninstalled" "" "$(find "$odd_root" -type f)"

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

make -n check | grep -q 'run-tests'
expect "make check runs the tests" 0 $?
make distclean >/dev/null 2>&1
expect "make distclean removes the build" no "$([ -e build ] && echo yes || echo no)"

help=$(make help)
for word in BUILD PREFIX prefix bindir DESTDIR CMAKE_FLAGS LOCKKEYS_CONSOLE "make test" "make check" "make dist" \
  "make install" "make uninstall" "make bench" "make distclean"; do
  expect_like "make help names $word" "*$word*" "$help"
done
finish
