#!/usr/bin/env bash
# The make goals as users and packagers use them, in a clone: a setting
# given once does not stick, CMake's own included; GNU's names and goals;
# a BUILD that is two words refused; goals run in parallel; make install
# takes the build as built, the udev rule apart; make uninstall takes away
# every install; make help names the goals and settings.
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

# make install installs what make built, with the build's settings (build
# type, DOS programs or not, compiler), rebuilding nothing; a place given
# to it holds for that install alone.
CXX=clang++ make CMAKE_FLAGS='-DCMAKE_BUILD_TYPE=Debug -DLOCKKEYS_DOS=OFF' >"$work/log" 2>&1
built=$(stat -c %Y.%y build/host/capoff)
make install DESTDIR="$work/kept" PREFIX=/opt/k bindir=/opt/k/games >"$work/log" 2>&1
expect "install after a packager's build: succeeds" 0 $?
expect "install after a packager's build: nothing configured or built" "" \
  "$(grep -E 'Configuring|configure:|Building|Linking' "$work/log")"
expect "install after a packager's build: the build's programs, untouched" "$built" "$(stat -c %Y.%y build/host/capoff)"
kept=$work/kept/opt/k/games/capoff
expect "install after a Debug build: the symbols kept" 1 "$(readelf -S "$kept" | grep -c '\.debug_info')"
expect_like "install after CXX=clang++, without CXX: clang's programs" "*clang version*" "$(readelf -p .comment "$kept")"
expect "install after LOCKKEYS_DOS=OFF: no DOS programs" no "$([ -e "$work/kept/opt/k/share/lockkeys" ] && echo yes || echo no)"
expect_like "install's PREFIX: the pages name the README there" "*/opt/k/share/doc/lockkeys/README.md*" \
  "$(grep -A1 '^\.SH "*SEE ALSO' "$work/kept/opt/k/share/man/man1/capstat.1")"
expect "install's PREFIX: the README there" yes "$([ -f "$work/kept/opt/k/share/doc/lockkeys/README.md" ] && echo yes)"
expect "install's bindir: for that install alone" bin "$(sed -n 's/^CMAKE_INSTALL_BINDIR:[A-Z]*=//p' build/CMakeCache.txt)"
make install DESTDIR="$work/kept2" >"$work/log" 2>&1
expect "then a plain make install: the build's own places" yes "$([ -x "$work/kept2/usr/local/bin/capoff" ] && echo yes)"
make >"$work/log" 2>&1

# GNU's lowercase names; the udev rule only when asked for.
make install DESTDIR="$work/gnu" prefix=/usr bindir=/usr/games mandir=/usr/man >"$work/log" 2>&1
expect "prefix, bindir, mandir: taken" "yes yes yes" \
  "$([ -x "$work/gnu/usr/games/capoff" ] && echo yes) $([ -f "$work/gnu/usr/man/man1/capoff.1" ] && echo yes) $([ -d "$work/gnu/usr/share/doc/lockkeys" ] && echo yes)"
expect "make install: no udev rule" "" "$(find "$work/gnu" -name '*.rules')"
make install-udev-rule DESTDIR="$work/gnu" udevrulesdir=/etc/udev/rules.d >"$work/log" 2>&1
expect "make install-udev-rule, udevrulesdir: taken" "$work/gnu/etc/udev/rules.d/70-lockkeys-uinput.rules" "$(find "$work/gnu" -name '*.rules')"

# The rule into the running system has udev apply it at once (udevadm and
# modprobe stand-ins here, which say what they were asked); into a DESTDIR
# it is only copied.
mkdir "$work/bin"
for tool in udevadm modprobe; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$work/asked" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
asked() { cat "$work/asked" 2>/dev/null; }
PATH=$work/bin:$PATH make install-udev-rule DESTDIR="$work/staged" >"$work/log" 2>&1
expect "install-udev-rule with DESTDIR: udev not told" "" "$(asked)"
PATH=$work/bin:$PATH make install-udev-rule udevrulesdir="$work/rules.d" >"$work/log" 2>&1
expect "install-udev-rule into the system: copied" yes "$([ -f "$work/rules.d/70-lockkeys-uinput.rules" ] && echo yes)"
if [ "$(id -u)" = 0 ]; then
  expect "install-udev-rule into the system, as root: udev reloads and triggers /dev/uinput" \
    "udevadm control --reload|udevadm trigger --settle /dev/uinput" "$(asked | grep udevadm | paste -sd'|')"
else
  expect_like "install-udev-rule into the system, not root: says what root runs" \
    "*udevadm control --reload && udevadm trigger /dev/uinput*" "$(cat "$work/log")"
fi
: >"$work/asked"
PATH=$work/bin:$PATH make uninstall DESTDIR="$work/staged" >"$work/log" 2>&1
expect "uninstall of the rule under DESTDIR: udev not told" "" "$(asked)"
PATH=$work/bin:$PATH make uninstall >"$work/log" 2>&1
expect "uninstall: the rule in the system gone" no "$([ -e "$work/rules.d/70-lockkeys-uinput.rules" ] && echo yes || echo no)"
if [ "$(id -u)" = 0 ]; then
  expect_like "uninstall of the rule in the system, as root: udev told" "*udevadm trigger*" "$(asked)"
fi
expect "uninstall: every install on record, the packager's ones too" "" "$(find "$work/kept" "$work/kept2" "$work/gnu" -type f)"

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

# Several installs, each on record: one to a PREFIX, one to another
# DESTDIR; make uninstall with a DESTDIR takes that one, without, the rest.
make install DESTDIR="$work/other" PREFIX=/usr >"$work/log" 2>&1
make install-udev-rule DESTDIR="$work/other" >"$work/log" 2>&1
installed=$(find "$work/root" -type f | wc -l)
expect "make uninstall DESTDIR: removes every file there" "uninstall: removed $installed files under $work/root" \
  "$(make uninstall DESTDIR="$work/root" 2>&1)"
expect "make uninstall DESTDIR: nothing left there" "" "$(find "$work/root" -type f)"
expect "make uninstall DESTDIR: our directories gone" "" "$(find "$work/root" -name lockkeys)"
expect "make uninstall DESTDIR: the other installs stay" 15 "$(find "$work/other" -type f | wc -l)"
make uninstall >"$work/log" 2>&1
expect "make uninstall: every other install removed" "" "$(find "$work/other" -type f)"
expect_like "make uninstall again: says there is nothing" "*nothing to remove*" "$(make uninstall 2>&1)"

make -n check | grep -q 'run-tests'
expect "make check runs the tests" 0 $?
make distclean >/dev/null 2>&1
expect "make distclean removes the build" no "$([ -e build ] && echo yes || echo no)"

help=$(make help)
for word in BUILD PREFIX prefix bindir DESTDIR CMAKE_FLAGS LOCKKEYS_CONSOLE "make test" "make check" "make dist" \
  "make install" "make install-udev-rule" "make uninstall" "make bench" "make distclean"; do
  expect_like "make help names $word" "*$word*" "$help"
done
finish
