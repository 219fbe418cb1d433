# What differs between the four manual pages, in roff; man/page.1.in holds
# the rest. Bracket arguments keep each text whole, semicolons and all.

set(capoff_summary "switch Caps Lock off")
set(capoff_does [=[Clears Caps Lock and keeps every other flag as it was.]=])
set(capoff_says [=[Prints "cap lock is off" and a newline, after the change.]=])
set(capoff_examples [=[A Caps Lock key remapped to Control or Escape leaves Caps Lock stuck on, with
no key to turn it off:
.PP
.RS
.nf
$ capstat
cap lock is on
$ capoff
cap lock is off
.fi
.RE]=])

set(capon_summary "switch Caps Lock on")
set(capon_does [=[Sets Caps Lock.
Of the other flags only Right Shift is kept: Num Lock, Scroll Lock and Insert
go off.]=])
set(capon_says [=[Prints "cap lock is on" and a newline, after the change.]=])
set(capon_examples [=[Caps Lock on at the second console, as root:
.PP
.RS
.nf
# capon </dev/tty2
cap lock is on
.fi
.RE]=])

set(capnumoff_summary "switch Caps Lock and Num Lock off")
set(capnumoff_does [=[Clears Caps Lock and Num Lock in one write and keeps every other flag as it
was.
Under DOS the program is CAPNUMOF.COM.]=])
set(capnumoff_says [=[Prints "caplock is off and num lock is off" and a newline, after the change.]=])
set(capnumoff_examples [=[Both locks off at every DOS start, in AUTOEXEC.BAT:
.PP
.RS
.nf
CAPNUMOF > NUL
.fi
.RE]=])

set(capstat_summary "tell whether Caps Lock is on")
set(capstat_does [=[Reports Caps Lock and changes nothing.
The exit status does not tell the state; only the message does.]=])
set(capstat_says [=[Prints "cap lock is on" or "cap lock is off" and a newline.]=])
set(capstat_examples [=[A status bar's script:
.PP
.RS
.nf
case $(capstat) in
    *on) echo CAPS ;;
esac
.fi
.RE]=])

# Only for the three that write the byte (changing_*), or only for the one
# that reads it (reading_*).
set(changing_writes [=[.PP
A write sets only the three locks: on an X display or a console through
the lock state itself, under Wayland by pressing lock keys on a virtual
keyboard. A program cannot hold a key for the user, so held keys stay as
the user's keys have them.
Only the locks that differ from what was read are changed, so a lock the
user changes at the same moment is not undone.]=])
set(changing_exit_1 [=[Any change to the byte was already made.]=])
# The status-2 cases of a Wayland session after "no keyboard has a Caps Lock
# light,": the one reading has, and the ones the three changing add.
set(wayland_disagree [=[the lights of two keyboards disagree (a compositor that keeps each
keyboard's locks apart: which one is typed on cannot be told)]=])
set(wayland_untrusted [=[the compositor behind the socket is not the seat's active session's own
(another user's, one whose listener is gone, a nested one, an Xwayland
that does not lead to it)]=])
set(reading_exit_2_wayland "${wayland_untrusted}, or ${wayland_disagree};")
set(changing_exit_2_wayland "${wayland_untrusted}, ${wayland_disagree},
.I /dev/uinput
cannot be opened (it takes root, or the udev rule under FILES), another run
has held the lock keys for @MAN_RUN_LOCK_SECONDS@ seconds, the compositor's keymap has no key that
locks a lock that must change (as with the XKB option
.BR caps:none ),
its keymap cannot be had, or locks a lock on a key that acts outside the
keymap (power, sleep, wake and the like), a lock that must change has no
light on any keyboard (so that it cannot be seen to change),
or the lights do not show the change, the line then saying whether keys were
pressed;")
set(changing_exit_2 [=[setting the console's locks is not allowed (the console must be the
program's controlling terminal, or the program needs CAP_SYS_TTY_CONFIG);]=])
set(changing_exit_2_after [=[Nothing was changed, unless the line says otherwise: where an X display
fails once the change has gone out, the line says whether a new connection
shows it made, shows nothing changed, or it may have been made; under Wayland
it says whether keys were pressed.]=])
set(changing_files [=[.TP
.I /dev/uinput
Where the virtual keyboard is made under Wayland; opening it needs root, or
the udev rule
.I @MAN_UDEV_RULE@
that gives it to the seat's active user
.RB ( "make install\-udev\-rule" ,
run as root, installs it and has udev apply it at once; where a package
installed it, run
.B "udevadm trigger /dev/uinput"
as root, or restart).
.TP
.IR /run/lockkeys/keymaps ", " $XDG_RUNTIME_DIR/lockkeys/keymaps
The keys that lock, as found in the Wayland compositors' keymaps last
read, kept for root and for another user in turn; trusted only where
nobody else may write the file or its folder.]=])
