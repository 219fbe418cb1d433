// Where the keyboard is when the environment does not say (sudo that keeps
// nothing, cron, ssh, a system service): the seat's active session, as
// logind keeps it in plain files under /run/systemd; and an X display
// that is Xwayland, whose view of the locks is not the compositor's.
#pragma once

#include <sys/types.h>

struct seat_session {
    char type[16] = "";      // wayland, x11, tty, ...
    char display[64] = "";   // an X session's DISPLAY
    char vt[8] = "";         // a text session's virtual console number
    char runtime[256] = "";  // its user's XDG_RUNTIME_DIR
    uid_t uid = 0;
};

// seat0's active session; false where logind keeps no such files.
bool active_seat_session(seat_session& session);

// The Wayland socket in a runtime folder that a compositor answers on
// (wayland-N), into path; false where there is none.
bool wayland_socket_in(const char* runtime, char (&path)[108]);

// Where DISPLAY names a local X server that is Xwayland: the compositor it
// leads to, with the X server's user in owner and, where it is seen, that
// compositor's Wayland socket in socket (else empty). The compositor is the
// process that started it, or one holding its socket; 0 where it was
// started through a second fork (wlroots does so), and only the socket in
// the runtime folder it was given leads on. -2 where the compositor cannot
// be found; -1 where it is not Xwayland.
pid_t xwayland_compositor(const char* display, char (&socket)[108], uid_t& owner);
