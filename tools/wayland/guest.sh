#!/bin/bash
# The guest's script, process 1 once the guest's root is this machine's.
# It starts udev and a real compositor (lockkeys.compositor: weston, sway,
# or sway with keyboard_grouping none), with wev as its focused client, and
# runs the programs (lockkeys.bin) as a user would in that session. The
# user's locks are set with real key presses, asked of the host on lines
# "@@ press KEY", which QEMU's monitor sends through the guest's i8042
# keyboard. Lines "@@ ..." are for the host; every result is one of them.
set -u
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
say() { echo "@@ $*" >/dev/console; }
# Shown to the host when something is wrong.
note() { echo "-- $(cut -d' ' -f1 /proc/uptime) s: $*" >/dev/console; }
show_logs() { for log in /tmp/compositor.log /tmp/seatd.log /tmp/logind.log "$runtime/wev.log"; do tail -15 "$log" 2>/dev/null | sed "s|^|-- ${log##*/}: |" >/dev/console; done; }
setting() { sed -n "s/.*lockkeys\\.$1=\\([^ ]*\\).*/\\1/p" /proc/cmdline; }
finish() { say "done"; sync; echo o >/proc/sysrq-trigger; sleep 60; }
compositor=$(setting compositor)
bin=$(setting bin)

# Clients share their buffers through POSIX shared memory.
mkdir -p /dev/shm
mount -t tmpfs tmpfs /dev/shm
/lib/systemd/systemd-udevd --daemon >/dev/null 2>&1
udevadm trigger --action=add >/dev/null 2>&1
udevadm settle --timeout=60 >/dev/null 2>&1
note "udev settled"

# The guest's own keyboard, QEMU's i8042: its lights are what the user sees.
leds=$(ls -d /sys/class/leds/input*::capslock 2>/dev/null | head -1)
[ -n "$leds" ] || { say "no keyboard with lights"; finish; }
input=${leds##*/}
input=${input%%::*}
light() { cat "/sys/class/leds/$input::$1/brightness" 2>/dev/null || echo 0; }
on_off() { [ "$1" != 0 ] && echo on || echo off; }
lights() { echo "$(on_off "$(light capslock)") $(on_off "$(light numlock)") $(on_off "$(light scrolllock)")"; }

# mutter and kwin take their devices from logind, and there is no systemd
# here: a system bus, a stand-in logind (logind.py), the files libsystemd
# reads about the one session, and the console's keyboard turned off by
# hand, as logind would have the session do.
stand_in_logind() {
  mkdir -p /run/dbus /run/systemd/sessions /run/systemd/users /run/systemd/seats /run/systemd/system /tmp/home
  dbus-daemon --system --fork --nopidfile
  printf 'UID=0\nUSER=root\nACTIVE=1\nIS_DISPLAY=1\nSTATE=active\nREMOTE=0\nTYPE=wayland\nCLASS=user\nSEAT=seat0\nVTNR=2\nTTY=/dev/tty2\n' \
    >/run/systemd/sessions/1
  printf 'NAME=root\nSTATE=active\nSESSIONS=1\nSEATS=seat0\nACTIVE_SESSIONS=1\nONLINE_SESSIONS=1\nDISPLAY=1\nRUNTIME=%s\n' \
    "$runtime" >/run/systemd/users/0
  printf 'IS_SEAT0=1\nCAN_MULTI_SESSION=1\nCAN_TTY=1\nCAN_GRAPHICAL=1\nACTIVE=1\nACTIVE_UID=0\nSESSIONS=1\nUIDS=0\n' \
    >/run/systemd/seats/seat0
  python3 "$(dirname "$0")/logind.py" 2 >/tmp/logind.log 2>&1 &
  for _ in $(seq 100); do grep -q ready /tmp/logind.log 2>/dev/null && break; sleep 0.1; done
  # VT_ACTIVATE and VT_WAITACTIVE tty2, then KDSKBMODE K_OFF on it.
  perl -e 'open(my $t, "+<", "/dev/tty0") or die; ioctl($t, 0x5606, 2); ioctl($t, 0x5607, 2);
    open(my $c, "+<", "/dev/tty2") or die; ioctl($c, 0x4B45, 4) or die "K_OFF: $!"'
}

runtime=/run/user/wayland
mkdir -p "$runtime"
case $compositor in
  weston)
    chmod 700 "$runtime"
    XDG_RUNTIME_DIR=$runtime weston --tty=2 --shell=kiosk-shell.so --idle-time=0 \
      --log=/tmp/compositor.log >/dev/null 2>&1 &
    ;;
  mutter | kwin)
    chmod 700 "$runtime"
    stand_in_logind
    if [ "$compositor" = mutter ]; then
      XDG_SESSION_ID=1 XDG_RUNTIME_DIR=$runtime HOME=/tmp/home GSETTINGS_BACKEND=memory \
        dbus-run-session -- mutter --wayland --display-server --no-x11 >/tmp/compositor.log 2>&1 &
    else
      card=$(ls /dev/dri/card* | head -1)
      XDG_SESSION_ID=1 XDG_RUNTIME_DIR=$runtime HOME=/tmp/home KWIN_DRM_DEVICES=$card \
        dbus-run-session -- kwin_wayland --drm >/tmp/compositor.log 2>&1 &
    fi
    ;;
  sway | sway-ungrouped)
    chown nobody:nogroup "$runtime"
    chmod 700 "$runtime"
    seatd -u nobody >/tmp/seatd.log 2>&1 &
    for _ in $(seq 100); do [ -S /run/seatd.sock ] && break; sleep 0.1; done
    {
      echo "exec stdbuf -oL wev >$runtime/wev.log 2>&1"
      [ "$compositor" = sway ] || echo "seat * keyboard_grouping none"
    } >/tmp/sway.conf
    chmod 644 /tmp/sway.conf
    setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/tmp XDG_RUNTIME_DIR=$runtime \
      LIBSEAT_BACKEND=seatd WLR_RENDERER=pixman sway -c /tmp/sway.conf \
      >/tmp/compositor.log 2>&1 &
    ;;
esac
for _ in $(seq 1800); do compgen -G "$runtime/wayland-[0-9]" >/dev/null && break; sleep 0.1; done
socket=$(compgen -G "$runtime/wayland-[0-9]" | head -1)
[ -n "$socket" ] || { say "no compositor socket"; show_logs; finish; }
note "compositor up"
# As a session has them: the programs find the compositor through its socket.
export WAYLAND_DISPLAY=${socket##*/} XDG_RUNTIME_DIR=$runtime
if [ "$compositor" != sway ] && [ "$compositor" != sway-ungrouped ]; then
  XDG_RUNTIME_DIR=$runtime stdbuf -oL wev >"$runtime/wev.log" 2>&1 &
fi
# The client has the keyboard, and the compositor, not the console, reads
# it: the console's keyboard is off (a console that got the keys back from
# the seat would take the presses, and a test would pass without any
# compositor).
for _ in $(seq 1800); do grep -q 'wl_keyboard\] enter' "$runtime/wev.log" 2>/dev/null && break; sleep 0.1; done
grep -q 'wl_keyboard\] enter' "$runtime/wev.log" 2>/dev/null || { say "wev never had the keyboard"; show_logs; finish; }
active=/dev/$(cat /sys/class/tty/tty0/active)
# KDGKBMODE: 0 raw, 1 xlate, 2 mediumraw, 3 unicode, 4 off.
mode=$(perl -e 'open(my $t, "<", $ARGV[0]) or exit 1; my $m = pack("i", -1); ioctl($t, 0x4B44, $m) or exit 1;
  print((qw(raw xlate mediumraw unicode off))[unpack("i", $m)])' "$active")
say "compositor: $compositor on $WAYLAND_DISPLAY, the console's keyboard ${mode:-unknown}"

# What the focused client is told: Caps Lock (Lock, 0x2) and Num Lock
# (Mod2, 0x10) locked.
client() {
  local locked
  locked=$(sed -n 's/.*locked: \([0-9A-Fa-f]*\).*/\1/p' "$runtime/wev.log" | tail -1)
  locked=$((16#${locked:-0}))
  echo "$( ((locked & 2)) && echo on || echo off) $( ((locked & 16)) && echo on || echo off)"
}

# set_locks CAPS NUM SCROLL: real key presses until the lights show it.
set_locks() {
  local want=("$@") have key i
  for _ in 1 2 3; do
    read -ra have <<<"$(lights)"
    for i in 0 1 2; do
      [ "${have[i]}" = "${want[i]}" ] && continue
      key=$(echo caps_lock num_lock scroll_lock | cut -d' ' -f$((i + 1)))
      say "press $key"
      for _ in $(seq 100); do [ "$(lights | cut -d' ' -f$((i + 1)))" = "${want[i]}" ] && break; sleep 0.05; done
    done
    [ "$(lights)" = "$*" ] && return 0
  done
  return 1
}

# Whether the compositor's keymap gives the Scroll Lock key a lock at all:
# where it does not, no user can start from Scroll Lock on.
scroll=settable
set_locks off off on || scroll="not settable: the keymap gives the key no lock"
say "scroll lock: $scroll"

# start|program: every start with every program; where each keyboard keeps
# its own locks, one start, each program once.
cases() {
  local starts=("off off off" "on off off" "off on off" "on on off" "off off on" "on off on" "off on on" "on on on")
  [ "$scroll" = settable ] || starts=("${starts[@]:0:4}")
  [ "$compositor" != sway-ungrouped ] || starts=("on on off")
  for start in "${starts[@]}"; do
    for program in capoff capon capnumoff capstat; do
      echo "$start|$program"
    done
  done
}
while IFS='|' read -r start program; do
  if ! set_locks $start; then
    say "case $program from $start: the start could not be set (lights $(lights))"
    continue
  fi
  began=$(date +%s%N)
  said=$("$bin/$program" 2>&1)
  status=$?
  took=$((($(date +%s%N) - began) / 1000000))
  # The client's view settles a moment after the lights.
  for _ in $(seq 20); do [ "$(client)" = "$(lights | cut -d' ' -f1-2)" ] && break; sleep 0.05; done
  say "case $program from $start: status $status, said: $said, lights: $(lights), client: $(client), ms: $took"
done <<<"$(cases)"
finish
