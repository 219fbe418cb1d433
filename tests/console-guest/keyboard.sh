#!/usr/bin/env bash
# The host programs against a real kernel's keyboard handler: Debian's
# kernel boots under QEMU (TCG) with the programs (built without libX11,
# static) in its initramfs; real keys are pressed through QEMU's monitor.
# On tty1 the programs and the Caps Lock key must agree, and a letter typed
# must come out as the lock the programs set says.
set -u
source_dir=$1
. "$(dirname "$0")/../harness.sh"
here=$(cd "$(dirname "$0")" && pwd)
scratch_dir
skip() { echo "skipped: $*"; exit 77; }

guest_kernel || skip "no kernel unpacked for the guests (tools/private-kernel, which make test runs)"

cmake -S "$source_dir" -B "$work/build" -DLOCKKEYS_DOS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_X11=ON \
  -DCMAKE_EXE_LINKER_FLAGS=-static >"$work/build.log" 2>&1 &&
  cmake --build "$work/build" --target "${programs[@]}" -j4 >>"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; echo "0 passed, 1 failed"; exit 1; }

root=$work/root
mkdir -p "$root/bin" "$root/dev" "$root/proc"
cp /bin/busybox "$root/bin/"
for program in "${programs[@]}"; do cp "$work/build/host/$program" "$root/bin/"; done
cp "$here/init" "$root/init"
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet) >"$work/initramfs"

# TCG: KVM stalls on these machines. 128 MiB; 96 is the least that boots.
qemu-system-x86_64 -machine pc -accel tcg -m 128 -no-reboot \
  -kernel "$kernel" -initrd "$work/initramfs" -append "console=ttyS0 panic=-1 quiet" \
  -vga std -display none -serial "file:$work/serial" -monitor "unix:$work/monitor,server,nowait" \
  >"$work/qemu.log" 2>&1 &
qemu=$!
stop_at_exit $qemu
started=$(date +%s%N)

monitor() { printf '%s\n' "$@" | socat - "UNIX-CONNECT:$work/monitor" >/dev/null; }
# Presses the keys the guest asks for, each request once, until it is done.
answered=0
for _ in $(seq 1200); do
  kill -0 "$qemu" 2>/dev/null || break
  mapfile -t asked < <(grep -E '^@@ (press|type)' "$work/serial" 2>/dev/null | tr -d '\r')
  while [ "$answered" -lt "${#asked[@]}" ]; do
    case ${asked[answered]} in
      "@@ press") monitor "sendkey caps_lock" ;;
      "@@ type") monitor "sendkey a" "sendkey ret" ;;
    esac
    answered=$((answered + 1))
  done
  grep -q '^@@ done' "$work/serial" 2>/dev/null && break
  sleep 0.1
done
echo "boot to result: $(( ($(date +%s%N) - started) / 1000000 )) ms"
said=$(sed -n 's/^@@ //p' "$work/serial" | tr -d '\r')
expect "the guest's account" "boot: cap lock is off
capon: cap lock is on, then capstat: cap lock is on
type
typed: A
press
key: cap lock is off
capoff: cap lock is off, then capstat: cap lock is off
type
typed: a
press
key: cap lock is on
capnumoff: caplock is off and num lock is off, then capstat: cap lock is off
press
key: cap lock is on
logind's text session: cap lock is off, then capstat: cap lock is off
done" "$said"
[ "$failed" -eq 0 ] || tail -30 "$work/serial"
finish
