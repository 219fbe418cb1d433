// The byte on a host without a BIOS data area: choose_layer takes the first
// way in that applies, each with its reason beside it.
#include "kbstate/kbstate.h"

#include "output/host/report.h"
#include "kbstate/host/host_layer.h"
#include "kbstate/host/seat_session.h"
#include "kbstate/host/wayland/trusted_compositor.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

struct choice {
    const host_layer* layer;
    const char* where;  // the file, the display or the console, for messages
};

const char* setting(const char* name)
{
    const char* value = getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

bool wayland_session()
{
    const char* type = setting("XDG_SESSION_TYPE");
    return setting("WAYLAND_DISPLAY") || (type && strcmp(type, "wayland") == 0);
}

// The line for a run with no way in: the ways a user has first; the state
// file is for tests and scripts, and changes no real keyboard.
[[noreturn]] void fail_no_way_in(const char* what, bool display_set)
{
    const bool x_built = LOCKKEYS_X_DISPLAY;
    char problem[report_line_size + 160];
    snprintf(problem, sizeof problem,
             "%s: run it at a virtual console, in a Wayland session%s (KBSTATE_FILE names a file that stands "
             "for the keyboard, for tests and scripts)",
             what, x_built && !display_set ? ", or with DISPLAY naming an X display" : "");
    fail(problem, 2);
}

// Whether the run changes the locks (it takes the guard before it reads):
// its refusals say that no key was pressed.
bool changing_run = false;

// Where DISPLAY is Xwayland: its compositor, through the Wayland layer.
bool xwayland_choice(const char* display, choice& chosen)
{
    char socket[108];
    uid_t owner = 0;
    const pid_t compositor = xwayland_compositor(display, socket, owner);
    if (compositor == -1)
        return false;
    if (compositor < 0) {
        char shown[printable_name_size];
        char problem[report_line_size];
        snprintf(problem, sizeof problem,
                 "DISPLAY %s is Xwayland, whose view of the locks is not the compositor's, and its compositor "
                 "cannot be found%s",
                 printable_name(display, shown), changing_run ? "; no key was pressed" : "");
        fail(problem, 2);
    }
    aim_at_xwayland(compositor, socket, owner);
    static char where[printable_name_size + 64];
    snprintf(where, sizeof where, "(the compositor of Xwayland %s)", display);
    chosen = {&wayland_layer, where};
    return true;
}

// The console at path in place of standard input, which the programs
// never read otherwise; false, standard input as it was, where it is no
// virtual console.
bool console_in_place_of_stdin(const char* path)
{
    const int console_fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (console_fd < 0)
        return false;
    const int saved_stdin = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    const bool taken = dup2(console_fd, STDIN_FILENO) == STDIN_FILENO && virtual_console_on_stdin();
    close(console_fd);
    if (!taken && saved_stdin >= 0)
        dup2(saved_stdin, STDIN_FILENO);
    if (saved_stdin >= 0)
        close(saved_stdin);
    return taken;
}

// Nothing named: the seat's active session, a Wayland or a text one
// chosen here, an X one's display handed back for the X layer.
bool seat_session_choice(choice& chosen, const char*& display)
{
    static seat_session seat;
    if (!active_seat_session(seat))
        return false;
    if (getuid() != 0 && seat.uid != getuid())
        fail("the seat's active session is another user's: run it as that user, or as root", 2);
    static char where[printable_name_size + 64];
    char socket[108];
    if (strcmp(seat.type, "wayland") == 0 && wayland_socket_in(seat.runtime, socket)) {
        aim_at_socket(socket);
        snprintf(where, sizeof where, "%s (the seat's active session)", strrchr(socket, '/') + 1);
        chosen = {&wayland_layer, where};
        return true;
    }
    if (strcmp(seat.type, "x11") == 0 && seat.display[0] != '\0')
        display = seat.display;
    if (strcmp(seat.type, "tty") == 0 && seat.vt[0] != '\0') {
        snprintf(where, sizeof where, "/dev/tty%s", seat.vt);
        if (console_in_place_of_stdin(where)) {
            chosen = {&virtual_console_layer, where};
            return true;
        }
    }
    return false;
}

choice choose_layer()
{
    // WAYLAND_SOCKET is the descriptor a compositor hands a client that it
    // starts itself. These programs are never started so, and libwayland
    // takes the descriptor it names as its connection, and closes it:
    // standard output or error, as often as not. Forgotten before anything
    // reads it; the single thread here has yet to start another.
    unsetenv("WAYLAND_SOCKET");
    // Its protocol trace goes to standard error past any log handler.
    unsetenv("WAYLAND_DEBUG");
    // A file holding the byte wins, so that tests and scripts never touch
    // the keyboard they run on.
    if (const char* path = setting("KBSTATE_FILE"))
        return {&state_file_layer, path};
    // A console on standard input is the keyboard the user named, inside a
    // graphical session too; but one that session holds (programs a
    // compositor or startx started inherit it) is passed over for the
    // session's layer, and refused where there is none.
    const bool console = virtual_console_on_stdin();
    const char* console_name = nullptr;
    if (console) {
        const char* name = ttyname(STDIN_FILENO);
        console_name = name != nullptr ? name : "the console on standard input";
        if (!virtual_console_held())
            return {&virtual_console_layer, console_name};
    }
    // Before DISPLAY: Xwayland's view of the locks is not the compositor's.
    if (wayland_session()) {
        // The name the session gave: a name of our own making would send
        // the user looking for a socket nobody set.
        const char* name = setting("WAYLAND_DISPLAY");
        return {&wayland_layer, name != nullptr ? name : "(none named; XDG_SESSION_TYPE is wayland)"};
    }
    // A DISPLAY that is Xwayland (sudo keeps DISPLAY and little else)
    // stands for its compositor; with nothing named (sudo that keeps
    // nothing, cron, ssh), the seat's active session, as logind's files
    // have it: a Wayland, X or text one.
    const char* display = setting("DISPLAY");
    choice chosen{};
    if (display != nullptr && xwayland_choice(display, chosen))
        return chosen;
    if (display == nullptr && seat_session_choice(chosen, display))
        return chosen;
    const char* why_no_x = "this build cannot act on an X display";
#if LOCKKEYS_X_DISPLAY
    if (display && x_display_usable(why_no_x))
        return {&x_display_layer, display};
#endif
    // Refused by the layer itself, with the reason.
    if (console)
        return {&virtual_console_layer, console_name};
    fail_no_way_in(display ? why_no_x : "no keyboard to act on", display != nullptr);
}

// Chosen once: a command's guard, read and write all use the one layer, and
// the console's test and name need asking only once.
const choice& chosen_layer()
{
    static const choice chosen = choose_layer();
    return chosen;
}

// What the read found. A command always reads before it writes, and the
// write hands on what differs from this, so that the layers whose locks
// the user changes too (X, the console) change only those.
uint8_t last_read = 0;

} // namespace

uint8_t read_shift_state()
{
    const choice& c = chosen_layer();
    last_read = c.layer->read(c.where);
    return last_read;
}

void write_shift_state(uint8_t value)
{
    const choice& c = chosen_layer();
    c.layer->write(c.where, value, static_cast<uint8_t>(value ^ last_read));
}

shift_state_guard::shift_state_guard()
{
    changing_run = true;
    const choice& c = chosen_layer();
    c.layer->hold(c.where);
}

shift_state_guard::~shift_state_guard()
{
    const choice& c = chosen_layer();
    c.layer->release(c.where);
}
