#!/usr/bin/env bash
# Built the way distributions build: with their compiler flags, and with
# another compiler. The DOS programs take none of the host's flags and come
# out byte for byte as the plain build makes them; the Linux programs build
# and run under each; without a g++ that takes -m16, configure leaves the
# DOS programs out with one notice.
set -u
source_dir=$1
reference=$2  # the plain build's .COM files
. "$(dirname "$0")/../harness.sh"
scratch_dir

# try NAME [VARIABLE=VALUE...] [-DSETTING...]: configures and builds the
# project in $work/NAME with the environment and settings given; sets
# built to yes or no.
try() {
  local name=$1 settings=() environment=()
  shift
  for word in "$@"; do
    if [[ $word == -D* ]]; then settings+=("$word"); else environment+=("$word"); fi
  done
  set -- "${environment[@]}"
  built=no
  env "$@" cmake -S "$source_dir" -B "$work/$name" --log-level=NOTICE "${settings[@]}" >"$work/$name.log" 2>&1 &&
    env "$@" cmake --build "$work/$name" -j4 >>"$work/$name.log" 2>&1 && built=yes
  [ $built == yes ] || tail -20 "$work/$name.log"
  put_byte "$work/state" 60
  expect "$name: capnumoff runs" "caplock is off and num lock is off" \
    "$(KBSTATE_FILE=$work/state "$work/$name/host/capnumoff" 2>&1)"
}

same_dos_bytes() { # NAME
  for com in "$reference"/*.COM; do
    expect "$1: $(basename "$com") as the plain build makes it" "" "$(cmp "$com" "$work/$1/dos/$(basename "$com")" 2>&1)"
  done
}

# Debian's (dpkg-buildflags, its CPPFLAGS folded in as debhelper does).
try debian CXXFLAGS="-g -O2 -ffile-prefix-map=$source_dir=. -fstack-protector-strong -Wformat -Werror=format-security -Wdate-time -D_FORTIFY_SOURCE=2" \
  LDFLAGS="-Wl,-z,relro"
expect "Debian's flags: builds" yes "$built"
same_dos_bytes debian

# Fedora's (redhat-rpm-config), without its -specs files, which only
# Fedora has.
try fedora CXXFLAGS="-O2 -flto=auto -ffat-lto-objects -fexceptions -g -grecord-gcc-switches -pipe -Wall -Werror=format-security -Wp,-U_FORTIFY_SOURCE,-D_FORTIFY_SOURCE=3 -Wp,-D_GLIBCXX_ASSERTIONS -fstack-protector-strong -m64 -march=x86-64 -mtune=generic -fasynchronous-unwind-tables -fstack-clash-protection -fcf-protection -fno-omit-frame-pointer -mno-omit-leaf-frame-pointer" \
  LDFLAGS="-Wl,-z,relro -Wl,--as-needed -Wl,-z,now -Wl,--build-id=sha1"
expect "Fedora's flags: builds" yes "$built"
same_dos_bytes fedora

if command -v clang++ >/dev/null; then
  try clang CXX=clang++
  expect "clang++: builds" yes "$built"
  expect "clang++: the Linux programs are clang's" yes \
    "$(grep -q 'clang' "$work/clang/CMakeCache.txt" && readelf -p .comment "$work/clang/host/capoff" | grep -qi clang && echo yes)"
  same_dos_bytes clang

  # Searched for on the PATH alone, which lacks every g++.
  try clang-alone CXX=clang++ PATH="$(path_without g++ c++ x86_64-linux-gnu-g++ "g++-$(gcc -dumpversion)" \
    "x86_64-linux-gnu-g++-$(gcc -dumpversion)")" -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF
  expect "clang++ without g++: builds" yes "$built"
  expect "clang++ without g++: one notice" 1 "$(grep -c 'no g++ 12 or newer for x86 (-m16 -Oz): the DOS programs are left out' "$work/clang-alone.log")"
  expect "clang++ without g++: no DOS programs" no "$([ -e "$work/clang-alone/dos" ] && echo yes || echo no)"
else
  echo "clang++ is not installed: its cases are left out"
fi
finish
