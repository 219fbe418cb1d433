#!/usr/bin/env bash
# The host programs in a Wayland session of a real compositor: Debian's
# kernel boots under QEMU (TCG) with this machine's root, read only, as its
# own (over 9p), and starts the compositor of a variant (tools/wayland-guest/
# variants) with wev as its focused client. The user's locks
# are set with real key presses through QEMU's monitor, and each program is
# run from each start: the keyboard's lights and what the client is told
# must show exactly the locks the program sets, with its message.
# usage: compositors.sh BUILD VARIANT
set -u
build=$1
compositor=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../harness.sh"
scratch_dir
command_cases=$here/../command_cases.txt
bash "$here/../../tools/wayland-guest/vm" "$build" "$compositor" test "$build/tests" "$command_cases" >"$work/said"
status=$?
[ $status -ne 77 ] || { cat "$work/said"; exit 77; }
said=$(cat "$work/said")
[ $status -eq 0 ] || { echo "$said"; echo "0 passed, 1 failed"; exit 1; }

expect_like "$compositor: the compositor has the keyboard" \
  "compositor: $compositor on wayland-[0-9], the console's keyboard off" "$(grep '^compositor:' <<<"$said")"
. "$here/../../tools/wayland-guest/variants.sh"
keymap=$(variant_field "$compositor" keymap)
starts=$(variant_field "$compositor" starts)
# Each program's end and message from each start, as the commands' cases
# give them.
declare -A ends messages
while IFS='|' read -r program from to text; do
  ends[$program $from]=$to messages[$program $from]=$text
done < <(variant_runs all)
after() { echo "${ends[$1 $2 $3 $4]}"; } # program caps num scroll
message() { echo "${messages[$1 $2 $3 $4]}"; } # program caps num scroll
display=$(sed -n 's/^compositor: [^ ]* on \([^,]*\),.*/\1/p' <<<"$said")
# The keys the client was given pressed, by their symbols: a press lost or
# made twice and hidden by the next is seen here, where the lights only
# show the end. Each press turns its own lock over; under wlroots (sway) a
# new keyboard's first press starts from that keyboard's own locks, none,
# leaving its lock on and every other off.
lock_symbols=(Caps_Lock Num_Lock Scroll_Lock)
count() { [ "$1" == none ] && echo 0 || wc -w <<<"$1"; } # PRESSES: how many
# after_presses START PRESSES: the locks ("on off off") once the client was
# given the presses ("Caps_Lock Num_Lock", or "none") of one run from START.
after_presses() {
  local state symbol i first=yes
  read -ra state <<<"$1"
  for symbol in $2; do
    [ "$symbol" != none ] || continue
    for i in 0 1 2; do [ "${lock_symbols[i]}" != "$symbol" ] || break; done
    if [ $first == yes ] && [[ $compositor == sway* ]]; then
      state=(off off off)
      state[i]=on
    else
      state[i]=$([ "${state[i]}" == on ] && echo off || echo on)
    fi
    first=no
  done
  echo "${state[*]}"
}
# presses_made START END: the presses of a run from START to END alone: it
# presses the first lock whose light is not as wanted (END), and looks again;
# under wlroots, where that lock is the only one on, it presses another
# lock's key first (Caps Lock's, or Num Lock's for Caps Lock), since its
# own would leave the lights as they were.
presses_made() {
  local state=$1 end=$2 pressed=() i wanted have alone
  read -ra wanted <<<"$end"
  while [ "$state" != "$end" ] && [ ${#pressed[@]} -lt 6 ]; do
    read -ra have <<<"$state"
    for i in 0 1 2; do [ "${have[i]}" == "${wanted[i]}" ] || break; done
    alone=(off off off)
    alone[i]=on
    if [[ $compositor == sway* ]] && [ ${#pressed[@]} -eq 0 ] && [ "${alone[*]}" == "$state" ]; then
      i=$((i == 0 ? 1 : 0))
    fi
    pressed+=("${lock_symbols[i]}")
    state=$(after_presses "$1" "${pressed[*]}")
  done
  echo "${pressed[*]:-none}"
}
cases=0 bare_cases=0 fault_cases=0 slow_cases=0
while read -r line; do
  # A run with only DISPLAY, or nothing, in its environment, as a user who
  # is not root, with the compositor's keymap files out of reach, or with
  # the keys kept by keymap forged, acts on the same compositor: judged as
  # the others.
  if [[ $line == "user(nobody, no rule) "* ]]; then
    # Without the rule, a run with a key to press says so and names the
    # rule; one with nothing to press needs no rights.
    refusal="capoff: cannot set the locks of Wayland display $display: it needs write access to /dev/uinput: run it as root (sudo), or install the udev rule that gives it to the seat's active user (/usr/lib/udev/rules.d/70-lockkeys-uinput.rules, by make install-udev-rule; where a package installed it, run udevadm trigger /dev/uinput as root, or restart); no key was pressed"
    case $line in
      *"from on off off"*) want="status 2, said: $refusal, lights: on off off" ;;
      *) want="status 0, said: cap lock is off, lights: off off off" ;;
    esac
    expect "$compositor, ${line%%:*}" "$want" "$(sed 's/^[^:]*: //; s/, client: .*//' <<<"$line")"
    expect "$compositor, ${line%%:*}: the presses the client was given" none "${line##*, presses: }"
    bare_cases=$((bare_cases + 1))
    continue
  fi
  # What the machine may do wrong: one line each, status 2; before any
  # press nothing changed, and after one the line says that keys were
  # pressed, the lights as the presses the client was given left them.
  if [[ $line == fault\(* ]]; then
    fault=${line%%) *}
    fault=${fault#fault(}
    rest=${line#*) }
    read -r _ program _ caps num scroll _ <<<"${rest%%:*}"
    cannot_set="cannot set the locks of Wayland display $display"
    pressed="lock keys were pressed, and the locks may have changed"
    unreadable="the light input*::capslock cannot be read: it reads as nothing"
    case $fault in
      lights) why="cannot read the locks of Wayland display $display: $unreadable" presses_wanted=none ;;
      keys) why="$cannot_set: the virtual keyboard would not take a key; no key was pressed" presses_wanted=none ;;
      "not taken in") why="$cannot_set: the compositor did not take in the virtual keyboard; no key was pressed" presses_wanted=none ;;
      # The second key's press (capnumoff from Caps and Num on), the first
      # key's release, the lights after the first press.
      write:5) why="$cannot_set: the virtual keyboard would not take a key; $pressed" presses_wanted=Caps_Lock ;;
      write:3) why="$cannot_set: the virtual keyboard would not take the key's release; $pressed" presses_wanted=Caps_Lock ;;
      lights-after:1) why="$cannot_set: $unreadable; $pressed" presses_wanted=Caps_Lock ;;
      # Pressed twice, and no more: a third could as well leave it inverted.
      swallowed) why="$cannot_set: its keyboard's lights did not show Caps Lock on after 2 presses of its key (does the compositor keep each keyboard's locks apart?); $pressed" presses_wanted=none ;;
    esac
    presses=${line##*, presses: }
    keys_down=${line##*, keys down: }
    keys_down=${keys_down%%,*}
    name="$compositor, fault($fault) ${rest%%:*}"
    expect_like "$name" "status 2, said: $program: $why, lights: $(after_presses "$caps $num $scroll" "$presses")" \
      "$(sed 's/^[^:]*: //; s/, client: .*//' <<<"$rest")"
    expect "$name: the presses the client was given" "$presses_wanted" "$presses"
    # Every key it put down was given to the client, but where each was lost.
    expect "$name: the keys it put down" "$([ "$fault" == swallowed ] && echo 2 || count "$presses")" "$keys_down"
    fault_cases=$((fault_cases + 1))
    continue
  fi
  # The run lock held by another process past the bound: refused, naming
  # the holder, once the bound is over and not much later.
  if [[ $line == held\(* ]]; then
    holder=${line%%) *}
    holder=${holder#held(}
    rest=${line#*) }
    ms=${rest##*, ms: }
    ms=${ms%%, *}
    expect_like "$compositor, ${line%%:*}" \
      "case capon from off off off: status 2, said: capon: cannot set the locks of Wayland display $display: another run (*${holder#*, }*) has held the lock keys for 30 s; no key was pressed, lights: off off off, client: off off" \
      "${rest%%, ms: *}"
    expect "$compositor, ${line%%:*}: refused within 30 to 40 s" yes "$([ "$ms" -ge 30000 ] && [ "$ms" -lt 40000 ] && echo yes)"
    expect "$compositor, ${line%%:*}: the presses the client was given" none "${line##*, presses: }"
    fault_cases=$((fault_cases + 1))
    continue
  fi
  # Where the faults' preload logged the keys the run put down (its own
  # runs, and the slow compositor's), every one was given to the client:
  # a press lost and pressed again shows there.
  logged=yes
  if [[ $line == slow\(* ]]; then
    # The compositor seconds late: judged as the others.
    slow_cases=$((slow_cases + 1))
    line=${line#*) }
  elif [[ $line == bare\(* || $line == user\(* || $line == asked\(* || $line == forged\(* ]]; then
    bare_cases=$((bare_cases + 1))
    line=${line#*) }
    logged=no
  else
    [[ $line == case* ]] || continue
    cases=$((cases + 1))
  fi
  read -r _ program _ caps num scroll _ <<<"${line%%:*}"
  start="$caps $num $scroll"
  presses=${line##*, presses: }
  line=${line%, presses: *}
  keys_down=${line##*, keys down: }
  line=${line%, keys down: *}
  got=${line%, ms: *}
  ms=${line##*, ms: }
  device_events=${ms##*, device events: }
  ms=${ms%%, *}
  [ "$program" == capstat ] || echo "  $compositor, $program from $start: $ms ms"
  read -r want_caps want_num want_scroll <<<"$(after "$program" $start)"
  # A virtual keyboard (device events) only where there is a lock to change
  # (also where no key locks it: the keyboard is made while the keymap is
  # read, and dropped unpressed).
  made_wanted=no
  if [ "$(after "$program" $start)" != "$start" ] && [ "$compositor" != sway-ungrouped ]; then
    made_wanted=yes
  fi
  # Where no key locks the lock to change (caps:none), the run is refused
  # before a keyboard is made where the keys were kept, after where the
  # keymap was read: the message and the lights say what counts, below.
  [ "$keymap" == caps:none ] && [ "$program" == capon ] ||
    expect "$compositor, $program from $start: a virtual keyboard made" "$made_wanted" "$([ "$device_events" -gt 0 ] 2>/dev/null && echo yes || echo no)"
  # Refused or failed, nothing was pressed; else the presses that make
  # the end from the start.
  presses_wanted=$(presses_made "$start" "$want_caps $want_num $want_scroll")
  if [ "$compositor" == sway-ungrouped ] || { [ "$keymap" == caps:none ] && [ "$program" == capon ]; }; then
    presses_wanted=none
  fi
  expect "$compositor, $program from $start: the presses the client was given" "$presses_wanted" "$presses"
  [ $logged == no ] || expect "$compositor, $program from $start: the keys it put down, each given to the client" \
    "$(count "$presses")" "$keys_down"
  if [ "$compositor" == sway-ungrouped ]; then
    # Each keyboard its own locks, and the user types on the second: the
    # two keyboards' lights disagree, and which one counts cannot be told.
    # That must never be reported as done, nor as either one's state.
    expect_like "$compositor, $program from $start" \
      "case $program from $start: status 2, said: $program: cannot read the locks of Wayland display $display: the lights of its keyboards input* and input* disagree, so which one is typed on cannot be told, lights: $start, client: *" "$got"
    continue
  fi
  client="$want_caps $want_num"
  if [ "$keymap" == caps:none ] && [ "$program" == capon ]; then
    # No key locks Caps Lock: refused before any press.
    expect "$compositor, $program from $start" \
      "case $program from $start: status 2, said: $program: cannot set the locks of Wayland display $display: the compositor's keymap has no key that locks Caps Lock; no key was pressed, lights: $start, client: ${start% *}" "$got"
    continue
  fi
  expect_like "$compositor, $program from $start" \
    "case $program from $start: status 0, said: $(message "$program" $start), lights: $want_caps $want_num $want_scroll, client: $client" \
    "$got"
done <<<"$said"

# The adversary's cases, where the compositor groups the keyboards.
# A user's Num Lock pressed during capoff stays on, wherever in the run it
# lands. The run presses Caps Lock alone, but under wlroots: there a new
# keyboard's first press starts from its own locks, which the group's
# replace at each change of them once it is taken in, and the run's first
# press is Num Lock's where Caps Lock is the only lock on. Which presses
# that takes depends on where the user's lands; the run presses each key
# twice at most.
sorted() { tr ' ' '\n' <<<"$1" | sort | xargs; }
while read -r line; do
  where=$(sed -n 's/^user presses num_lock at \([a-z]*\) .*/\1/p' <<<"$line")
  expect_like "$compositor, ${line%%:*}" \
    "user presses num_lock at $where of capoff from on off off as *: landed there: yes, status 0, said: cap lock is off, lights: off on off, client: off on, presses: *" "$line"
  presses=$(sorted "${line##*, presses: }")
  if [[ $compositor == sway* ]]; then
    caps_presses=$(grep -o Caps_Lock <<<"$presses" | wc -l)
    num_presses=$(grep -o Num_Lock <<<"$presses" | wc -l)
    expect "$compositor, ${line%%:*}: each key pressed twice at most, the user's Num Lock besides" yes \
      "$([ "$caps_presses" -le 2 ] && [ "$num_presses" -ge 1 ] && [ "$num_presses" -le 3 ] && echo yes || echo "$presses")"
  else
    expect "$compositor, ${line%%:*}: the presses, the user's among them" "Caps_Lock Num_Lock" "$presses"
  fi
done < <(grep '^user presses' <<<"$said")
# Runs at once end as one serial order of them would, each succeeding.
serial_ends() { # start program...: the end of each order of the programs (two at most differ here)
  local start=$1 forward backward program
  shift
  forward=$start backward=$start
  for program in "$@"; do forward=$(after "$program" $forward); done
  for ((i = $#; i > 0; i--)); do backward=$(after "${!i}" $backward); done
  echo "$forward|$backward"
}
while read -r line; do
  read -ra programs <<<"$(sed -n 's/^together \(.*\) from .*/\1/p' <<<"$line")"
  ends=$(serial_ends "on on off" "${programs[@]}")
  lights=${line##*, lights: }
  wanted=() zeros=()
  for program in "${programs[@]}"; do
    # A changing program's message is the same from every start.
    wanted+=("$(message "$program" off off off)")
    zeros+=(0)
  done
  expect "$compositor, ${programs[*]} at once: every run succeeds" \
    "statuses ${zeros[*]}, said: $(IFS='|'; echo "${wanted[*]}")" "$(sed 's/^together [^:]*: //; s/, lights: .*//' <<<"$line")"
  expect "$compositor, ${programs[*]} at once: a serial order's end" yes \
    "$([ "$lights" == "${ends%|*}" ] || [ "$lights" == "${ends#*|}" ] && echo yes)"
done < <(grep '^together ' <<<"$said")
# A run stopped by a signal: the line, the signal's own status; each key
# it put down let go of by the run itself, its keyboard taken away by it
# (the kernel would do both at its end, whatever the run did); the lights
# as the presses the client was given left them.
# A signal between a key's release and the press's end has the run send
# the release again, which the kernel drops: "down 69|up 69|up 69".
keys_let_go() { # SENT: "made|down 69|up 69|destroyed"
  local rest=$1 pair='^down ([0-9]+)\|up ([0-9]+)\|(.*)$'
  [[ $rest == made\|* ]] || { echo no; return; }
  rest=${rest#made|}
  while [[ $rest =~ $pair ]] && [ "${BASH_REMATCH[1]}" == "${BASH_REMATCH[2]}" ]; do
    rest=${BASH_REMATCH[3]}
    rest=${rest#"up ${BASH_REMATCH[1]}|"}
  done
  [ "$rest" == destroyed ] && echo yes || echo no
}
while read -r line; do
  read -r _ signal _ where _ <<<"$line"
  code=$((128 + $(kill -l "$signal")))
  stopped="capon: cannot set the locks of Wayland display $display: stopped by a signal"
  set_already="capon: stopped by a signal once it had set the locks of Wayland display $display"
  landed=$(sed -n 's/.*: landed there: \([a-z]*\),.*/\1/p' <<<"$line")
  held=$(sed -n 's/.*, run lock held: \([a-z-]*\),.*/\1/p' <<<"$line")
  status=${line#*, status }
  status=${status%%, said: *}
  said_=${line#*, said: }
  said_=${said_%%, keys sent: *}
  IFS='|' read -r sent presses unreleased left lights <<<"$(sed 's/.*, keys sent: //; s/|/+/g; s/, [a-z ]*: /|/g' <<<"$line")"
  sent=${sent//+/|}
  name="$compositor, ${line%%:*}"
  expect "$name: landed there" yes "$landed"
  expect "$name: no key left down, no keyboard left" "0 0" "$unreleased $left"
  expect "$name: the lights as the presses left them" "$(after_presses "on on off" "$presses")" "$lights"
  case $where in
    locked)
      expect "$name: the run lock held" yes "$held"
      expect "$name: the end" "$code, said: $stopped; no key was pressed, keys sent: none, presses: none" \
        "$status, said: $said_, keys sent: $sent, presses: $presses" ;;
    report)
      expect "$name: the end" "$code, said: $stopped; lock keys were pressed, and the locks may have changed, keys sent: made|down 69|up 69|destroyed" \
        "$status, said: $said_, keys sent: $sent" ;;
    seen)
      # The client was given a press: never that none was pressed. Where
      # the run says the locks were set, they are as asked.
      case "$status, said: $said_" in
        "$code, said: $stopped; lock keys were pressed, and the locks may have changed") set=no ;;
        "$code, said: $set_already" | "$code, said: cap lock is on|$set_already" | "0, said: cap lock is on") set=yes ;;
        *) set=unknown ;;
      esac
      expect "$name: the end, after a press" yes "$([ $set != unknown ] && echo yes || echo "$status, said: $said_")"
      [ $set == no ] || expect "$name: the locks as asked" "on off off" "$lights"
      expect "$name: the keys sent, each let go of" yes "$(keys_let_go "$sent")"
      expect "$name: the presses, the run's first ones" yes \
        "$([ "$presses" != none ] && [[ "$(presses_made "on on off" "on off off") " == "$presses "* ]] && echo yes)" ;;
  esac
done < <(grep '^signal ' <<<"$said")
# GNOME: the Num Lock state it saved for the next login follows the light
# once a run has turned it off.
remembered=$(grep '^remember ' <<<"$said")
if [[ $compositor == gnome* ]]; then
  expect "$compositor: the Num Lock state GNOME saved" "remember capnumoff from on on off: status 0, said: $(message capnumoff on on off), lights: off off off, saved Num Lock: true, then false
remember capon from on on off: status 0, said: $(message capon on on off), lights: on off off, saved Num Lock: true, then false" "$remembered"
else
  expect "$compositor: no saved Num Lock case" "" "$remembered"
fi
# An X session in logind's files: acted on through its display, the
# compositor's lights left as they were.
x_session=$(grep '^x session ' <<<"$said")
if [ "$compositor" == mutter ]; then
  lights="off off off"
  expect "$compositor: an X session in logind's files" "x session capon: status 0, said: cap lock is on, X display's Caps Lock: on, lights: $lights
x session capstat: status 0, said: cap lock is on, X display's Caps Lock: on, lights: $lights
x session capoff: status 0, said: cap lock is off, X display's Caps Lock: off, lights: $lights
x session capstat: status 0, said: cap lock is off, X display's Caps Lock: off, lights: $lights" "$x_session"
else
  expect "$compositor: no X session case" "" "$x_session"
fi
# weston: every line true, standard output and error whole ("\n" ends each
# line). A descriptor WAYLAND_SOCKET names is not taken for a connection;
# libwayland says nothing of its own; a run that cannot act says one line,
# whether keys were pressed, and changes nothing; the lock's holder named
# is the process that holds it.
whole_cases=0
while read -r line; do
  whole_cases=$((whole_cases + 1))
  how=${line#whole(}
  how=${how%%) *}
  rest=${line#*) }
  read -r program _ caps num scroll <<<"${rest%%:*}"
  start="$caps $num $scroll"
  got=${line#*: }
  succeeded="status 0, stdout: $(message "$program" $start)\\n, stderr: , lights: $(after "$program" $start)"
  # A glob, where \\ stands for one backslash.
  refused="status 2, stdout: , stderr: $program: cannot set the locks of Wayland display *; no key was pressed\\\\n, lights: $start"
  case $how in
    "WAYLAND_SOCKET=2, no key taken")
      expect "$compositor, ${line%%:*}" "status 2, stdout: , stderr: $program: cannot set the locks of Wayland display $display: the virtual keyboard would not take a key; no key was pressed\\n, lights: $start" "$got"
      ;;
    WAYLAND_SOCKET=*) expect "$compositor, ${line%%:*}" "$succeeded" "$got" ;;
    "the lock's taker gone, sleep "*)
      holder=${how##* sleep }
      holder=${holder%% *}
      expect "$compositor, ${line%%:*}" "status 2, stdout: , stderr: $program: cannot set the locks of Wayland display $display: another run (sleep, process $holder) has held the lock keys for 30 s; no key was pressed\\n, lights: $start" "$got"
      ;;
    *)
      # Acting on the session or refusing, but one line at most, the
      # program's own; a listener that holds no keyboard is refused.
      if [[ $how != "a listener holding no keyboard" && $got == "status 0, "* ]]; then
        expect "$compositor, ${line%%:*}" "$succeeded" "$got"
      else
        expect_like "$compositor, ${line%%:*}" "$refused" "$got"
      fi
      stderr=${got#*, stderr: }
      expect "$compositor, ${line%%:*}: lines on stderr" "$([[ $got == "status 0, "* ]] && echo 0 || echo 1)" \
        "$(grep -o '\\n' <<<"${stderr%, lights: *}" | wc -l)"
      ;;
  esac
done < <(grep '^whole(' <<<"$said")
expect "$compositor: every whole-output case ran" "$([ "$compositor" == weston ] && echo 7 || echo 0)" "$whole_cases"

# weston-usb: the keyboard typed on unplugged while capoff runs: the run
# goes on with the one left, and succeeds. The monitor acts some time
# after it is asked, and the guest sees the keyboard gone a few ms after
# that: a run that dropped it and ended meanwhile reads as not during the
# run, so that is noted, not failed. Then with that keyboard alone, whose
# only light is Caps Lock's: a run that must set Num Lock off is refused,
# pressing nothing; one that keeps it acts.
unplugged_cases=0 unplugged_during=0
while read -r line; do
  unplugged_cases=$((unplugged_cases + 1))
  expect "$compositor, ${line%%:*}" "status 0, said: cap lock is off, light left: off" \
    "$(sed 's/^[^:]*: //; s/, while the run held its lock: .*//' <<<"$line")"
  [[ $line != *"while the run held its lock: yes" ]] || unplugged_during=$((unplugged_during + 1))
done < <(grep '^unplugged(' <<<"$said")
if [ "$compositor" == weston-usb ]; then
  expect "$compositor: unplugged cases" 2 "$unplugged_cases"
  [ "$unplugged_during" -gt 0 ] || echo "  note: neither unplug was seen while the run held its lock"
fi
caps_light_cases=0
while read -r line; do
  caps_light_cases=$((caps_light_cases + 1))
  read -r _ _ _ program _ start _ <<<"${line%%:*}"
  unseen="$program: cannot set the locks of Wayland display $display: no keyboard the compositor holds has a Num Lock light, so Num Lock cannot be seen, and is left as it is; no key was pressed"
  case $program in
    capnumoff | capon) want="status 2, said: $unseen, light: $start" ;;
    capoff) want="status 0, said: cap lock is off, light: off" ;;
    capstat) want="status 0, said: cap lock is $start, light: $start" ;;
  esac
  expect "$compositor, ${line%%:*}" "$want" "${line#*: }"
done < <(grep '^caps light alone, ' <<<"$said")
expect "$compositor: the cases with a Caps Lock light alone" "$([ "$compositor" == weston-usb ] && echo 4 || echo 0)" "$caps_light_cases"

# weston and sway: a press of the user's whose light showed late is kept,
# before the run's first press and after it.
late_lit_cases=0
while read -r line; do
  expect "$compositor, ${line%%:*}" "status 0, said: cap lock is off, lights: off on off, client: off on" \
    "$(sed 's/^[^:]*: //; s/, ms: .*//' <<<"$line")"
  late_lit_cases=$((late_lit_cases + 1))
done < <(grep '^late-lit(' <<<"$said")
expect "$compositor: the late-lit cases" "$([ "$compositor" == weston ] || [ "$compositor" == sway ] && echo 2 || echo 0)" \
  "$late_lit_cases"


expected_adversary=12
[[ " $(variant_field "$compositor" also) " != *" user "* ]] || expected_adversary=13
[ "$keymap" == - ] && [ "$compositor" != sway-ungrouped ] || expected_adversary=0
expect "$compositor: every adversary's case ran" "$expected_adversary" "$(grep -c '^user presses \|^together \|^signal ' <<<"$said")"

# Where each run's keys came from (the build's test trace): the keymap
# files the compositor holds, their keys kept from an earlier run or
# compiled; asked of the compositor where those are hidden from the run;
# a forged kept entry is not taken, and the keys are compiled afresh. A
# run that made a virtual keyboard read the keymap; one that made none,
# none, but where kept keys refused it (no key locks the lock).
traces=0 kept_seen=no
while read -r line; do
  run=${line#trace }
  run=${run%%: *}
  run=${run%:}
  trace=${line#"trace $run: "}
  [ "$line" != "trace $run:" ] || trace=
  case_line=$(grep -F "$run: status " <<<"$said" | head -1)
  device_events=${case_line##*, device events: }
  device_events=${device_events%%,*}
  want=
  if [ "${device_events:-0}" -gt 0 ] 2>/dev/null; then
    want="keys: held files, *"
    [[ $run != asked\(* ]] || want="keys: asked, *"
    [[ $run != forged\(* ]] || want="keys: held files, compiled"
  elif [ "$keymap" == caps:none ] && [[ $run == "case capon "* ]]; then
    # Refused before a keyboard was made: by the keys kept.
    want="keys: held files, kept"
  fi
  expect_like "$compositor, $run: where its keys came from" "$want" "$trace"
  [ -z "$trace" ] || traces=$((traces + 1))
  [[ $trace != *", kept" ]] || kept_seen=yes
done < <(grep '^trace ' <<<"$said")
[ "$traces" -lt 2 ] || expect "$compositor: keys kept by one run for the next" yes "$kept_seen"

# Trust (weston, whose session is root's): what another user controls is
# refused before any key; the session's own compositor, behind a wrapper
# too, is acted on; a keymap that would press a key acting outside it, or
# that is larger than its file, is refused; one that never comes ends the
# conversation, and nothing is pressed; a keymap file held only
# to be named is never opened by root.
if [ "$compositor" == weston ]; then
  refused="status 2, said: capon: cannot set the locks of Wayland display"
  unpressed="; no key was pressed, lights: off off off, client keys: none, device events: 0, trace: "
  another="its socket is another user's (uid 65534), not the seat's active session's (uid 0)"
  done_caps="status 0, said: cap lock is on, lights: on off off, client keys: 66, device events: 4, trace: keys:"
  trust_cases=0
  while IFS='|' read -r name want; do
    trust_cases=$((trust_cases + 1))
    expect_like "$compositor, trust: $name" "$want" "$(grep -F "trust $name: " <<<"$said" | sed 's/^[^:]*: //')"
  done <<CASES
another user's, its listener gone|$refused /tmp/u/wayland-0: $another$unpressed
another user's, its listener alive|$refused /tmp/u/wayland-0: $another$unpressed
another user's Xwayland|$refused (the compositor of Xwayland :77): $another$unpressed
another user's Xwayland, init's child|$refused (the compositor of Xwayland :77): $another$unpressed
root's Xwayland, another user's compositor|$refused (the compositor of Xwayland :78): $another$unpressed
Xwayland whose compositor cannot be found|status 2, said: capon: DISPLAY :79 is Xwayland, whose view of the locks is not the compositor's, and its compositor cannot be found; no key was pressed, lights: off off off, client keys: none, device events: 0, trace: 
a seat whose ACTIVE is ../x|status 2, said: capon: no keyboard to act on: run it at a virtual console, in a Wayland session, or with DISPLAY naming an X display (KBSTATE_FILE names a file that stands for the keyboard, for tests and scripts), lights: off off off, client keys: none, device events: 0, trace: 
a seat whose ACTIVE_UID comes first|$done_caps held files, *
another user's seat|status 2, said: capon: the seat's active session is another user's: run it as that user, or as root, lights: off off off, client keys: none, device events: 0, trace: 
a wrapper|$done_caps held files, *
a nested compositor|$refused wayland-7: the process behind its socket holds none of the machine's input devices (a nested compositor?)$unpressed
root's, its listener gone|$refused wayland-7: the process that opened its socket is gone, so who answers on it cannot be told$unpressed
Caps Lock on the power key|$refused wayland-7: the compositor's keymap locks Caps Lock with key 116, which acts outside the keymap (power, sleep, ...); no key was pressed, lights: off off off, client keys: none, device events: 4, trace: keys: held files, *
a keymap larger than its file|$refused wayland-7: its keymap is larger than its file; no key was pressed, lights: off off off, client keys: none, device events: 4, trace: keys: refused (its keymap is larger than its file)
a socket that never answers|$refused wayland-7: its keymap could not be had (it did not answer in time); no key was pressed, lights: off off off, client keys: none, device events: 4, trace: keys: none (it did not answer in time)
a socket whose queue is full|$refused wayland-7: its socket does not answer$unpressed
a key code in the billions|$refused wayland-7: its keymap could not be had (its keymap cannot be read); no key was pressed, lights: off off off, client keys: none, device events: 4, trace: keys: none (its keymap cannot be read)
an O_PATH descriptor held to a root-only file|$done_caps asked, *
CASES
  expect "$compositor, trust: the root-only file held by the compositor" \
    "trust the root-only file: 0 opens or reads" "$(grep '^trust the root-only file: ' <<<"$said")"
  expect "$compositor, trust: a path for the trace" \
    "trust a path for the trace: 0 bytes written, lights on off off" "$(grep '^trust a path for the trace: ' <<<"$said")"
  expect "$compositor: every trust case ran" "$trust_cases" "$(grep -c '^trust .*: status ' <<<"$said")"
fi

# A user's run whose compositor hides its descriptors: the keymap asked,
# or, where it cannot be, refused before any press.
if [[ " $(variant_field "$compositor" also) " == *" user "* ]]; then
  # The key that locks Caps Lock there, as XKB codes it (an input event
  # code and 8): Caps Lock's own, or Left Ctrl's or Escape's where Caps
  # Lock's function is swapped with theirs.
  case $keymap in
    ctrl:swapcaps) caps_key=37 ;;
    caps:swapescape) caps_key=9 ;;
    *) caps_key=66 ;;
  esac
  # Where the keymap moves Caps Lock, the run makes a second keyboard, for
  # its keys; once more with the first released late by the seat daemon.
  unseen_cases=("its descriptors unseen by its user")
  [ "$keymap" = - ] || unseen_cases+=("its descriptors unseen, a removed keyboard released late")
  for name in "${unseen_cases[@]}"; do
    expect_like "$compositor, trust: $name" \
      "status 0, said: cap lock is on, lights: on off off, client keys: $caps_key*, device events: *, trace: keys: asked, *" \
      "$(grep -F "trust $name: " <<<"$said" | sed 's/^[^:]*: //')"
  done
  # The machine slow besides (sway): one press, waited for.
  slow_unseen=$(grep -F "trust its descriptors unseen, the machine slow: " <<<"$said" | sed 's/^[^:]*: //')
  if [ "$compositor" == sway ]; then
    expect_like "$compositor, trust: its descriptors unseen, the machine slow" \
      "status 0, said: cap lock is on, lights: on off off, client keys: $caps_key, device events: *, trace: keys: *" \
      "$slow_unseen"
  else
    expect "$compositor: no case of descriptors unseen on a slow machine" "" "$slow_unseen"
  fi
  expect "$compositor, trust: its descriptors unseen, its keymap unasked" \
    "status 2, said: capon: cannot set the locks of Wayland display $display: its keymap could not be had (its socket does not answer), and its keyboards cannot be told apart; no key was pressed, lights: off off off, client keys: none, device events: 4, trace: keys: none (its socket does not answer)" \
    "$(grep -F "trust its descriptors unseen, its keymap unasked: " <<<"$said" | sed 's/^[^:]*: //')"
  # The wrapper's case, where the keymap is the usual one (the fake's).
  wrapped=$(grep -F "trust a wrapper whose child hides its descriptors: " <<<"$said" | sed 's/^[^:]*: //')
  if [ "$keymap" == - ]; then
    expect_like "$compositor, trust: a wrapper whose child hides its descriptors" \
      "status 0, said: cap lock is on, lights: on off off, client keys: 66*, device events: *, trace: keys: asked, *" "$wrapped"
  else
    expect "$compositor, trust: no wrapper's case under a keymap of the user's" "" "$wrapped"
  fi
fi
# A user's kept keys (sway): their own taken, those in a folder not theirs
# not (their keys compiled afresh).
if [ "$compositor" == sway ]; then
  ended="status 0, said: $(message capnumoff off on off), lights: off off off, client keys: *, device events: *, trace: keys: held files,"
  expect_like "$compositor, trust: a user's own kept keys" "$ended *" \
    "$(grep -F "trust a user's own kept keys: " <<<"$said" | sed 's/^[^:]*: //')"
  expect_like "$compositor, trust: a user's kept keys in a folder not theirs" "$ended compiled" \
    "$(grep -F "trust a user's kept keys in a folder not theirs: " <<<"$said" | sed 's/^[^:]*: //')"
fi

# The usual keymaps give the Scroll Lock key no lock; only a variant
# whose keymap does can start from it on.
want_scroll="not settable: the keymap gives the key no lock"
[[ " $starts " != *" "[1357]0" "* ]] || want_scroll=settable
expect "$compositor: Scroll Lock" "$want_scroll" "$(sed -n 's/^scroll lock: //p' <<<"$said")"
expected_cases=$(variant_runs "$starts" | wc -l)
# Under a keymap of the user's, the focused client was given lock keys
# alone: nothing that means something else there.
if [ "$keymap" != - ]; then
  keys=$(sed -n 's/^client keys: //p' <<<"$said")
  expect "$compositor: the client was given lock keys alone" "" "$(tr ' ' '\n' <<<"$keys" | grep -vxE 'Caps_Lock|Num_Lock|Scroll_Lock|')"
  expect "$compositor: the client was given keys" yes "$([ -n "$keys" ] && echo yes)"
fi
expect "$compositor: every case ran" "$expected_cases" "$cases"
# Runs as sudo leaves them (sway, mutter, kwin, the user's sessions; a
# desktop's both ways: Xwayland's DISPLAY alone, and nothing), as the
# seat's user with the rule and without it, and with the keymap files
# hidden or the kept keys forged (the keymaps of the user's).
also=" $(variant_field "$compositor" also) "
expected_bare=0
case $compositor in sway | mutter | kwin | *-user) expected_bare=5 ;; esac
[[ $also != *" desktop "* ]] || expected_bare=10
[[ $also != *" user "* ]] || expected_bare=$((expected_bare + 6))
if [ "$keymap" != - ]; then
  [[ $also == *" desktop "* ]] || expected_bare=0
  expected_bare=$((expected_bare + 4))
fi
expect "$compositor: every case run another way ran" "$expected_bare" "$bare_cases"
# Two where the compositor is seconds late; and weston's, slow to take the
# new keyboard in.
slow_wanted=0
[[ $also != *" slow "* ]] || slow_wanted=2
[ "$compositor" != weston ] || slow_wanted=$((slow_wanted + 1))
expect "$compositor: the cases of a compositor seconds late ran" "$slow_wanted" "$slow_cases"
expect "$compositor: every fault's case ran" "$([ "$compositor" == weston ] && echo 8 || echo 0)" "$fault_cases"
[ "$failed" -eq 0 ] || grep -v '^case ' <<<"$said"
finish
