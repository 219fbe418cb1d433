#!/usr/bin/env bash
# make dist on a clone holding what a careless or hostile commit may put
# there: a link to a private file, names that look like options, a name
# holding a newline; and on dates it cannot use. Nothing outside the
# package may be published, and nothing in the work tree changed.
set -u
source_dir=$1
. "$(dirname "$0")/../harness.sh"
scratch_dir
clone_needed "$source_dir"

git clone -q "$source_dir" "$work/clone"
clone=$work/clone
cmake -S "$clone" -B "$clone/build" >"$work/log" 2>&1 || { cat "$work/log"; echo "0 passed, 1 failed"; exit 1; }
commit() { git -C "$clone" add -A && git -C "$clone" -c user.name=t -c user.email=t@t commit -qm "$1"; }
# dist: make dist in the clone; sets status and said (its standard error).
dist() {
  cmake --build "$clone/build" --target dist >"$work/log" 2>"$work/said"
  status=$?
  said=$(grep '^make-dist:' "$work/said")
}
zip=$clone/build/dist/LOCKKEYS.ZIP
tarball=$clone/build/dist/lockkeys-$version.tar.gz
sources_zip() { unzip -p "$zip" SOURCE/LOCKKEYS/SOURCES.ZIP >"$work/sources.zip"; }

# A tracked link to a private file: refused, its target in no package.
echo "private-$RANDOM" >"$work/secret"
ln -s "$work/secret" "$clone/leak"
commit "a link"
dist
expect "a tracked link: refused" 2 "$status"
expect "a tracked link: one line" "make-dist: leak is a symbolic link: a zip cannot hold one, and what it points at is not packed" "$said"
expect "a tracked link: no package" "" "$(ls "$clone/build/dist" 2>/dev/null | grep -E 'ZIP|tar')"
git -C "$clone" rm -q leak
commit "no link"

# A tracked folder swapped for a link to one outside (the work tree, not
# a commit): refused too, the outside file in neither the tarball nor
# SOURCES.ZIP.
mkdir "$work/outside"
for folder_file in man/page.1.in dist/README.TXT.in; do
  folder=${folder_file%/*}
  mv "$clone/$folder" "$work/$folder.real"
  ln -s "$work/outside" "$clone/$folder"
  cp "$work/$folder.real"/* "$work/outside/"
  echo "private-$RANDOM" >"$work/outside/${folder_file#*/}"
  dist
  expect "$folder/ a link: refused" 2 "$status"
  expect "$folder/ a link: one line" "make-dist: $folder is a symbolic link: a zip cannot hold one, and what it points at is not packed" "$said"
  expect "$folder/ a link: no package" "" "$(ls "$clone/build/dist" 2>/dev/null | grep -E 'ZIP|tar')"
  rm "$clone/$folder" "$work/outside"/*
  mv "$work/$folder.real" "$clone/$folder"
done

# A tracked file deleted from the work tree: which, and why.
mv "$clone/tools/demo" "$work/demo"
dist
expect "a tracked file missing: refused" 2 "$status"
expect "a tracked file missing: one line" "make-dist: tools/demo is tracked by git but missing from the work tree: restore it (git checkout -- FILE) or remove it from git" "$said"
mv "$work/demo" "$clone/tools/demo"

# Names that cp, tar or zip could take for options, and a newline.
chmod 600 "$clone/README.md"
touch -d @1000000000 "$clone/README.md"
for name in --attributes-only -l $'new\nline'; do printf '%s\n' "content of $name" >"$clone/$name"; done
commit "odd names"
dist
expect "odd names: packed" 0 "$status"
sources_zip
for name in --attributes-only -l $'new\nline'; do
  expect "odd names: $(printf %q "$name") in SOURCES.ZIP, whole" "content of $name" \
    "$(unzip -p "$work/sources.zip" "$name" 2>&1)"
  expect "odd names: $(printf %q "$name") in the tarball, whole" "content of $name" \
    "$(tar -xzOf "$tarball" -- "lockkeys-$version/$name" 2>&1)"
done
expect "README.md in the package, whole" "" "$(unzip -p "$work/sources.zip" README.md | cmp - "$clone/README.md" 2>&1)"
expect "the work tree's README.md: its own mode and time" "600 1000000000" "$(stat -c '%a %Y' "$clone/README.md")"

# Entries sorted, in both zips; the tarball's owned by 0/0, not by whoever packed it.
for listing in "$(unzip -Z1 "$zip")" "$(unzip -Z1 "$work/sources.zip")"; do
  expect "zip entries sorted" "$(LC_ALL=C sort <<<"$listing")" "$listing"
done
expect "tarball entries owned by 0/0" "0/0" "$(tar -tvzf "$tarball" | awk '{print $2}' | sort -u | xargs)"
# The tarball sorted as tar sorts by name: a folder's entries in byte order,
# each folder's contents right after it ("/" before any other byte).
tar_listing=$(tar -tzf "$tarball")
expect "tarball entries sorted" "$(sed 's|/|\x01|g' <<<"$tar_listing" | LC_ALL=C sort | sed 's|\x01|/|g')" "$tar_listing"

# Two at once: each on a stage of its own.
cmake --build "$clone/build" --target dist >"$work/one.log" 2>&1 &
one=$!
cmake --build "$clone/build" --target dist >"$work/two.log" 2>&1
two=$?
wait $one
expect "two at once: both pack" "0 0" "$? $two"

# Dates: a far one the same on every file system (tar's own, not the
# files'); one past 9999, or not a number of seconds, refused in one line.
SOURCE_DATE_EPOCH=253402300799 dist
expect "the last second of 9999: packed" 0 "$status"
expect "the last second of 9999: the tarball's time" "9999-12-31 23:59:59" \
  "$(TZ=UTC tar -tvzf "$tarball" --full-time | awk '{print $4, $5}' | sort -u | xargs)"
for epoch in 253402300800 9223372036854775807 99999999999999999999 -1 "1 " 1e9; do
  SOURCE_DATE_EPOCH=$epoch dist
  expect "SOURCE_DATE_EPOCH=$(printf %q "$epoch"): refused" 2 "$status"
  expect "SOURCE_DATE_EPOCH=$(printf %q "$epoch"): one line" \
    "make-dist: SOURCE_DATE_EPOCH must be whole seconds since 1970, at most 253402300799 (9999-12-31), not '$epoch'" "$said"
done
finish
