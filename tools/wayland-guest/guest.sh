#!/bin/bash
# The guest's script, process 1 once the guest's root is this machine's.
# It starts udev and a real compositor (lockkeys.compositor: a variant in
# variants, as its user has it), with wev as its focused client, and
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
# The tests' own programs and preloads, and the programs' case table.
fixtures=$(setting fixtures)
command_cases=$(setting cases)
. "$(dirname "$0")/variants.sh"
variant_field "$compositor" keymap >/dev/null || { say "no such variant: $compositor"; finish; }
# The variant's keymap: the compositor's own, Caps Lock's function moved to
# another key or taken away (XKB options), or a file of the guests' own.
# keys: what QEMU presses for each lock.
keymap=$(variant_field "$compositor" keymap)
xkb_options= keymap_file=
case $keymap in
  -) ;;
  *.xkb) keymap_file=/tmp/$keymap ;;
  *) xkb_options=$keymap ;;
esac
keys=(caps_lock num_lock scroll_lock)
case $xkb_options in
  ctrl:swapcaps) keys[0]=ctrl ;;
  caps:swapescape) keys[0]=esc ;;
esac
if [ -n "$keymap_file" ] && [[ $compositor != sway* ]]; then
  say "a keymap file is given to sway alone, not to $compositor"
  finish
fi

# The programs, and the keymap file that sway reads as its user, copied
# where every user can reach them: the sources and the build may lie in a
# folder of root's alone (root's home).
. "$(setting build)/programs.sh"
mkdir -p /tmp/programs
for program in $LOCKKEYS_PROGRAMS; do cp "$bin/$program" /tmp/programs/; done
bin=/tmp/programs
# The faults' preload, which also logs what a run sent its virtual keyboard,
# where every user reaches it and none but root can change it.
cp "$fixtures/libguest_faults.so" /tmp/programs/
[ -z "$keymap_file" ] || cp "$(dirname "$0")/$keymap" "$keymap_file"

# Clients share their buffers through POSIX shared memory.
mkdir -p /dev/shm
mount -t tmpfs tmpfs /dev/shm
# weston-usb: the user types on a USB keyboard, and the built-in one is
# left out of the session, as udev can have it (a rule of the guest's own).
mkdir -p /run/udev/rules.d
if [ "$compositor" = weston-usb ]; then
  echo 'SUBSYSTEM=="input", ATTRS{name}=="AT Translated Set 2 keyboard", ENV{LIBINPUT_IGNORE_DEVICE}="1"' \
    >/run/udev/rules.d/90-lockkeys-left-out.rules
fi
# Where the compositor runs as its user (nobody: sway in every variant,
# and the user variants' compositors), that user is the seat's active user
# in logind's files, as for a compositor started in that user's login. In
# the user variants the project's udev rule is installed by its make goal
# once udev runs (below), so that udev's uaccess gives that user
# /dev/uinput, as on a desktop where root installed it. Else the session
# is root's.
also=$(variant_field "$compositor" also)
has_also() { [[ " $also " == *" $1 "* ]]; }
user=root uid=0
if has_also user || [[ $compositor == sway* ]]; then
  user=nobody uid=65534
fi
mkdir -p /run/systemd/seats /run/systemd/sessions /run/systemd/users
printf 'IS_SEAT0=1\nCAN_MULTI_SESSION=1\nCAN_TTY=1\nCAN_GRAPHICAL=1\nACTIVE=1\nACTIVE_UID=%s\nSESSIONS=1\nUIDS=%s\n' \
  "$uid" "$uid" >/run/systemd/seats/seat0
printf 'UID=%s\nUSER=%s\nACTIVE=1\nIS_DISPLAY=1\nSTATE=active\nREMOTE=0\nTYPE=wayland\nCLASS=user\nSEAT=seat0\nVTNR=2\nTTY=/dev/tty2\n' \
  "$uid" "$user" >/run/systemd/sessions/1
printf 'NAME=%s\nSTATE=active\nSESSIONS=1\nSEATS=seat0\nACTIVE_SESSIONS=1\nONLINE_SESSIONS=1\nDISPLAY=1\nRUNTIME=/run/user/wayland\n' \
  "$user" >/run/systemd/users/$uid
# The prefix that runs a command as nobody: sway's user, and the user
# variants' compositor and programs.
as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
# run_as_user COMMAND...: as the compositor's user.
run_as_user() {
  if [ "$user" = root ]; then "$@"; else "${as_nobody[@]}" "$@"; fi
}
/lib/systemd/systemd-udevd --daemon >/dev/null 2>&1
udevadm trigger --action=add >/dev/null 2>&1
udevadm settle --timeout=60 >/dev/null 2>&1
note "udev settled"
# The rule as make install-udev-rule puts it into the running system, udev
# told at once: the user cases below fail where udev was not. Its record
# goes to a folder of the guest's own.
if has_also user; then
  mkdir -p /tmp/rule-build
  note "$(cd "$(dirname "$0")/../.." && bash tools/install-udev-rule /tmp/rule-build dist/70-lockkeys-uinput.rules /run/udev/rules.d 2>&1 | tr '\n' ' ')"
fi
# Another keyboard, with a Caps Lock light alone, where the variant has it.
if [ "$(variant_field "$compositor" also)" = caps-light ]; then
  "$fixtures/caps_light_keyboard" >/tmp/caps-light.log 2>&1 &
  for _ in $(seq 100); do grep -q made /tmp/caps-light.log && break; sleep 0.1; done
  grep -q made /tmp/caps-light.log || { say "no keyboard with a Caps Lock light alone: $(cat /tmp/caps-light.log)"; finish; }
  udevadm settle --timeout=60 >/dev/null 2>&1
fi

# The keyboard the user types on, whose lights are what the user sees: the
# guest's own i8042, or where QEMU adds a USB keyboard, that one, which
# then takes QEMU's key presses.
case $(variant_field "$compositor" typed_on) in
  usb) typed_on="QEMU QEMU USB Keyboard" ;;
  *) typed_on="AT Translated Set 2 keyboard" ;;
esac
input=
for leds in /sys/class/leds/input*::capslock; do
  candidate=${leds##*/}
  candidate=${candidate%%::*}
  [ "$(cat "/sys/class/input/$candidate/name" 2>/dev/null)" != "$typed_on" ] || input=$candidate
done
[ -n "$input" ] || { say "no keyboard with lights named $typed_on"; finish; }
# Its event node, where a preload of the tests writes the user's presses
# (late_press: that preload's environment, for env).
for node in /sys/class/input/$input/event*; do node=/dev/input/${node##*/}; done
late_press=(LD_PRELOAD="$fixtures/liblate_lights.so" LATE_PRESS_NODE="$node")
# The lights with builtins alone, into $lights ("on off off"): a fork costs
# a third of a second under TCG, and the waits read them often.
read_lights() {
  local name value
  lights=
  for name in capslock numlock scrolllock; do
    value=0
    read -r value <"/sys/class/leds/$input::$name/brightness" 2>/dev/null
    lights+="${lights:+ }$([ "${value:-0}" != 0 ] && echo on || echo off)"
  done
}
# A pause without a fork: a read from a pipe nobody writes to, timed out.
mkfifo /tmp/nap
exec {napper}<>/tmp/nap
nap() { read -r -t "$1" -u "$napper" _ || :; }
# wait_lights LOCKS SECONDS: until the lights show LOCKS, or the time is up.
wait_lights() {
  local tries=$(($2 * 50))
  read_lights
  while [ "$lights" != "$1" ] && [ $((tries -= 1)) -gt 0 ]; do nap 0.02; read_lights; done
  [ "$lights" = "$1" ]
}

# mutter and kwin take their devices from logind, and there is no systemd
# here: a system bus, a stand-in logind (logind.py), the files libsystemd
# reads about the one session, and the console's keyboard turned off by
# hand, as logind would have the session do.
stand_in_logind() {
  mkdir -p /run/dbus /run/systemd/system /tmp/home
  chown "$user" /tmp/home
  dbus-daemon --system --fork --nopidfile
  python3 "$(dirname "$0")/logind.py" 2 "$uid" "$user" >/tmp/logind.log 2>&1 &
  for _ in $(seq 100); do grep -q ready /tmp/logind.log 2>/dev/null && break; sleep 0.1; done
  # VT_ACTIVATE and VT_WAITACTIVE tty2, then KDSKBMODE K_OFF on it.
  perl -e 'open(my $t, "+<", "/dev/tty0") or die; ioctl($t, 0x5606, 2); ioctl($t, 0x5607, 2);
    open(my $c, "+<", "/dev/tty2") or die; ioctl($c, 0x4B45, 4) or die "K_OFF: $!"'
}

runtime=/run/user/wayland
mkdir -p "$runtime"
# weston: a compositor slow to take a new keyboard in (a second longer at
# each of libinput's steps that drop what the node holds) while the file
# late-take-in exists.
late_take_in=(env)
if [ "$compositor" = weston ]; then
  cp "$fixtures/liblate_take_in.so" /tmp/programs/
  late_take_in=(env LD_PRELOAD=/tmp/programs/liblate_take_in.so LATE_TAKE_IN_SWITCH=/tmp/late-take-in
    LATE_TAKE_IN_MS=1000)
fi
# X's socket folder, as the system makes it at boot: the desktops' Xwayland
# runs as their user.
mkdir -p -m 1777 /tmp/.X11-unix
case $compositor in
  weston*)
    chmod 700 "$runtime"
    printf '[keyboard]\nkeymap_options=%s\n' "$xkb_options" >/tmp/weston.ini
    XDG_RUNTIME_DIR=$runtime "${late_take_in[@]}" weston --config=/tmp/weston.ini --tty=2 \
      --shell=kiosk-shell.so --idle-time=0 --log=/tmp/compositor.log >/dev/null 2>&1 &
    ;;
  mutter* | kwin*)
    chown "$user" "$runtime"
    chmod 700 "$runtime"
    stand_in_logind
    if [[ $compositor == mutter* ]]; then
      run_as_user env XDG_SESSION_ID=1 XDG_RUNTIME_DIR=$runtime HOME=/tmp/home GSETTINGS_BACKEND=memory \
        dbus-run-session -- mutter --wayland --display-server --no-x11 >/tmp/compositor.log 2>&1 &
    else
      mkdir -p /tmp/home/.config
      [ -z "$xkb_options" ] || printf '[Layout]\nOptions=%s\nResetOldOptions=true\n' "$xkb_options" >/tmp/home/.config/kxkbrc
      chown -R "$user" /tmp/home
      card=$(ls /dev/dri/card* | head -1)
      run_as_user env XDG_SESSION_ID=1 XDG_RUNTIME_DIR=$runtime HOME=/tmp/home KWIN_DRM_DEVICES=$card \
        dbus-run-session -- kwin_wayland --drm >/tmp/compositor.log 2>&1 &
    fi
    ;;
  gnome*)
    # As a login has it: the user's settings in dconf's database, a
    # session bus, GNOME Shell as the display server, then the settings
    # daemons that act on the keyboard (gnome-session would start them).
    chown "$user" "$runtime"
    chmod 700 "$runtime"
    stand_in_logind
    # devtmpfs has no /dev/fd, which GNOME Shell's helpers are given.
    ln -sfn /proc/self/fd /dev/fd
    mkdir -p /tmp/home/.config/dconf /tmp/dconf-keyfiles
    login_options="@as []"
    if [ -n "$xkb_options" ] && ! has_also live; then login_options="['$xkb_options']"; fi
    printf "[org/gnome/desktop/input-sources]\nsources=[('xkb', 'us')]\nxkb-options=%s\n" "$login_options" \
      >/tmp/dconf-keyfiles/user
    dconf compile /tmp/home/.config/dconf/user /tmp/dconf-keyfiles
    chown -R "$user" /tmp/home
    session_env=(env XDG_SESSION_ID=1 XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME XDG_RUNTIME_DIR=$runtime
      HOME=/tmp/home DBUS_SESSION_BUS_ADDRESS=unix:path=$runtime/bus)
    # The bus starts dconf's service, which writes the settings to the
    # user's home: it has the session's environment.
    run_as_user "${session_env[@]}" dbus-daemon --session --fork --nopidfile --address="unix:path=$runtime/bus"
    run_as_user "${session_env[@]}" gnome-shell --wayland --display-server >/tmp/compositor.log 2>&1 &
    ;;
  plasma*)
    # As a login has it: startplasma-wayland with the user's own keyboard
    # settings, Caps Lock's function moved and Num Lock on at login.
    chown "$user" "$runtime"
    chmod 700 "$runtime"
    stand_in_logind
    mkdir -p /tmp/home/.config
    printf '[Layout]\nOptions=%s\nResetOldOptions=true\n' "$xkb_options" >/tmp/home/.config/kxkbrc
    # kcminputrc's NumLock: 0 on at login, 1 off, 2 as it was.
    printf '[Keyboard]\nNumLock=0\n' >/tmp/home/.config/kcminputrc
    chown -R "$user" /tmp/home
    card=$(ls /dev/dri/card* | head -1)
    run_as_user env XDG_SESSION_ID=1 XDG_SESSION_TYPE=wayland XDG_RUNTIME_DIR=$runtime HOME=/tmp/home \
      KWIN_DRM_DEVICES=$card dbus-run-session -- startplasma-wayland >/tmp/compositor.log 2>&1 &
    ;;
  sway*)
    chown nobody:nogroup "$runtime"
    chmod 700 "$runtime"
    seatd -u nobody >/tmp/seatd.log 2>&1 &
    for _ in $(seq 100); do [ -S /run/seatd.sock ] && break; sleep 0.1; done
    {
      echo "exec stdbuf -oL wev >$runtime/wev.log 2>&1"
      [ "$compositor" != sway-ungrouped ] || echo "seat * keyboard_grouping none"
      [ -z "$xkb_options" ] || echo "input type:keyboard xkb_options $xkb_options"
      [ -z "$keymap_file" ] || echo "input type:keyboard xkb_file $keymap_file"
    } >/tmp/sway.conf
    chmod 644 /tmp/sway.conf
    "${as_nobody[@]}" env HOME=/tmp XDG_RUNTIME_DIR=$runtime \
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
# GNOME: the settings daemons once the shell has started, and its overview,
# which a login ends in and which holds the keyboard, closed.
if [[ $compositor == gnome* ]]; then
  for _ in $(seq 3000); do grep -q 'GNOME Shell started' /tmp/compositor.log && break; sleep 0.1; done
  grep -q 'GNOME Shell started' /tmp/compositor.log || { say "GNOME Shell never started"; show_logs; finish; }
  for daemon in keyboard media-keys a11y-settings xsettings; do
    run_as_user "${session_env[@]}" WAYLAND_DISPLAY="$WAYLAND_DISPLAY" DISPLAY=:0 "/usr/libexec/gsd-$daemon" \
      >"/tmp/gsd-$daemon.log" 2>&1 &
  done
  run_as_user "${session_env[@]}" dbus-send --session --print-reply --dest=org.gnome.Shell /org/gnome/Shell \
    org.freedesktop.DBus.Properties.Set string:org.gnome.Shell string:OverviewActive variant:boolean:false >/dev/null ||
    note "the overview could not be closed"
  note "GNOME Shell started"
fi
if [[ $compositor != sway* ]]; then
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
# A keymap set while the session runs: the client is given the new one.
if has_also live; then
  run_as_user "${session_env[@]}" gsettings set org.gnome.desktop.input-sources xkb-options "['$xkb_options']"
  for _ in $(seq 600); do [ "$(grep -c 'keymap: format' "$runtime/wev.log")" -ge 2 ] && break; sleep 0.1; done
  [ "$(grep -c 'keymap: format' "$runtime/wev.log")" -ge 2 ] || { say "the keymap set live never reached the client"; show_logs; finish; }
fi
say "compositor: $compositor on $WAYLAND_DISPLAY, the console's keyboard ${mode:-unknown}"

# What the focused client is told: Caps Lock (Lock, 0x2) and Num Lock
# (Mod2, 0x10) locked.
client() {
  local locked
  locked=$(sed -n 's/.*locked: \([0-9A-Fa-f]*\).*/\1/p' "$runtime/wev.log" | tail -1)
  locked=$((16#${locked:-0}))
  echo "$( ((locked & 2)) && echo on || echo off) $( ((locked & 16)) && echo on || echo off)"
}

# The client's log (wev's), read with builtins alone: client_log reads it
# into log; client_locks sets client_lights to the locks it was last told
# ("on off off": Lock, Mod2 and Mod3, Scroll Lock's where a keymap locks
# it); presses_after LINE sets presses to the keys it was given pressed
# after that line, by their symbols in order ("Caps_Lock Num_Lock", or
# "none"), and unreleased to how many of those it was not given released.
client_log() { mapfile -t log <"$runtime/wev.log"; }
client_locks() {
  local i locked=0 names=(off on) told='locked: *([0-9A-Fa-f]+)'
  for ((i = ${#log[@]} - 1; i >= 0; i--)); do
    [[ ${log[i]} =~ $told ]] && { locked=$((16#${BASH_REMATCH[1]})); break; }
  done
  client_lights="${names[(locked >> 1) & 1]} ${names[(locked >> 4) & 1]} ${names[(locked >> 5) & 1]}"
}
presses_after() {
  local i key event='key: ([0-9]+); state: ([01])' symbol='sym: *([A-Za-z_0-9]+)'
  local -A down=()
  presses= unreleased=0
  for ((i = $1; i < ${#log[@]}; i++)); do
    [[ ${log[i]} =~ $event ]] || continue
    key=${BASH_REMATCH[1]}
    if [ "${BASH_REMATCH[2]}" = 1 ]; then
      down[$key]=$((${down[$key]:-0} + 1))
      [[ ${log[i + 1]:-} =~ $symbol ]] && presses+="${presses:+ }${BASH_REMATCH[1]}"
    elif [ "${down[$key]:-0}" -gt 0 ]; then
      down[$key]=$((down[$key] - 1))
    fi
  done
  for key in "${!down[@]}"; do unreleased=$((unreleased + down[$key])); done
  presses=${presses:-none}
}
# client_settled [LINE [SECONDS]]: waits, SECONDS at most (two where not
# given), until the client was told the locks the lights show and, after
# LINE (the log's end where not given), every press released; sets mark to
# the log's length then.
client_settled() {
  local tries
  for ((tries = 0; tries < ${2:-2} * 20; tries++)); do
    read_lights
    client_log
    client_locks
    presses_after "${1:-${#log[@]}}"
    [ "$client_lights" = "$lights" ] && [ "$unreleased" = 0 ] && break
    nap 0.05
  done
  mark=${#log[@]}
  [ "$client_lights" = "$lights" ] && [ "$unreleased" = 0 ]
}

# holds_run_lock PID: whether the process holds the run lock, an exclusive
# flock on /dev/uinput, as /proc/locks has it ("1: FLOCK ADVISORY WRITE PID
# MAJ:MIN:INODE 0 EOF"). Builtins alone, as for the lights.
uinput_inode=$(stat -c %i /dev/uinput)
holds_run_lock() {
  local line
  # A waiter's line has "->" before FLOCK.
  while read -r line; do [[ $line == *": FLOCK "*" WRITE $1 "*":$uinput_inode "* ]] && return 0; done </proc/locks
  return 1
}

# keys_up SECONDS: whether, within SECONDS, the kernel shows no key down on
# any keyboard (EVIOCGKEY of each event node), looked at every 20 ms; where
# one stays down, the keys down on each node go to standard error.
keys_up() {
  perl -e 'my $until = time + $ARGV[0];
    for (;;) {
      my $shown = "";
      for my $node (glob "/dev/input/event*") {
        open(my $f, "<", $node) or next;
        my $keys = "\0" x 96;
        ioctl($f, 0x80604518, $keys) or next;
        my @down = grep { vec($keys, $_, 1) } 0 .. 767;
        $shown .= "$node: @down " if @down;
      }
      exit 0 if $shown eq "";
      if (time >= $until) { print STDERR $shown; exit 1; }
      select(undef, undef, undef, 0.02);
    }' "$1"
}
# release KEY: waits for the release of KEY, pressed through QEMU. Under TCG
# on a loaded machine it sometimes never reached the guest's kernel: the key
# stayed down until it was next pressed (seen in the Plasma guest), the case
# after started with it held, and kwin took neither of the run's presses of
# that key from the run's own keyboard. Pressed again, the key's press
# reaches the kernel as a repeat, which moves no lock, and its release lets
# it go. Each wait is 10 s at most, a hundred times the 100 ms QEMU holds a
# key down.
release() {
  local held
  held=$(keys_up 10 2>&1) && return 0
  note "the release of $1 never reached the keyboard (down: $held): pressed again"
  say "press $1"
  held=$(keys_up 10 2>&1) || note "the release of $1 never reached the keyboard (down: $held)"
}

# set_locks CAPS NUM SCROLL: real key presses until the lights show it.
set_locks() {
  local want=("$@") have i
  for _ in 1 2 3; do
    read_lights
    read -ra have <<<"$lights"
    for i in 0 1 2; do
      [ "${have[i]}" = "${want[i]}" ] && continue
      say "press ${keys[i]}"
      have[i]=${want[i]}
      wait_lights "${have[*]}" 5
      release "${keys[i]}"
    done
    read_lights
    [ "$lights" = "$*" ] && return 0
  done
  return 1
}

# Whether the compositor's keymap gives the Scroll Lock key a lock at all:
# the usual ones do not, so no user can start from Scroll Lock on there.
# One press, and its light a second to show it.
scroll="not settable: the keymap gives the key no lock"
set_locks off off off
client_settled
say "press scroll_lock"
wait_lights "off off on" 1 && scroll=settable
release scroll_lock
say "scroll lock: $scroll"
# Where it locks nothing, the client is told of no change: its key, then,
# is waited for, so that no run counts it as its own.
for ((tries = 0; tries < 100; tries++)); do
  client_log
  presses_after "$mark"
  [ "$presses" = Scroll_Lock ] && [ "$unreleased" = 0 ] && break
  nap 0.05
done

# The benchmark: a changing run that presses one key (capon from all off)
# and one that presses two (capnumoff from Caps and Num on; under sway,
# Caps Lock twice: its first press from the new keyboard takes that
# keyboard's empty locks, Num Lock going off with it), and the stuck Caps
# Lock (capoff from Caps Lock alone; under sway also two presses, the
# first of which moves no light), each beside the floor program pressing
# the same keys, in turns. The first capon is the first run after the
# boot. Last, runs after a keymap change: the keys kept for the keymap
# removed before each, as a keymap not seen before has none. A guest booted
# for a first run alone (bench-first-run), or for the floor's first
# (bench-first-floor), makes that one and ends: the figure has a boot's
# cold start, which later runs and floors do not pay.
if [[ $(setting mode) == bench* ]]; then
  # The floor from where the programs are: a guest's first run reads
  # nothing over 9p, and the floor's first should not either.
  cp "$(setting build)/tools/wayland_floor" /tmp/programs/
  floor=/tmp/programs/wayland_floor
  two_keys="caps num" stuck_keys=caps
  case $compositor in sway*) two_keys="caps caps" stuck_keys="caps+ caps" ;; esac
  timed() { # what command...
    local began took
    began=$(date +%s%N)
    "${@:2}" >/dev/null 2>&1 || { say "bench $1: failed"; return; }
    took=$((($(date +%s%N) - began) / 1000000))
    say "bench $1: $took"
  }
  case $(setting mode) in
    bench-first-run) set_locks off off off && timed "capon one" "$bin/capon"; finish ;;
    bench-first-floor) set_locks off off off && timed "floor one" "$floor" "$input" caps; finish ;;
  esac
  # Fifteen rounds: with nine, a compositor's median floor moved by a
  # third between two make bench runs under TCG.
  for _ in $(seq 15); do
    set_locks off off off && timed "capon one" "$bin/capon"
    set_locks off off off && timed "floor one" "$floor" "$input" caps
    set_locks on on off && timed "capnumoff two" "$bin/capnumoff"
    set_locks on on off && timed "floor two" "$floor" "$input" $two_keys
    set_locks on off off && timed "capoff stuck" "$bin/capoff"
    set_locks on off off && timed "floor stuck" "$floor" "$input" $stuck_keys
  done
  for _ in $(seq 5); do
    rm -f /run/lockkeys/keymaps
    set_locks off off off && timed "capon new keymap" "$bin/capon"
  done
  finish
fi

# start|program: each program from each of the variant's starts.
cases() {
  variant_runs "$(variant_field "$compositor" starts)" | awk -F'|' '{ print $2 "|" $1 }'
}
# run_case HOW START PROGRAM [RUNNER...]: one program from one start; with
# a RUNNER (env -i ..., setpriv ...), run through it, HOW naming it.
run_case() {
  local how=$1 start=$2 program=$3 began took status said
  shift 3
  if ! set_locks $start; then
    read_lights
    say "${how}case $program from $start: the start could not be set (lights $lights)"
    return
  fi
  # The client's log from here on is the run's: the start's presses are
  # in it before.
  client_settled || note "the client was not told the start $start before $program"
  local from=$mark
  uevents
  local before=$events
  began=$(date +%s%N)
  : >/tmp/trace
  rm -f /tmp/keys-sent
  said=$("$@" LOCKKEYS_TEST_TRACE=9 GUEST_KEYS_LOG=/tmp/keys-sent "$bin/$program" 2>&1 9>>/tmp/trace)
  status=$?
  took=$((($(date +%s%N) - began) / 1000000))
  uevents
  # The client's view settles a moment after the lights. Under load (two
  # whole runs side by side) a GNOME guest's first press had reached the
  # lights, and not the client, when two seconds had passed: waited for
  # longer, and said where it comes that late.
  client_settled "$from" 2 || { client_settled "$from" 10 && note "the client was told $program's locks only after 2 s or more"; }
  # The keys it put down, where the faults' preload logged them.
  local sent=() down=0 event
  [ ! -e /tmp/keys-sent ] || mapfile -t sent </tmp/keys-sent
  for event in "${sent[@]}"; do [[ $event != down* ]] || down=$((down + 1)); done
  say "${how}case $program from $start: status $status, said: $said, lights: $lights, client: $(client), ms: $took, device events: $((events - before)), keys down: $down, presses: $presses"
  # Where the keys came from (the build's test trace), on a line of its own.
  say "trace ${how}case $program from $start: $(paste -sd'|' /tmp/trace)"
}
# uevents: sets events to the kernel's count of device events so far: a
# virtual keyboard made and removed adds to it, a run that makes none does
# not. Builtins alone.
uevents() { events=0; read -r events </sys/kernel/uevent_seqnum; }
while IFS='|' read -r start program; do
  run_case "" "$start" "$program" env LD_PRELOAD=/tmp/programs/libguest_faults.so
done <<<"$(cases)"

# As sudo leaves a run: where sway runs Xwayland, with only its DISPLAY
# (the X view of the locks is not the compositor's); where logind's files
# name the session (mutter, kwin), with nothing at all.
# A desktop's session, both: its Xwayland's DISPLAY (the first X socket).
bare=()
case $compositor in
  sway) bare=("$(tr '\0' '\n' <"/proc/$(pgrep -x wev | head -1)/environ" | grep '^DISPLAY=')") ;;
  mutter | kwin | *-user) bare=(HOME=/) ;;
esac
if has_also desktop; then
  x_socket=$(compgen -G "/tmp/.X11-unix/X[0-9]*" | head -1)
  bare=("DISPLAY=:${x_socket##*/X}" HOME=/)
fi
for how in "${bare[@]}"; do
  for start_program in "on on off|capoff" "off on off|capon" "on on off|capnumoff" "on off off|capstat" "off off off|capstat"; do
    run_case "bare($how) " "${start_program%|*}" "${start_program#*|}" env -i PATH="$PATH" "$how"
  done
done

# weston: what the machine may do wrong, each once: lights that read as
# nothing, a virtual keyboard that takes no key (both played by a preload),
# and a compositor that never takes the virtual keyboard in (a udev rule
# has libinput leave it out).
faults=$fixtures/libguest_faults.so
if [ "$compositor" = weston ]; then
  run_case "fault(lights) " "on off off" capstat env LD_PRELOAD="$faults" GUEST_FAULT=lights
  run_case "fault(keys) " "off off off" capon env LD_PRELOAD="$faults" GUEST_FAULT=keys
  echo 'SUBSYSTEM=="input", ATTRS{name}=="lockkeys virtual keyboard", ENV{LIBINPUT_IGNORE_DEVICE}="1"' \
    >/run/udev/rules.d/91-lockkeys-left-out.rules
  # The ping returns once udev has taken the reload: the next device meets
  # the rule (without it, a loaded guest made the keyboard before).
  udevadm control --reload && udevadm control --ping
  run_case "fault(not taken in) " "off off off" capon env
  rm /run/udev/rules.d/91-lockkeys-left-out.rules
  udevadm control --reload
fi

# weston: a compositor that holds the new keyboard's node two seconds
# before it reads it for good, dropping what the node holds twice
# meanwhile, as libinput does on taking a device in: a key pressed then is
# lost. The run presses once the node is read for good, and the client is
# given each key it put down.
if [ "$compositor" = weston ]; then
  touch /tmp/late-take-in
  run_case "slow(taking the keyboard in 2 s) " "off off off" capon env LD_PRELOAD="$faults"
  rm /tmp/late-take-in
fi

# A compositor seconds late at taking the presses: stopped from the run's
# first key down (by the preload) for longer than a run waits for a press
# it may take as lost. The press was not lost, and must not be pressed
# again: the run ends as the locks do, Num Lock off.
if has_also slow; then
  stopped=$(pgrep -x "${compositor%%-*}" | head -1)
  run_case "slow(compositor stopped 7 s) " "off on off" capnumoff env LD_PRELOAD="$faults" GUEST_FAULT=slow \
    GUEST_COMPOSITOR="$stopped" GUEST_SLOW_S=7
  kill -CONT "$stopped" 2>/dev/null
  # A machine slow at everything: the run's own work before the take-in
  # (its opens of the keyboards) and the compositor's take-in (7 s, past
  # the wait on a machine of the usual pace) alike. The wait grows with
  # the work, and the run succeeds.
  run_case "slow(machine, take-in 7 s) " "off off off" capon env LD_PRELOAD="$faults" GUEST_FAULT=slow-machine \
    GUEST_COMPOSITOR="$stopped" GUEST_SLOW_S=7
  kill -CONT "$stopped" 2>/dev/null
fi

# weston: faults that strike once a key went down (played by the preload:
# the Nth write to /dev/uinput refused, the lights unreadable after the
# first key down, every key lost on the way): the line says keys were
# pressed, and a key is pressed twice at most. And the run lock held
# past its bound by another process: refused, the holder named, once the
# bound is over (a run that waited on would be stopped by timeout).
if [ "$compositor" = weston ]; then
  run_case "fault(write:5) " "on on off" capnumoff env LD_PRELOAD="$faults" GUEST_FAULT=write:5
  run_case "fault(write:3) " "off off off" capon env LD_PRELOAD="$faults" GUEST_FAULT=write:3
  run_case "fault(lights-after:1) " "off off off" capon env LD_PRELOAD="$faults" GUEST_FAULT=lights-after:1
  run_case "fault(swallowed) " "off off off" capon env LD_PRELOAD="$faults" GUEST_FAULT=swallowed
  # flock(2) itself: perl's flock is fcntl's lock, which no run waits on.
  python3 -c 'import fcntl, time; f = open("/dev/uinput", "rb"); fcntl.flock(f, fcntl.LOCK_EX); time.sleep(600)' &
  holder=$!
  for ((tries = 0; tries < 1500; tries++)); do holds_run_lock $holder && break; nap 0.02; done
  run_case "held(python3, process $holder) " "off off off" capon timeout 60 env
  kill $holder
  wait $holder 2>/dev/null
fi

# GNOME remembers Num Lock for the next login (remember-numlock-state, on
# as GNOME ships it): what it saved follows the light once a run has
# turned Num Lock off, as the user's own press of the key would have it.
if [[ $compositor == gnome* ]]; then
  saved_num_lock() {
    run_as_user "${session_env[@]}" gsettings get org.gnome.desktop.peripherals.keyboard numlock-state
  }
  for program in capnumoff capon; do
    set_locks on on off || { say "remember $program from on on off: the start could not be set"; continue; }
    # Saved a moment after the light, through dconf: 10 s at most, for
    # the user's press of the start, then for the run.
    for _ in $(seq 50); do [ "$(saved_num_lock)" = true ] && break; nap 0.2; done
    before=$(saved_num_lock)
    said=$("$bin/$program" 2>&1)
    status=$?
    read_lights
    for _ in $(seq 50); do [ "$(saved_num_lock)" = false ] && break; nap 0.2; done
    say "remember $program from on on off: status $status, said: $said, lights: $lights, saved Num Lock: $before, then $(saved_num_lock)"
  done
fi

# mutter: an X session as logind's files name it (TYPE=x11, DISPLAY), a
# run with nothing in its environment acting on that display (an Xvfb of
# the guest's) and not on the compositor.
if [ "$compositor" = mutter ]; then
  # -noreset: the locks outlive each connection, as on a display in use.
  Xvfb :7 -noreset -nolisten tcp >/tmp/xvfb.log 2>&1 &
  xvfb=$!
  for _ in $(seq 600); do [ -S /tmp/.X11-unix/X7 ] && break; nap 0.1; done
  cp /run/systemd/sessions/1 /tmp/session.kept
  sed 's/^TYPE=.*/TYPE=x11/' /tmp/session.kept >/run/systemd/sessions/1
  echo DISPLAY=:7 >>/run/systemd/sessions/1
  set_locks off off off
  for program in capon capstat capoff capstat; do
    said=$(env -i PATH="$PATH" HOME=/ "$bin/$program" 2>&1)
    status=$?
    say "x session $program: status $status, said: $said, X display's Caps Lock: $(xset -display :7 q | sed -n 's/.*Caps Lock: *\([a-z]*\).*/\1/p'), lights: $(read_lights; echo "$lights")"
  done
  cp /tmp/session.kept /run/systemd/sessions/1
  kill $xvfb
  wait $xvfb 2>/dev/null
fi

# weston: every line true. Runs whose standard output and error are
# kept whole ("\n" ending each line, control bytes as cat -v shows them):
# a WAYLAND_SOCKET the environment names (the descriptor, standard output
# or error, is ours, not a compositor's connection), no XDG_RUNTIME_DIR,
# a socket's name too long, a socket whose listener holds no keyboard,
# and the run lock held by a process whose parent, which took it, is gone.
if [ "$compositor" = weston ]; then
  whole=$(mktemp -d)
  shown_whole() { cat -v "$1" | sed 's/$/\\n/' | tr -d '\n'; }
  # run_whole HOW START PROGRAM [RUNNER...]: as run_case, the outputs apart.
  run_whole() {
    local how=$1 start=$2 program=$3 status
    shift 3
    set_locks $start || { say "whole($how) $program from $start: the start could not be set"; return; }
    "$@" "$bin/$program" >"$whole/out" 2>"$whole/err"
    status=$?
    read_lights
    say "whole($how) $program from $start: status $status, stdout: $(shown_whole "$whole/out"), stderr: $(shown_whole "$whole/err"), lights: $lights"
  }
  run_whole "WAYLAND_SOCKET=1" "off off off" capon env WAYLAND_SOCKET=1
  # Standard error, with a line to say: the virtual keyboard takes no key.
  run_whole "WAYLAND_SOCKET=2, no key taken" "off off off" capon env WAYLAND_SOCKET=2 \
    LD_PRELOAD="$fixtures/libguest_faults.so" GUEST_FAULT=keys
  run_whole "no XDG_RUNTIME_DIR" "on off off" capoff env -i PATH="$PATH" XDG_SESSION_TYPE=wayland
  run_whole "a long socket name" "off off off" capon env WAYLAND_DISPLAY="$(printf 'x%.0s' $(seq 300))"
  socat UNIX-LISTEN:"$runtime/idle-0",fork /dev/null 2>/dev/null &
  idle=$!
  for _ in $(seq 100); do [ -S "$runtime/idle-0" ] && break; nap 0.05; done
  run_whole "a listener holding no keyboard" "on off off" capoff env WAYLAND_DISPLAY=idle-0
  kill $idle
  wait $idle 2>/dev/null
  # flock takes the lock and starts sleep, which keeps it once flock is
  # killed: the lock's holder is sleep.
  flock /dev/uinput sleep 100 &
  took=$!
  holder=
  for _ in $(seq 100); do holder=$(pgrep -x -P $took sleep) && break; nap 0.05; done
  kill -KILL $took
  wait $took 2>/dev/null
  run_whole "the lock's taker gone, sleep $holder holding it" "on off off" capoff env
  kill "$holder"
fi

# Trust: what a root run may act on, tried as a user on the same machine
# would (weston: the session is root's, the attacker nobody), and the
# checks of logind's files and Xwayland, each with its forged file or
# process. trust_case NAME START PROGRAM RUNNER...: RUNNER ends in env's
# arguments; the line gives the keys the focused client got (XKB codes:
# an input event code and 8) and the run's trace.
trust_case() {
  local name=$1 start=$2 program=$3 status said lines got
  shift 3
  if ! set_locks $start; then
    say "trust $name: the start could not be set"
    return
  fi
  # The start's own key reaches the client a moment after the lights
  # (under GNOME Shell, after the count below had been taken).
  client_settled || :
  : >/tmp/trace
  uevents
  local before=$events
  lines=$(wc -l <"$runtime/wev.log")
  # A run that never ends is ended: status 124.
  said=$(timeout 60 "$@" LOCKKEYS_TEST_TRACE=9 "$bin/$program" 2>&1 9>>/tmp/trace)
  status=$?
  uevents
  # A key pressed before the run ended reaches the client a moment after.
  read_lights
  for _ in $(seq 20); do [ "$(client)" = "${lights% *}" ] && break; nap 0.05; done
  nap 0.3
  got=$(tail -n +$((lines + 1)) "$runtime/wev.log" | sed -n 's/.* key: \([0-9]*\); state: 1 (pressed).*/\1/p' | xargs)
  read_lights
  say "trust $name: status $status, said: $said, lights: $lights, client keys: ${got:-none}, device events: $((events - before)), trace: $(paste -sd'|' /tmp/trace)"
}
# The fixtures these cases run as nobody, copied where nobody reaches them
# (the build may lie in a folder of root's alone).
mkdir -p /tmp/trust
cp "$fixtures/fake_compositor" "$fixtures/libheld_keymaps_hidden.so" "$fixtures/lock-keymap.xkb" /tmp/trust/
# The usual Caps Lock key's keymap, for the fakes that must be done with.
sed "s/@CAPS@/66/" /tmp/trust/lock-keymap.xkb >/tmp/trust/lock-keymap-caps.xkb
chmod -R a+rX /tmp/trust
# fake RUNNER... -- OPTIONS...: a fake compositor (the tests' fake_compositor),
# in a process group of its own, ready; RUNNER... before it, as for a user.
fake() {
  local runner=()
  while [ "$1" != -- ]; do runner+=("$1"); shift; done
  shift
  : >/tmp/fake.log
  chmod 666 /tmp/fake.log
  setsid "${runner[@]}" /tmp/trust/fake_compositor "$@" >/tmp/fake.log 2>&1 &
  fake_group=$!
  for _ in $(seq 100); do grep -q '^ready' /tmp/fake.log && return; nap 0.1; done
  note "the fake compositor is not ready: $(cat /tmp/fake.log)"
}
unfake() {
  kill -- -"$fake_group" 2>/dev/null
  wait "$fake_group" 2>/dev/null
  rm -f /tmp/u/wayland-* /tmp/.X11-unix/X7[0-9]
}
if [ "$compositor" = weston ]; then
  # The keymaps the fakes hand out: one (the tests' lock-keymap.xkb)
  # whose Caps Lock is on the Caps Lock key (XKB 66), on Return (36) or on
  # the power key (124), or on a code in the billions, which no keyboard
  # has and which libxkbcommon would size its tables by.
  for caps in 66:caps 36:return 124:power 4000000000:huge; do
    sed "s/@CAPS@/${caps%%:*}/" /tmp/trust/lock-keymap.xkb >"/tmp/caps-on-${caps#*:}.xkb"
  done
  sed -i 's/maximum = 255/maximum = 4000000000/' /tmp/caps-on-huge.xkb
  chmod 644 /tmp/caps-on-*.xkb
  mkdir -p /tmp/u /tmp/.X11-unix
  chmod 1777 /tmp/.X11-unix
  chown nobody:nogroup /tmp/u
  chmod 700 /tmp/u
  attacker=("${as_nobody[@]}" env XDG_RUNTIME_DIR=/tmp/u)
  pointed=(env -i PATH="$PATH" WAYLAND_DISPLAY=/tmp/u/wayland-0)
  # Another user's compositor, its listener gone or there, keys on Return.
  fake "${attacker[@]}" -- /tmp/u/wayland-0 keymap=/tmp/caps-on-return.xkb listener=gone
  trust_case "another user's, its listener gone" "off off off" capon "${pointed[@]}"
  unfake
  fake "${attacker[@]}" -- /tmp/u/wayland-0 keymap=/tmp/caps-on-return.xkb
  trust_case "another user's, its listener alive" "off off off" capon "${pointed[@]}"
  # Xwayland of that user's, started by it or through init; root's
  # Xwayland started by that user's compositor.
  unfake
  fake "${attacker[@]}" -- /tmp/u/wayland-0 keymap=/tmp/caps-on-return.xkb xwayland=77
  trust_case "another user's Xwayland" "off off off" capon env -i PATH="$PATH" DISPLAY=:77
  unfake
  fake "${attacker[@]}" -- /tmp/u/wayland-0 keymap=/tmp/caps-on-return.xkb xwayland=77 xwayland-parent=init
  trust_case "another user's Xwayland, init's child" "off off off" capon env -i PATH="$PATH" DISPLAY=:77
  unfake
  fake env XDG_RUNTIME_DIR=/tmp/u -- /tmp/u/wayland-0 keymap=/tmp/caps-on-return.xkb xwayland=78 as=65534
  trust_case "root's Xwayland, another user's compositor" "off off off" capon env -i PATH="$PATH" DISPLAY=:78
  unfake
  # Root's Xwayland, init's child, told no runtime folder: its compositor
  # cannot be found (the seat's is not taken for it).
  fake env -i -- /tmp/u/wayland-0 xwayland=79 xwayland-parent=init
  trust_case "Xwayland whose compositor cannot be found" "off off off" capon env -i PATH="$PATH" DISPLAY=:79
  unfake
  # logind's files forged: a session named out of its folder; the seat's
  # ACTIVE_UID written before its ACTIVE.
  cp /run/systemd/seats/seat0 /tmp/seat0.kept
  fake "${attacker[@]}" -- /tmp/u/wayland-0 keymap=/tmp/caps-on-return.xkb
  sed 's/^ACTIVE=.*/ACTIVE=..\/x/' /tmp/seat0.kept >/run/systemd/seats/seat0
  printf 'UID=65534\nUSER=nobody\nACTIVE=1\nTYPE=wayland\nSEAT=seat0\n' >/run/systemd/x
  printf 'NAME=nobody\nRUNTIME=/tmp/u\n' >/run/systemd/users/65534
  trust_case "a seat whose ACTIVE is ../x" "off off off" capon env -i PATH="$PATH"
  rm /run/systemd/x /run/systemd/users/65534
  unfake
  { grep '^ACTIVE_UID=' /tmp/seat0.kept; grep -v '^ACTIVE_UID=' /tmp/seat0.kept; } >/run/systemd/seats/seat0
  trust_case "a seat whose ACTIVE_UID comes first" "off off off" capon env -i PATH="$PATH"
  cp /tmp/seat0.kept /run/systemd/seats/seat0
  trust_case "another user's seat" "off off off" capon "${as_nobody[@]}" env -i PATH="$PATH"
  # Root's own fakes, in root's session: a wrapper whose child holds the
  # devices; one holding none (a nested compositor); one whose listener is
  # gone; one whose keymap locks Caps Lock on the power key; one whose
  # keymap is larger than its file; one that never answers.
  ours=(env -i PATH="$PATH" XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=wayland-7)
  for fake_case in "a wrapper|off off off|keymap=/tmp/caps-on-caps.xkb wrapper input" \
    "a nested compositor|off off off|keymap=/tmp/caps-on-caps.xkb" \
    "root's, its listener gone|off off off|keymap=/tmp/caps-on-return.xkb listener=gone input" \
    "Caps Lock on the power key|off off off|keymap=/tmp/caps-on-power.xkb input" \
    "a keymap larger than its file|off off off|keymap=/tmp/caps-on-caps.xkb held=no declared=100000 input" \
    "a socket that never answers|off off off|silent input" \
    "a socket whose queue is full|off off off|queue=full input" \
    "a key code in the billions|off off off|keymap=/tmp/caps-on-huge.xkb input"; do
    IFS='|' read -r name start options <<<"$fake_case"
    fake env -- "$runtime/wayland-7" $options
    trust_case "$name" "$start" capon "${ours[@]}"
    unfake
    rm -f "$runtime/wayland-7"
  done
  # The held descriptor: the seat's session nobody's (logind's files say
  # so), its compositor holding the devices (opened before it became
  # nobody, as logind hands them over) and an O_PATH descriptor to a file
  # only root may read, a keymap that locks Caps Lock on the power key.
  # Root must not read it: the keymap is asked.
  cp /run/systemd/sessions/1 /tmp/session1.kept
  mkdir -p /tmp/nr /tmp/secret
  chown nobody:nogroup /tmp/nr
  chmod 700 /tmp/nr /tmp/secret
  install -m 600 /tmp/caps-on-power.xkb /tmp/secret/keymap
  sed 's/^UID=.*/UID=65534/; s/^USER=.*/USER=nobody/' /tmp/session1.kept >/run/systemd/sessions/1
  sed 's/^ACTIVE_UID=.*/ACTIVE_UID=65534/; s/^UIDS=.*/UIDS=65534/' /tmp/seat0.kept >/run/systemd/seats/seat0
  printf 'NAME=nobody\nRUNTIME=/tmp/nr\n' >/run/systemd/users/65534
  # The virtual keyboard open to that compositor, as logind would give it.
  echo 'SUBSYSTEM=="input", KERNEL=="event*", ATTRS{name}=="lockkeys virtual keyboard", MODE="0666"' \
    >/run/udev/rules.d/92-lockkeys-open.rules
  udevadm control --reload && udevadm control --ping
  fake env -- /tmp/nr/wayland-0 keymap=/tmp/caps-on-caps.xkb held=no input hold-path=/tmp/secret/keymap as=65534
  rm /tmp/secret/keymap
  trust_case "an O_PATH descriptor held to a root-only file" "off off off" capon env -i PATH="$PATH"
  say "trust the root-only file: $(grep -c '^held file' /tmp/fake.log) opens or reads"
  unfake
  rm /run/udev/rules.d/92-lockkeys-open.rules /run/systemd/users/65534
  udevadm control --reload
  cp /tmp/session1.kept /run/systemd/sessions/1
  cp /tmp/seat0.kept /run/systemd/seats/seat0
  # The tests' trace named by a path, as sudo -E would pass it on: root
  # opens no file the environment names.
  if set_locks off off off; then
    install -m 600 /dev/null /tmp/root-only
    env -i PATH="$PATH" XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$WAYLAND_DISPLAY" LOCKKEYS_TEST_TRACE=/tmp/root-only \
      "$bin/capon" >/dev/null 2>&1
    say "trust a path for the trace: $(wc -c </tmp/root-only) bytes written, lights $(read_lights && echo "$lights")"
  fi
fi
# A user's run whose compositor hides its descriptors from it (as kwin,
# given file capabilities, does from its own user): the socket in the
# seat session's runtime folder, the lit keyboards stand in, and the
# keymap is asked; where it cannot be, the run refuses.
if has_also user; then
  unseen=("${as_nobody[@]}" env -i PATH="$PATH" XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$WAYLAND_DISPLAY"
    LD_PRELOAD=/tmp/trust/libheld_keymaps_hidden.so)
  trust_case "its descriptors unseen by its user" "off off off" capon "${unseen[@]}" GUEST_HIDE=descriptors
  # The same, the seat daemon (the stand-in logind) closing a keyboard
  # removed only once its node number is taken again: a run that makes a
  # second keyboard, for the keymap's own keys, must not count that close
  # against it.
  if [ "$(variant_field "$compositor" keymap)" != - ]; then
    touch /tmp/logind-late-release
    trust_case "its descriptors unseen, a removed keyboard released late" "off off off" capon "${unseen[@]}" \
      GUEST_HIDE=descriptors
    rm -f /tmp/logind-late-release
  fi
  trust_case "its descriptors unseen, its keymap unasked" "off off off" capon "${unseen[@]}" \
    GUEST_HIDE=descriptors,conversation
  # And the machine slow at all it does (sway, whose process is named so):
  # the take-in 4 s, the first press shown 3 s late. With no descriptor to
  # see the keyboard held by, only the press wait's growth with the
  # machine's pace keeps that press from being taken as lost and pressed
  # again.
  if [ "$compositor" = sway ]; then
    stopped=$(pgrep -x sway | head -1)
    trust_case "its descriptors unseen, the machine slow" "off off off" capon "${unseen[@]}" \
      LD_PRELOAD="/tmp/trust/libheld_keymaps_hidden.so /tmp/programs/libguest_faults.so" GUEST_HIDE=descriptors \
      GUEST_FAULT=slow-machine GUEST_COMPOSITOR="$stopped" GUEST_SLOW_S=4 GUEST_PRESS_SLOW_S=3
    kill -CONT "$stopped" 2>/dev/null
  fi
  # A wrapper of the user's whose child hides its descriptors (Plasma's
  # kwin_wayland_wrapper, and kwin_wayland with its file capabilities).
  # Its keymap is the usual one: under a keymap of the user's, the key it
  # gives Caps Lock means something else to the real compositor.
  if [ "$keymap" = - ]; then
    fake "${as_nobody[@]}" -- "$runtime/wayland-7" keymap=/tmp/trust/lock-keymap-caps.xkb wrapper undumpable
    trust_case "a wrapper whose child hides its descriptors" "off off off" capon "${as_nobody[@]}" env -i \
      PATH="$PATH" XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=wayland-7
    unfake
    rm -f "$runtime/wayland-7"
  fi
fi
# A user's kept keys in a folder not theirs (sway, whose session is
# nobody's, the rule giving nobody /dev/uinput): the entries there, forged
# to say no key locks anything, are not taken; the keys are compiled.
if [ "$compositor" = sway ]; then
  own=("${as_nobody[@]}" env -i PATH="$PATH" XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$WAYLAND_DISPLAY")
  trust_case "a user's own kept keys" "off on off" capnumoff "${own[@]}"
  mkdir -p /tmp/notmine/lockkeys
  chmod 755 /tmp/notmine
  awk '{ print $1, $2, -1, -1, -1 }' "$runtime/lockkeys/keymaps" >/tmp/notmine/lockkeys/keymaps
  chown -R nobody:nogroup /tmp/notmine/lockkeys
  chmod 700 /tmp/notmine/lockkeys
  chmod 600 /tmp/notmine/lockkeys/keymaps
  trust_case "a user's kept keys in a folder not theirs" "off on off" capnumoff "${as_nobody[@]}" env -i \
    PATH="$PATH" XDG_RUNTIME_DIR=/tmp/notmine WAYLAND_DISPLAY="$runtime/$WAYLAND_DISPLAY"
fi

# weston: libwayland's own lines reach no one. Root's own fake compositor
# answers the request for its keyboard with a protocol error, which
# libwayland reports: the run says at most one line, its own.
if [ "$compositor" = weston ]; then
  fake env -- "$runtime/wayland-7" keymap=/tmp/caps-on-caps.xkb held=no error input
  run_whole "a protocol error in the keymap's conversation" "off off off" capon \
    env -i PATH="$PATH" XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=wayland-7
  unfake
fi

# weston and sway: the user presses Num Lock on the keyboard typed on, and
# the lights lag (a preload plays both): just before the run counts
# presses from its look at the lights; and once its first press showed,
# the light 400 ms late (four times what an idle compositor takes, well
# within a press's wait). The press is the user's, kept.
if [ "$compositor" = weston ] || [ "$compositor" = sway ]; then
  late=(env "${late_press[@]}")
  run_case "late-lit(Num Lock pressed as the run looks, its light late) " "on off off" capoff "${late[@]}"
  run_case "late-lit(Num Lock pressed once the first press showed, its light 400 ms late) " "on off off" capoff \
    "${late[@]}" LATE_PRESS_AT=pressed LATE_LAG_MS=400
fi

# sway: the seat's user, not root, with the rule; then without it (its
# grant masked off), where only a run with nothing to press succeeds.
if has_also user; then
  as_user=("${as_nobody[@]}" env -i PATH="$PATH" XDG_RUNTIME_DIR="$runtime"
    WAYLAND_DISPLAY="$WAYLAND_DISPLAY")
  for start_program in "on on off|capoff" "off on off|capon" "on on off|capnumoff" "on off off|capstat"; do
    run_case "user(nobody) " "${start_program%|*}" "${start_program#*|}" "${as_user[@]}"
  done
  uinput_mode=$(stat -c %a /dev/uinput)
  chmod go-rwx /dev/uinput
  for start_program in "on off off|capoff" "off off off|capoff"; do
    run_case "user(nobody, no rule) " "${start_program%|*}" "${start_program#*|}" "${as_user[@]}"
  done
  chmod "$uinput_mode" /dev/uinput
fi

# Under a keymap of the user's, with the compositor's keymap files out of
# reach (as where another user runs it): the keymap asked of it as a
# client gives the same keys.
if [ "$keymap" != - ]; then
  hidden=(env LD_PRELOAD="$fixtures/libheld_keymaps_hidden.so")
  # Starts every keymap here can set (caps:none cannot lock Caps Lock).
  for start_program in "off off off|capon" "off on off|capnumoff"; do
    run_case "asked(keymap files hidden) " "${start_program%|*}" "${start_program#*|}" "${hidden[@]}"
  done
fi

# The keys kept by keymap are root's, in a folder of root's: an entry that
# anybody could have written (the folder open to all, or the file another
# user's) is not trusted. The entry forged here says no key locks any
# lock; trusted, it would have the run refuse.
if [ "$keymap" != - ] && [ -s /run/lockkeys/keymaps ]; then
  cp /run/lockkeys/keymaps /tmp/keymaps.kept
  forge() { awk '{ print $1, $2, -1, -1, -1 }' /tmp/keymaps.kept >/run/lockkeys/keymaps; }
  forge
  chmod 777 /run/lockkeys
  run_case "forged(folder open to all) " "off on off" capnumoff env
  chmod 700 /run/lockkeys
  forge
  chown nobody /run/lockkeys/keymaps
  run_case "forged(file of another user) " "off on off" capnumoff env
  cp /tmp/keymaps.kept /run/lockkeys/keymaps
  chown root /run/lockkeys/keymaps
fi

# Under a keymap of the user's: every key the focused client was given is
# one that locks (the user's presses and ours alike), none that means
# something else. Then nothing more.
if [ "$keymap" != - ]; then
  say "client keys: $(sed -n 's/^ *sym: *\([A-Za-z_0-9]*\) .*/\1/p' "$runtime/wev.log" | sort -u | xargs)"
  finish
fi
# Where each keyboard keeps its own locks no run can succeed: the rest is
# for the compositors that group them.
[ "$compositor" != sway-ungrouped ] || finish
tmp=$(mktemp -d)

# Runs stopped where a case is to land, by the faults' preload
# (tests/wayland/faults.cpp), which also logs what each did to its virtual
# keyboard. start_run WHERE PROGRAM [RUNNER...]: starts it, to stop at
# WHERE ("none": nowhere); stopped_at: until it stops there (true) or ends
# (false); go_on lets it go on. saw_press LINE: until the client was given
# a press after that line of its log (true), or the run ended without;
# shown_to_client LINE: both, for a run to stop where its first press is
# out ("shown").
# keys_sent: sets sent to what the run did to its keyboard
# ("made|down 69|up 69|destroyed"), or "none".
chmod 755 "$tmp"
mkfifo -m 666 "$tmp/go"
start_run() {
  local where=$1 program=$2
  shift 2
  rm -f "$tmp/run/stopped" "$tmp/run/keys"
  "$@" env LD_PRELOAD=/tmp/programs/libguest_faults.so GUEST_STOP="$where" \
    GUEST_STOPPED="$tmp/run/stopped" GUEST_GO="$tmp/go" GUEST_KEYS_LOG="$tmp/run/keys" \
    "$bin/$program" >"$tmp/said" 2>&1 &
  run=$!
}
mkdir -m 777 "$tmp/run"
stopped_at() {
  local tries
  for ((tries = 0; tries < 3000; tries++)); do
    [ -e "$tmp/run/stopped" ] && return 0
    kill -0 "$run" 2>/dev/null || break
    nap 0.02
  done
  [ -e "$tmp/run/stopped" ]
}
go_on() { echo go >"$tmp/go"; }
saw_press() {
  local tries ended=no
  for ((tries = 0; tries < 3000; tries++)); do
    client_log
    presses_after "$1"
    [ "$presses" != none ] && return 0
    [ $ended = yes ] && return 1
    kill -0 "$run" 2>/dev/null || ended=yes
    nap 0.02
  done
  return 1
}
shown_to_client() { stopped_at && saw_press "$1"; }
keys_sent() {
  local done=()
  [ ! -e "$tmp/run/keys" ] || mapfile -t done <"$tmp/run/keys"
  sent=$(IFS='|'; echo "${done[*]:-none}")
}
yes_no() { "$@" && echo yes || echo no; }

# The user presses Num Lock on the real keyboard while capoff runs from
# Caps Lock on, the press landing where the run is: its virtual keyboard
# just made (after its look at the lights, before its first press), its
# first key about to go down (the run waits at both until the lights show
# the user's press), or its first press shown (the press written to the
# keyboard's node by the late-lit preload, unlagged, as the run first
# reads its watch after it: the compositor takes it at its own pace). As
# the seat's user too, whose run sees the lights alone, not the keys:
# there at the first.
user_runs=("root made" "root press" "root seen")
if has_also user; then
  user_runs+=("nobody made")
  as_user=("${as_nobody[@]}" env -i PATH="$PATH" XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$WAYLAND_DISPLAY")
fi
for who_where in "${user_runs[@]}"; do
  read -r who where <<<"$who_where"
  runner=(env)
  [ "$who" = root ] || runner=("${as_user[@]}")
  set_locks on off off || continue
  client_settled
  from=$mark
  if [ "$where" = seen ]; then
    rm -f "$tmp/run/pressed"
    "${runner[@]}" "${late_press[@]}" LATE_PRESS_AT=pressed LATE_LAG_MS=0 LATE_PRESSED="$tmp/run/pressed" \
      "$bin/capoff" >"$tmp/said" 2>&1
    status=$?
    landed=$([ -e "$tmp/run/pressed" ] && echo yes || echo no)
  else
    start_run "$where" capoff "${runner[@]}"
    landed=$(yes_no stopped_at)
    say "press num_lock"
    if [ "$landed" = yes ]; then
      wait_lights "on on off" 5
      go_on
    fi
    wait $run
    status=$?
  fi
  # The user's press lands, if not during the run, then after it.
  wait_lights "off on off" 5
  client_settled "$from"
  say "user presses num_lock at $where of capoff from on off off as $who: landed there: $landed, status $status, said: $(cat "$tmp/said"), lights: $lights, client: $(client), presses: $presses"
done

# Runs at once: each pair of changing programs, and five of one.
for programs in "capon capoff" "capon capnumoff" "capoff capnumoff" "capoff capoff capoff capoff capoff"; do
  set_locks on on off || continue
  runs=()
  for program in $programs; do
    "$bin/$program" >"$tmp/said.${#runs[@]}" 2>&1 &
    runs+=($!)
  done
  statuses=() said=()
  for i in "${!runs[@]}"; do
    wait "${runs[i]}"
    statuses+=($?)
    said+=("$(cat "$tmp/said.$i")")
  done
  read_lights
  say "together $programs from on on off: statuses ${statuses[*]}, said: $(IFS='|'; echo "${said[*]}"), lights: $lights"
done

# Stopped by a signal where a case is to land: the run lock just taken
# (then it must be in /proc/locks), the first key down
# but not yet reported, or the first press out and given to the client
# (the run held there until the client has it). What the
# run did itself is asked of it, not what the kernel does at its end (let
# go of its keys, take its keyboard away): the keys it sent and the
# presses the client was given.
for signal_where in TERM:locked TERM:report INT:report HUP:seen TERM:seen; do
  signal=${signal_where%:*} where=${signal_where#*:}
  set_locks on on off || continue
  client_settled
  from=$mark
  if [ "$where" = seen ]; then
    start_run shown capon
    landed=$(yes_no shown_to_client "$from")
  else
    start_run "$where" capon
    landed=$(yes_no stopped_at)
  fi
  held=-
  [ "$where" != locked ] || held=$(yes_no holds_run_lock $run)
  kill -"$signal" $run
  wait $run
  status=$?
  client_settled "$from"
  keys_sent
  say "signal $signal at $where of capon from on on off: landed there: $landed, run lock held: $held, status $status, said: $(paste -sd'|' "$tmp/said"), keys sent: $sent, presses: $presses, unreleased: $unreleased, virtual keyboards left: $(grep -c 'lockkeys virtual keyboard' /proc/bus/input/devices), lights: $lights"
done

# weston-usb: the USB keyboard the user types on unplugged (QEMU's
# device_del) while capoff runs, asked for as soon as the run holds its
# lock, and once its virtual keyboard is made (the monitor acts a tenth of
# a second or so later): the run goes on with the keyboard left, the one
# with a Caps Lock light alone. Then, with that keyboard
# alone, a lock no keyboard shows (Num Lock) is not taken for off: a run
# that must set it is refused, one that keeps it goes on.
if [ "$compositor" = weston-usb ]; then
  unplugged=$(mktemp -d)
  virtual_keyboard_made() {
    local line
    while read -r line; do [[ $line == *"lockkeys virtual keyboard"* ]] && return 0; done </proc/bus/input/devices
    return 1
  }
  # keyboard_named NAME: sets found to the input device of that name with
  # a Caps Lock light.
  keyboard_named() {
    local leds candidate name
    found=
    for leds in /sys/class/leds/input*::capslock; do
      candidate=${leds##*/}
      candidate=${candidate%%::*}
      name=
      read -r name <"/sys/class/input/$candidate/name"
      [ "$name" != "$1" ] || found=$candidate
    done
  }
  keyboard_named "caps light keyboard"
  caps_light=$found
  caps_light_shows() {
    local value=0
    read -r value <"/sys/class/leds/$caps_light::capslock/brightness"
    [ "$value" != 0 ] && echo on || echo off
  }
  unplug() { # until the USB keyboard is gone, at most 10 s
    say "monitor device_del usb-keyboard"
    for _ in $(seq 1000); do [ -e "/sys/class/input/$input" ] || return 0; nap 0.01; done
    return 1
  }
  # unplugged_during WHEN: capoff from on off off, the USB keyboard
  # unplugged as WHEN says.
  unplugged_during() {
    local run status during=no
    set_locks on off off || { say "unplugged($1) capoff from on off off: the start could not be set"; return; }
    "$bin/capoff" >"$unplugged/said" 2>&1 &
    run=$!
    until holds_run_lock $run || ! kill -0 $run 2>/dev/null; do nap 0.005; done
    [ "$1" = "as it holds its lock" ] || until virtual_keyboard_made || ! kill -0 $run 2>/dev/null; do nap 0.005; done
    unplug && holds_run_lock $run && during=yes
    wait $run
    status=$?
    say "unplugged($1) capoff from on off off: status $status, said: $(cat "$unplugged/said"), light left: $(caps_light_shows), while the run held its lock: $during"
  }
  unplugged_during "as it holds its lock"
  # Plugged back, the new keyboard the one typed on.
  say "monitor device_add usb-kbd,id=usb-keyboard"
  for _ in $(seq 1000); do keyboard_named "$typed_on" && [ -n "$found" ] && break; nap 0.01; done
  input=$found
  udevadm settle --timeout=60 >/dev/null 2>&1
  unplugged_during "once its virtual keyboard is made"
  # The keyboard with a Caps Lock light alone (no key here can set its
  # locks: the i8042 keyboard that QEMU types on is left out).
  for program in capnumoff capon capoff capstat; do
    start=$(caps_light_shows)
    said=$("$bin/$program" 2>&1)
    status=$?
    say "caps light alone, $program from $start: status $status, said: $said, light: $(caps_light_shows)"
  done
fi
finish
