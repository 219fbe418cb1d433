#!/usr/bin/env bash
# make dist as packagers run it. From two clones of the same commit,
# checked out under different umasks and built in different time zones, the
# same bytes; so after every source file's time has changed. From an export
# without .git, whether it sits inside another repository or not and
# whatever its build folder is called: the same sources, and no build tree.
# From a clone git refuses to read: a clear refusal. The source tarball
# unpacks and builds. Each build's build/dos/ holds the four programs and
# nothing else.
set -u
source_dir=$1
. "$(dirname "$0")/../harness.sh"
scratch_dir
clone_needed "$source_dir"

# dist TREE [BUILD-FOLDER]: builds its package; sets zip and tarball to
# their paths, and said to what make-dist printed on standard error.
dist() {
  local tree=$1 folder=${2:-build}
  cmake -S "$tree" -B "$tree/$folder" >>"$work/log" 2>&1 &&
    cmake --build "$tree/$folder" --target dist -j4 >>"$work/log" 2>"$work/said" ||
    { cat "$work/log" "$work/said"; echo "0 passed, 1 failed"; exit 1; }
  said=$(grep '^make-dist:' "$work/said")
  zip=$tree/$folder/dist/LOCKKEYS.ZIP
  tarball=$tree/$folder/dist/lockkeys-$version.tar.gz
}
# sources ZIP: the names in its SOURCES.ZIP, one a line.
sources() { unzip -p "$1" SOURCE/LOCKKEYS/SOURCES.ZIP >"$work/sources.zip" && unzip -Z1 "$work/sources.zip"; }

(umask 022 && git clone -q "$source_dir" "$work/one")
(umask 077 && git clone -q "$source_dir" "$work/two")
TZ=UTC dist "$work/one"
cp "$zip" "$work/first.zip"
cp "$tarball" "$work/first.tar.gz"
TZ=Asia/Tokyo dist "$work/two"
expect "two clones: same zip" "" "$(cmp "$work/first.zip" "$zip" 2>&1)"
expect "two clones: same tarball" "" "$(cmp "$work/first.tar.gz" "$tarball" 2>&1)"
expect "build/dos holds the programs alone" "$LOCKKEYS_DOS_FILES" \
  "$(ls -A "$work/two/build/dos" | xargs)"
tracked=$(git -C "$work/one" ls-files | LC_ALL=C sort)
expect "a clone: the tracked files are the sources" "$tracked" "$(sources "$zip" | grep -v '/$' | LC_ALL=C sort)"

find "$work/one" -path "$work/one/build" -prune -o -exec touch {} +
TZ=America/New_York dist "$work/one"
expect "again, every file touched: same bytes" "" "$(cmp "$work/first.zip" "$zip" 2>&1)"

# Entry times: the last commit's, or SOURCE_DATE_EPOCH where set. A zip
# keeps even seconds, rounding an odd one up; before 1980 it cannot go.
times() { unzip -Z -T "$zip" | awk '/^[-d]/ {print $7}' | sort -u | xargs; }
committed=$(git -C "$work/one" log -1 --format=%ct)
expect "entries dated by the last commit" "$(TZ=UTC date -d "@$(((committed + 1) / 2 * 2))" +%Y%m%d.%H%M%S)" "$(times)"
SOURCE_DATE_EPOCH=946684800 dist "$work/one"
expect "entries dated by SOURCE_DATE_EPOCH" "20000101.000000" "$(times)"
expect "tarball dated by SOURCE_DATE_EPOCH" "2000-01-01 00:00" \
  "$(TZ=UTC tar -tvzf "$tarball" --full-time | awk '{print $4, substr($5, 1, 5)}' | sort -u | xargs)"
SOURCE_DATE_EPOCH=0 dist "$work/one"
expect "SOURCE_DATE_EPOCH before 1980: entries at the earliest" "19800101.000000" "$(times)"
expect_like "SOURCE_DATE_EPOCH before 1980: said so" "make-dist: 1970-01-01 00:00:00 is outside the dates a zip can hold*1980-01-01 00:00:00" "$said"

# Exports: git archive's tree, inside another repository (a packaging
# repository's layout) and alone, built in a folder of another name.
mkdir -p "$work/packaging"
git -C "$work/packaging" init -q
for tree in "$work/packaging/lockkeys" "$work/alone"; do
  mkdir -p "$tree"
  git -C "$work/one" archive HEAD | tar -x -C "$tree"
  dist "$tree" out
  expect "export in ${tree#"$work/"}: the tracked files are the sources, no build tree" "$tracked" \
    "$(sources "$zip" | grep -v '/$' | LC_ALL=C sort)"
done

# A clone of another user's: git refuses it, and so does make dist.
if [ "$(id -u)" -eq 0 ]; then
  git clone -q "$source_dir" "$work/theirs"
  cmake -S "$work/theirs" -B "$work/theirs/build" >>"$work/log" 2>&1
  chown -R nobody "$work/theirs"
  cmake --build "$work/theirs/build" --target dist >"$work/log" 2>&1
  expect "another user's clone: refused" 2 $?
  expect_like "another user's clone: says why" "*make-dist: git cannot read $work/theirs (*dubious ownership*)*" "$(cat "$work/log")"
fi

# The tarball: unpacked, it builds with make, and the programs run.
mkdir "$work/unpacked"
tar -xzf "$work/first.tar.gz" -C "$work/unpacked"
make -C "$work/unpacked/lockkeys-$version" >"$work/log" 2>&1
expect "tarball: make builds" 0 $?
put_byte "$work/state" 60
expect "tarball: capnumoff runs" "caplock is off and num lock is off" \
  "$(KBSTATE_FILE=$work/state "$work/unpacked/lockkeys-$version/build/host/capnumoff")"
expect "tarball: the DOS programs" "$LOCKKEYS_DOS_FILES" \
  "$(ls "$work/unpacked/lockkeys-$version/build/dos" | xargs)"
finish
