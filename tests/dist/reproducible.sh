#!/usr/bin/env bash
# make dist from two clones of the same commit, checked out under different
# umasks and built in different time zones, gives the same bytes; so does
# a second run after every source file's time has changed. Each build's
# build/dos/ holds the four programs and nothing else.
set -u
source_dir=$1
. "$(dirname "$0")/../lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git -C "$source_dir" rev-parse HEAD >/dev/null 2>&1 || { echo "skipped: $source_dir is not a git clone"; exit 77; }

# dist CLONE: builds its package; sets zip to its path.
dist() {
  cmake -S "$1" -B "$1/build" >>"$work/log" 2>&1 && cmake --build "$1/build" --target dist -j4 >>"$work/log" 2>&1 ||
    { cat "$work/log"; echo "0 passed, 1 failed"; exit 1; }
  zip=$1/build/dist/LOCKKEYS.ZIP
}

(umask 022 && git clone -q "$source_dir" "$work/one")
(umask 077 && git clone -q "$source_dir" "$work/two")
TZ=UTC dist "$work/one"
cp "$zip" "$work/first.zip"
TZ=Asia/Tokyo dist "$work/two"
expect "two clones: same bytes" "" "$(cmp "$work/first.zip" "$zip" 2>&1)"
expect "build/dos holds the programs alone" "CAPNUMOF.COM CAPOFF.COM CAPON.COM CAPSTAT.COM" \
  "$(ls -A "$work/two/build/dos" | xargs)"

find "$work/one" -path "$work/one/build" -prune -o -exec touch {} +
TZ=America/New_York dist "$work/one"
expect "again, every file touched: same bytes" "" "$(cmp "$work/first.zip" "$zip" 2>&1)"

# Entry times: the last commit's, or SOURCE_DATE_EPOCH where set. A zip
# keeps even seconds, rounding an odd one up.
times() { unzip -Z -T "$zip" | awk '/^[-d]/ {print $7}' | sort -u | xargs; }
committed=$(git -C "$work/one" log -1 --format=%ct)
expect "entries dated by the last commit" "$(TZ=UTC date -d "@$(((committed + 1) / 2 * 2))" +%Y%m%d.%H%M%S)" "$(times)"
SOURCE_DATE_EPOCH=946684800 dist "$work/one"
expect "entries dated by SOURCE_DATE_EPOCH" "20000101.000000" "$(times)"
finish
