#include "kbstate/host/x/x_display_open.h"

#include "report/report.h"
#include "kbstate/host/x/xlib.h"

#include <X11/XKBlib.h>

#include <errno.h>
#include <fcntl.h>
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
// conversation has LOCKKEYS_X_TIMEOUT seconds (10 unless set), then one
// line and status 2. The line is made before the wait, since the signal
// handler may only write.
char timeout_line[report_line_size];
size_t timeout_line_length = 0;

void on_timeout(int)
{
    stop_capture();
    if (write(STDERR_FILENO, timeout_line, timeout_line_length) < 0) {
    }
    _exit(2);
}

// LOCKKEYS_X_TIMEOUT: whole seconds, 1 to 3600; anything else is 10.
unsigned timeout_seconds()
{
    const char* setting = getenv("LOCKKEYS_X_TIMEOUT");
    char* end = nullptr;
    const unsigned long seconds = setting ? strtoul(setting, &end, 10) : 0;
    return setting && *setting && *end == '\0' && seconds >= 1 && seconds <= 3600 ? static_cast<unsigned>(seconds)
                                                                                 : 10;
}

void start_timeout(const char* name)
{
    const unsigned seconds = timeout_seconds();
    char problem[report_line_size];
    char why[64];
    snprintf(why, sizeof why, "no answer within %u s", seconds);
    timeout_line_length = report_line(problem_on("cannot use X display", name, why, problem), timeout_line);
    struct sigaction action {};
    action.sa_handler = on_timeout;
    sigaction(SIGALRM, &action, nullptr);
    alarm(seconds);
}

int on_io_error(Display* display)
{
    stop_capture();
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
    fail_on("request refused by X display", DisplayString(display), text);
}

// What Xlib says of a failed connection (the server's reason, such as
// "Authorization required, ...") goes straight to standard error, on lines
// of its own. It is caught in memory while the display is opened, and
// given back on one line, to be made part of ours. Where the catch cannot
// be set up (no descriptor left), nothing is tried: Xlib's words would
// break the one line.
Display* open_catching_stderr(const char* name, int& reason, char (&said)[printable_name_size])
{
    int event = 0;
    int error = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    said[0] = '\0';
    saved_stderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (saved_stderr < 0 && errno != EBADF)
        fail_on("cannot open X display", name, strerror(errno));
    const int memory = memfd_create("xlib-stderr", MFD_CLOEXEC);
    if (memory < 0)
        fail_on("cannot open X display", name, strerror(errno));
    // With standard error closed the catch may be number 2 already.
    if (memory != STDERR_FILENO) {
        if (dup2(memory, STDERR_FILENO) < 0)
            fail_on("cannot open X display", name, strerror(errno));
        close(memory);
    }
    capturing = 1;
    Display* display = xlib.XkbOpenDisplay(name, &event, &error, &major, &minor, &reason);
    const ssize_t got = pread(STDERR_FILENO, said, sizeof said - 1, 0);
    said[got > 0 ? got : 0] = '\0';
    stop_capture();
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
    char said[printable_name_size];
    Display* display = open_catching_stderr(name, reason, said);
    if (display == nullptr) {
        if (reason == XkbOD_NonXkbServer)
            fail_on("no XKB extension on X display", name);
        if (reason == XkbOD_BadServerVersion || reason == XkbOD_BadLibraryVersion)
            fail_on("unusable XKB version on X display", name);
        char why[printable_name_size];
        fail_on("cannot open X display", name, said[0] != '\0' ? printable_name(said, why) : nullptr);
    }
    return display;
}

void close_x_display(Display* display)
{
    // Closing flushes and frees the connection before the message goes out.
    xlib.XCloseDisplay(display);
    alarm(0);
}

