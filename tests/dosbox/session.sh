#!/usr/bin/env bash
# The .COM files in a real DOS session (DOSBox), typed as a user would,
# output redirected to files: CR LF bytes, errorlevel 0, and the byte
# carried from one program to the next.
set -u
dos=$1
tools=$(dirname "$0")/../../tools
. "$(dirname "$0")/../harness.sh"
scratch_dir
drive=$work/drive
mkdir "$drive"
cp "$dos"/*.COM "$drive"/

# typed line, then what it must print
steps=(
  "capon"                 "cap lock is on"
  "capstat"               "cap lock is on"
  "capoff please now"     "cap lock is off"
  "capstat"               "cap lock is off"
  "capon"                 "cap lock is on"
  "capnumoff"             "caplock is off and num lock is off"
  "capstat on"            "cap lock is off"
  "CAPON.COM"             "cap lock is on"
  "capstat"               "cap lock is on"
)
for ((i = 0; i < ${#steps[@]}; i += 2)); do
  n=$((i / 2))
  echo "${steps[i]} > OUT$n.TXT"
  # DOSBox creates a redirect's file even when the IF is false: only the
  # word written tells.
  echo "if not errorlevel 1 echo zero> EL$n.TXT"
done | "$tools/dosbox-session" "$drive" || { echo "0 passed, 1 failed"; exit 1; }

for ((i = 0; i < ${#steps[@]}; i += 2)); do
  n=$((i / 2))
  expect "'${steps[i]}': output bytes" \
    "$(printf '%s\r\n' "${steps[i + 1]}" | od -An -c)" "$(od -An -c "$drive/OUT$n.TXT" 2>&1)"
  expect "'${steps[i]}': errorlevel 0" "zero" "$(tr -d '\r\n' <"$drive/EL$n.TXT" 2>&1)"
done
finish
