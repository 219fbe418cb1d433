#include "kbstate/host/x/x_connection.h"

#include "output/host/report.h"
#include "kbstate/host/x/x_timeout.h"
#include "kbstate/host/x/xlib.h"

#include <X11/XKBlib.h>

#include <errno.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Standard error while Xlib's words are caught (see open_catching_stderr): the
// saved descriptor, or -1 where there was none; capturing says whether
// standard error is the catch now.
int saved_stderr = -1;
volatile sig_atomic_t capturing = 0;

// Back to the real standard error: before any line of ours, so that it is
// not caught with Xlib's.
void stop_capture()
{
    if (!capturing)
        return;
    capturing = 0;
    // Where standard error cannot be put back, the line is lost rather
    // than caught.
    if (saved_stderr < 0 || dup2(saved_stderr, STDERR_FILENO) < 0)
        close(STDERR_FILENO);
}

// A server that stops answering would hold the program for ever: the whole
// conversation has LOCKKEYS_X_TIMEOUT seconds (see x_timeout.h), then one
// line and status 2. The lines are made before the wait, since the signal
// handler may only write: one for before the change went out, one for
// after, when the server may have made it.
constexpr char may_be_made[] = "the change went out, and may have been made";
char timeout_line[report_line_size];
size_t timeout_line_length = 0;
char timeout_after_change_line[report_line_size];
size_t timeout_after_change_line_length = 0;
volatile sig_atomic_t change_sent = 0;

void on_timeout(int)
{
    stop_capture();
    const bool after = change_sent;
    if (write(STDERR_FILENO, after ? timeout_after_change_line : timeout_line,
              after ? timeout_after_change_line_length : timeout_line_length)
        < 0) {
    }
    _exit(2);
}

// LOCKKEYS_X_TIMEOUT: whole seconds, from 1 to the most, in plain digits;
// unset or empty is the default. Anything else is a mistake to point out,
// not to guess at.
unsigned timeout_seconds()
{
    constexpr char name[] = "LOCKKEYS_X_TIMEOUT";
    const char* setting = getenv(name);
    if (setting == nullptr || *setting == '\0')
        return x_timeout_default_seconds;
    unsigned seconds = 0;
    const char* c = setting;
    for (; *c >= '0' && *c <= '9' && seconds <= x_timeout_most_seconds; ++c)
        seconds = seconds * 10 + static_cast<unsigned>(*c - '0');
    if (*c == '\0' && seconds >= 1 && seconds <= x_timeout_most_seconds)
        return seconds;
    char shown[printable_name_size];
    char problem[report_line_size];
    snprintf(problem, sizeof problem, "%s must be whole seconds from 1 to %u, not \"%s\"", name,
             x_timeout_most_seconds, printable_name(setting, shown));
    fail(problem, 2);
}

void start_timeout(const char* name)
{
    const unsigned seconds = timeout_seconds();
    char problem[report_line_size];
    char why[96];
    snprintf(why, sizeof why, "no answer within %u s", seconds);
    timeout_line_length = report_line(problem_on("cannot use X display", name, why, problem), timeout_line);
    snprintf(why, sizeof why, "no answer within %u s; %s", seconds, may_be_made);
    timeout_after_change_line_length
        = report_line(problem_on("cannot use X display", name, why, problem), timeout_after_change_line);
    struct sigaction action {};
    action.sa_handler = on_timeout;
    sigaction(SIGALRM, &action, nullptr);
    // A mask blocking SIGALRM survives exec: a parent's would turn the
    // wait off.
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarm_only, nullptr);
    alarm(seconds);
}

// Once the change has gone out, a failure no longer means nothing changed:
// a new connection looks (looking guards against a failure of its own),
// and the line says what it saw.
change_outcome (*look_again)(Display*) = nullptr;
const char* opened_name = nullptr;
volatile sig_atomic_t looking = 0;

// A connection with XKB as this program knows it; reason says why not.
Display* open_with_xkb(const char* name, int& reason)
{
    int event = 0;
    int error = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    return xlib.XkbOpenDisplay(name, &event, &error, &major, &minor, &reason);
}

// Armed while after_change_calls runs: where the look shows the change
// made, the handler jumps back there rather than ending the run.
sigjmp_buf made_anyway;
volatile sig_atomic_t recoverable = 0;
// Set by after_change where the new connection showed the change made.
volatile sig_atomic_t seen_made = 0;

// The line for a failure after the change; where the change was made and
// the caller can go on, it is only reported, and the caller goes on.
[[noreturn]] void fail_after_change(const char* what, Display* display, const char* why)
{
    if (recoverable && seen_made) {
        char problem[report_line_size];
        report(problem_on(what, DisplayString(display), why, problem));
        siglongjmp(made_anyway, 1);
    }
    fail_on(what, DisplayString(display), why);
}

const char* after_change()
{
    if (looking)
        return may_be_made;
    looking = 1;
    int reason = 0;
    Display* display = open_with_xkb(opened_name, reason);
    if (display == nullptr)
        return may_be_made;
    switch (look_again(display)) {
    case change_outcome::made:
        seen_made = 1;
        return "the change went out, and a new connection shows it made";
    case change_outcome::not_made:
        return "the change went out, and a new connection shows nothing changed";
    default:
        return may_be_made;
    }
}

int on_io_error(Display* display)
{
    stop_capture();
    if (change_sent)
        fail_after_change("lost the connection to X display", display, after_change());
    fail_on("lost the connection to X display", DisplayString(display));
}

// Xlib's own handler prints several lines and ends the process with status
// 1: the one line and status 2 instead, as for every failure to reach the
// byte.
int on_error(Display* display, XErrorEvent* error)
{
    stop_capture();
    char text[128];
    xlib.XGetErrorText(display, error->error_code, text, sizeof text);
    if (change_sent) {
        // This connection holds the server grabbed: dropped, so that the
        // new one is not held off by it.
        close(ConnectionNumber(display));
        char why[sizeof text + 96];
        snprintf(why, sizeof why, "%s; %s", text, after_change());
        fail_after_change("request refused by X display", display, why);
    }
    fail_on("request refused by X display", DisplayString(display), text);
}

// The catch for Xlib's words: a memory file, read back from the start; or
// where there is none to be had (memfd_create refused, as in some
// sandboxes), a pipe, whose read end is returned in pipe_read.
int open_catch(const char* name, int& pipe_read)
{
    pipe_read = -1;
    const int memory = memfd_create("xlib-stderr", MFD_CLOEXEC);
    if (memory >= 0)
        return memory;
    int ends[2];
    // Non-blocking: Xlib's few words fit; more would be cut, not waited on.
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        fail_on("cannot open X display", name, strerror(errno));
    // With standard error closed the read end could take its number.
    pipe_read = ends[0];
    if (pipe_read <= STDERR_FILENO) {
        pipe_read = fcntl(ends[0], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(ends[0]);
        if (pipe_read < 0)
            fail_on("cannot open X display", name, strerror(errno));
    }
    return ends[1];
}

// What Xlib says of a failed connection (the server's reason, such as
// "Authorization required, ...") goes straight to standard error, on lines
// of its own. It is caught in memory while the display is opened, and
// given back on one line, to be made part of ours. Where the catch cannot
// be set up (no descriptor left), nothing is tried: Xlib's words would
// break the one line.
Display* open_catching_stderr(const char* name, int& reason, int& open_errno, char (&said)[printable_name_size])
{
    said[0] = '\0';
    saved_stderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (saved_stderr < 0 && errno != EBADF)
        fail_on("cannot open X display", name, strerror(errno));
    int pipe_read = -1;
    const int catch_fd = open_catch(name, pipe_read);
    // With standard error closed the catch may be number 2 already.
    if (catch_fd != STDERR_FILENO) {
        if (dup2(catch_fd, STDERR_FILENO) < 0)
            fail_on("cannot open X display", name, strerror(errno));
        close(catch_fd);
    }
    capturing = 1;
    errno = 0;
    Display* display = open_with_xkb(name, reason);
    open_errno = errno;
    const ssize_t got = pipe_read >= 0 ? read(pipe_read, said, sizeof said - 1)
                                       : pread(STDERR_FILENO, said, sizeof said - 1, 0);
    said[got > 0 ? got : 0] = '\0';
    stop_capture();
    if (pipe_read >= 0)
        close(pipe_read);
    if (saved_stderr >= 0)
        close(saved_stderr);
    saved_stderr = -1;
    for (char* c = said; *c != '\0'; ++c)
        if (*c == '\n' || *c == '\r')
            *c = ' ';
    for (size_t length = strlen(said); length > 0 && said[length - 1] == ' ';)
        said[--length] = '\0';
    return display;
}

} // namespace

Display* open_x_display(const char* name)
{
    start_timeout(name);
    xlib.XSetIOErrorHandler(on_io_error);
    xlib.XSetErrorHandler(on_error);
    int reason = 0;
    int open_errno = 0;
    char said[printable_name_size];
    Display* display = open_catching_stderr(name, reason, open_errno, said);
    if (display == nullptr) {
        if (reason == XkbOD_NonXkbServer)
            fail_on("no XKB extension on X display", name);
        if (reason == XkbOD_BadServerVersion || reason == XkbOD_BadLibraryVersion)
            fail_on("unusable XKB version on X display", name);
        char why[printable_name_size];
        // Xlib says nothing where no server listens: the connection's own
        // error tells, where there is one.
        const char* reason_shown = said[0] != '\0' ? printable_name(said, why)
                                   : open_errno == ECONNREFUSED || open_errno == ENOENT
                                       ? "no X server is listening there"
                                   : open_errno != 0 ? strerror(open_errno)
                                                     : "Xlib gives no reason";
        fail_on("cannot open X display", name, reason_shown);
    }
    opened_name = name;
    return display;
}

void change_going_out(change_outcome (*look)(Display*))
{
    look_again = look;
    change_sent = 1;
}

bool after_change_calls(void (*calls)(Display*), Display* display)
{
    if (sigsetjmp(made_anyway, 1) != 0) {
        recoverable = 0;
        alarm(0);
        return false;
    }
    recoverable = 1;
    calls(display);
    recoverable = 0;
    return true;
}

void close_x_display(Display* display)
{
    // Closing flushes and frees the connection before the message goes out.
    xlib.XCloseDisplay(display);
    alarm(0);
}

