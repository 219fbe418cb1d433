#!/usr/bin/env bash
# The host programs in a Wayland session of a real compositor: Debian's
# kernel boots under QEMU (TCG) with this machine's root, read only, as its
# own (over 9p), and starts the compositor (weston, sway, or sway with each
# keyboard's locks apart) with wev as its focused client. The user's locks
# are set with real key presses through QEMU's monitor, and each program is
# run from each start: the keyboard's lights and what the client is told
# must show exactly the locks the program sets, with its message.
# usage: compositors.sh BUILD COMPOSITOR
set -u
build=$1
compositor=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"
scratch_dir
skip() { echo "skipped: $*"; exit 77; }

kernel=$(ls /boot/vmlinuz-* 2>/dev/null | sort -V | tail -1)
[ -n "$kernel" ] || skip "no kernel in /boot (Debian's linux-image-amd64)"
[ -r "$kernel" ] || skip "$kernel cannot be read (needs root)"
version=${kernel#/boot/vmlinuz-}
modules=/lib/modules/$version
[ -f "$modules/modules.dep" ] || skip "no modules for $version in $modules"
for command in qemu-system-x86_64 socat "${compositor%-ungrouped}" wev seatd udevadm stdbuf setpriv; do
  command -v "$command" >/dev/null || skip "no $command here"
done
[ -x /lib/systemd/systemd-udevd ] || skip "no systemd-udevd here"
# The guest reads the programs and its scripts from this machine's root,
# but has tmpfs of its own on /tmp: they must live elsewhere.
case $(cd "$build" && pwd -P)/ in /tmp/* | /run/* | /var/tmp/*) skip "the build is under /tmp, /run or /var/tmp, which the guest does not share" ;; esac
case $here/ in /tmp/* | /run/* | /var/tmp/*) skip "the sources are under /tmp, /run or /var/tmp, which the guest does not share" ;; esac

# The initramfs: busybox, the modules that reach the root over 9p (each
# after what it needs, as modules.dep lists it), and the first script.
root=$work/initramfs
mkdir -p "$root/bin"
cp /bin/busybox "$root/bin/"
cp "$here/init" "$root/init"
chmod +x "$root/init"
needed=()
add_module() { # NAME: it and what it needs, needs first
  local path deps dep
  path=$(grep -E "(^|/)$1\\.ko:" "$modules/modules.dep" | cut -d: -f1)
  [ -n "$path" ] || return 0
  [[ " ${needed[*]} " == *" $path "* ]] && return 0
  deps=$(grep -E "(^|/)$1\\.ko:" "$modules/modules.dep" | cut -d: -f2)
  for dep in $deps; do dep=${dep##*/}; add_module "${dep%.ko}"; done
  needed+=("$path")
}
for module in virtio_pci 9pnet_virtio 9p; do add_module "$module"; done
for path in "${needed[@]}"; do mkdir -p "$root/$(dirname "$path")"; cp "$modules/$path" "$root/$path"; done
printf '%s\n' "${needed[@]}" >"$root/modules"
(cd "$root" && find . | cpio -o -H newc --quiet) >"$work/initramfs.cpio"

qemu-system-x86_64 -machine pc -accel tcg -m 1024 -no-reboot \
  -kernel "$kernel" -initrd "$work/initramfs.cpio" \
  -append "console=ttyS0 panic=-1 quiet lockkeys.guest=$here/guest.sh lockkeys.compositor=$compositor lockkeys.bin=$(cd "$build" && pwd -P)/host" \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -vga "$([ "$compositor" == weston ] && echo std || echo virtio)" -display none -serial "file:$work/serial" -monitor "unix:$work/monitor,server,nowait" \
  >"$work/qemu.log" 2>&1 &
qemu=$!
stop_at_exit $qemu
started=$(date +%s)

monitor() { printf '%s\n' "$@" | socat - "UNIX-CONNECT:$work/monitor" >/dev/null; }
# Presses the keys the guest asks for, each request once, until it is done
# or 10 minutes have gone.
answered=0
while kill -0 "$qemu" 2>/dev/null && [ $(($(date +%s) - started)) -lt 600 ]; do
  mapfile -t asked < <(sed -n 's/^@@ press //p' "$work/serial" 2>/dev/null | tr -d '\r')
  while [ "$answered" -lt "${#asked[@]}" ]; do
    monitor "sendkey ${asked[answered]}"
    answered=$((answered + 1))
  done
  grep -q '^@@ done' "$work/serial" 2>/dev/null && break
  sleep 0.1
done
said=$(sed -n 's/^@@ //p' "$work/serial" | tr -d '\r')
echo "$compositor: a VM of $(($(date +%s) - started)) s"

expect "$compositor: the compositor has the keyboard" \
  "compositor: $compositor on wayland-1, the console's keyboard off" "$(grep '^compositor:' <<<"$said")"
# The locks each program leaves, from the start, by its own arithmetic.
after() { # program caps num scroll
  case $1 in
    capoff) echo "off $3 $4" ;;
    capon) echo "on off off" ;;
    capnumoff) echo "off off $4" ;;
    capstat) echo "$2 $3 $4" ;;
  esac
}
message() { # program caps-after
  case $1 in
    capon) echo "cap lock is on" ;;
    capnumoff) echo "caplock is off and num lock is off" ;;
    *) echo "cap lock is $2" ;;
  esac
}
cases=0
while read -r line; do
  [[ $line == case* ]] || continue
  cases=$((cases + 1))
  read -r _ program _ caps num scroll _ <<<"${line%%:*}"
  start="$caps $num $scroll"
  got=${line%, ms: *}
  ms=${line##*, ms: }
  [ "$program" == capstat ] || echo "  $compositor, $program from $start: $ms ms"
  read -r want_caps want_num want_scroll <<<"$(after "$program" $start)"
  if [ "$compositor" == sway-ungrouped ] && [ "$program" != capstat ] && [ "$(after "$program" $start)" != "$start" ]; then
    # Each keyboard its own locks: the user's keyboard cannot be changed
    # from another, and that must never be reported as done.
    expect_like "$compositor, $program from $start" \
      "case $program from $start: status 2, said: $program: cannot set the locks of Wayland display wayland-1: its keyboard's lights did not show the change after * key presses*, lights: $start, client: *" "$got"
    continue
  fi
  expect "$compositor, $program from $start" \
    "case $program from $start: status 0, said: $(message "$program" "$want_caps"), lights: $want_caps $want_num $want_scroll, client: $want_caps $want_num" \
    "$got"
done <<<"$said"
scroll=$(sed -n 's/^scroll lock: //p' <<<"$said")
echo "$compositor: Scroll Lock $scroll"
expected_cases=32
[ "$scroll" == settable ] || expected_cases=16
[ "$compositor" != sway-ungrouped ] || expected_cases=4
expect "$compositor: every case ran" "$expected_cases" "$cases"
[ "$failed" -eq 0 ] || tail -40 "$work/serial"
finish
