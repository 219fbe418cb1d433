#!/usr/bin/env bash
# The FreeDOS package as a DOS user meets it: unpacked, its programs run
# from BIN in a DOS session, its texts read byte for byte.
set -u
zipfile=$1
version=$2
tools=$(dirname "$0")/../../tools
. "$(dirname "$0")/../harness.sh"
scratch_dir
unzip -q "$zipfile" -d "$work/pkg"

# Every name 8.3 and upper case; Deflate or stored, nothing a small DOS
# unzip cannot read.
bad_names=$(unzip -Z1 "$zipfile" | tr '/' '\n' | grep -v '^$' | sort -u |
  grep -Ev '^[A-Z0-9_~!#$%&()@^-]{1,8}(\.[A-Z0-9_~!#$%&()@^-]{1,3})?$')
expect "names are 8.3 upper case" "" "$bad_names"
expect "methods" "Defl:X Stored" "$(unzip -v "$zipfile" | awk 'NR > 3 && $2 ~ /^[A-Z]/ {print $2}' | sort -u | xargs)"
bin_files=$(printf 'BIN/%s ' $LOCKKEYS_DOS_FILES)
expect "layout" "APPINFO/LOCKKEYS.LSM ${bin_files}DOC/LOCKKEYS/LICENSE.TXT DOC/LOCKKEYS/README.TXT SOURCE/LOCKKEYS/SOURCES.ZIP" \
  "$(cd "$work/pkg" && find . -type f | sed 's|^\./||' | sort | xargs)"
expect "sources carried" "commands/capoff.cpp kbstate/kbstate.h" \
  "$(unzip -Z1 "$work/pkg/SOURCE/LOCKKEYS/SOURCES.ZIP" | grep -E '^(commands/capoff.cpp|kbstate/kbstate.h)$' | sort | xargs)"

# Texts: CR LF on every line, plain ASCII, 80 columns at most.
for text in APPINFO/LOCKKEYS.LSM DOC/LOCKKEYS/README.TXT DOC/LOCKKEYS/LICENSE.TXT; do
  file=$work/pkg/$text
  expect "$text: lines end in CR LF" "$(grep -c '' "$file")" "$(grep -c $'\r$' "$file")"
  expect "$text: ends in a line end" '\r\n' "$(tail -c 2 "$file" | od -An -c | tr -d ' ')"
  expect "$text: plain ASCII" "" "$(LC_ALL=C grep -n $'[^\t\r -~]' "$file")"
  expect "$text: 80 columns" "" "$(tr -d '\r' <"$file" | awk 'length > 80 {print NR": "length}')"
done
lsm=$(tr -d '\r' <"$work/pkg/APPINFO/LOCKKEYS.LSM")
expect "LSM begins" "Begin3" "$(head -1 <<<"$lsm")"
expect "LSM ends" "End" "$(tail -1 <<<"$lsm")"
field() { sed -n "s/^$1: *//p" <<<"$lsm"; }
expect "LSM Title" "lockkeys" "$(field Title)"
expect "LSM Version" "$version" "$(field Version)"
expect "LSM Copying-policy" "MIT" "$(field Copying-policy)"
expect_like "LSM Entered-date" "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]" "$(field Entered-date)"
# The texts as the template has them, through the build unchanged.
template=$(dirname "$0")/../../dist/LOCKKEYS.LSM.in
for name in Description Keywords Platforms Author; do
  expect "LSM $name" "$(sed -n "s/^$name: *//p" "$template")" "$(field "$name")"
done
# Nothing made up: who maintains it and where it is published only where
# a packager said so.
for name in Maintained-by Primary-site; do
  expect "LSM $name: not given, not there" "" "$(grep "^$name:" <<<"$lsm")"
done
expect "LSM: no placeholder" "" "$(grep -i example <<<"$lsm")"
grep -q 'LICENSE.TXT' "$work/pkg/DOC/LOCKKEYS/README.TXT"
expect "README names the license" 0 $?
grep -q 'AUTOEXEC.BAT' "$work/pkg/DOC/LOCKKEYS/README.TXT"
expect "README has an AUTOEXEC.BAT example" 0 $?

# Run from the unpacked package's BIN, as typed at the prompt.
printf '%s\n' 'BIN\CAPON > ON.TXT' 'BIN\CAPSTAT > S1.TXT' 'BIN\CAPNUMOF > NUM.TXT' \
  'BIN\CAPSTAT > S2.TXT' 'BIN\CAPOFF now > OFF.TXT' | "$tools/dosbox-session" "$work/pkg"
while read -r file said; do
  expect "BIN run: $file" "$(printf '%s\r\n' "$said" | od -An -c)" "$(od -An -c "$work/pkg/$file" 2>&1)"
done <<'RUNS'
ON.TXT cap lock is on
S1.TXT cap lock is on
NUM.TXT caplock is off and num lock is off
S2.TXT cap lock is off
OFF.TXT cap lock is off
RUNS
finish
