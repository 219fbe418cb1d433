// The byte on an X display: built from the keyboard's lock and key state
// through XKB, and written back as the Caps, Num and Scroll locks. Insert and
// the held-key bits cannot be set by a program; a write leaves them as the
// user's keys have them.
//
// libX11 is loaded here, when this layer is chosen, so that a run on a
// file or a console loads libc alone.
#include "console/report.h"
#include "kbstate/host_layer.h"
#include "kbstate/kbstate.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

// The library is loaded by the soname the build found (LOCKKEYS_XLIB_SONAME,
// set by CMake). A package that ships these programs depends on it; the
// ELF note below says so to tools that read it (freedesktop.org's dlopen
// notes), since no DT_NEEDED entry does.
asm(".pushsection .note.dlopen, \"a\", @note\n\t"
    ".balign 4\n\t"
    ".long 4\n\t"
    ".long 2f - 1f\n\t"
    ".long 0x407c0c0a\n\t"
    ".asciz \"FDO\"\n"
    "1:\n\t"
    ".asciz \"[{\\\"soname\\\":[\\\"" LOCKKEYS_XLIB_SONAME "\\\"],\\\"feature\\\":\\\"x11\\\","
    "\\\"description\\\":\\\"Lock keys on an X display\\\",\\\"priority\\\":\\\"recommended\\\"}]\"\n"
    "2:\n\t"
    ".balign 4\n\t"
    ".popsection");

namespace {

// Every Xlib function used, written once: the table and its loading come
// from this list.
#define LOCKKEYS_XLIB_FUNCTIONS(F)                                                                               \
    F(XkbOpenDisplay)                                                                                            \
    F(XSetIOErrorHandler)                                                                                        \
    F(XSetErrorHandler)                                                                                          \
    F(XGetErrorText)                                                                                             \
    F(XkbKeysymToModifiers)                                                                                      \
    F(XInternAtom)                                                                                               \
    F(XkbGetNamedIndicator)                                                                                      \
    F(XQueryKeymap)                                                                                              \
    F(XDisplayKeycodes)                                                                                          \
    F(XkbKeycodeToKeysym)                                                                                        \
    F(XkbGetState)                                                                                               \
    F(XkbLockModifiers)                                                                                          \
    F(XkbSetNamedIndicator)                                                                                      \
    F(XSync)                                                                                                     \
    F(XGrabServer)                                                                                               \
    F(XUngrabServer)                                                                                             \
    F(XCloseDisplay)

struct xlib_table {
#define LOCKKEYS_XLIB_POINTER(name) decltype(&::name) name;
    LOCKKEYS_XLIB_FUNCTIONS(LOCKKEYS_XLIB_POINTER)
#undef LOCKKEYS_XLIB_POINTER
};

xlib_table x{};

// Looked up in the global scope, not in the library alone, so that a
// library preloaded in front of libX11 (a test's, a debugging tool's) is
// the one called, as it would be were libX11 linked in.
bool load_xlib(const char*& why_not)
{
    static char why[report_line_size];
    if (dlopen(LOCKKEYS_XLIB_SONAME, RTLD_NOW | RTLD_GLOBAL) == nullptr) {
        snprintf(why, sizeof why, "cannot act on an X display: %s", dlerror());
        why_not = why;
        return false;
    }
#define LOCKKEYS_XLIB_LOOKUP(name)                                                                               \
    x.name = reinterpret_cast<decltype(x.name)>(dlsym(RTLD_DEFAULT, #name));                                   \
    if (x.name == nullptr) {                                                                                     \
        snprintf(why, sizeof why, "cannot act on an X display: %s lacks %s", LOCKKEYS_XLIB_SONAME, #name);     \
        why_not = why;                                                                                           \
        return false;                                                                                            \
    }
    LOCKKEYS_XLIB_FUNCTIONS(LOCKKEYS_XLIB_LOOKUP)
#undef LOCKKEYS_XLIB_LOOKUP
    return true;
}

// Open across a guard, so that its read and write are one connection's.
Display* held_display = nullptr;

// Standard error while Xlib's words are caught (see open_display): the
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
    x.XGetErrorText(display, error->error_code, text, sizeof text);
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
    Display* display = x.XkbOpenDisplay(name, &event, &error, &major, &minor, &reason);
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

Display* open_display(const char* name)
{
    start_timeout(name);
    x.XSetIOErrorHandler(on_io_error);
    x.XSetErrorHandler(on_error);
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

void close_display(Display* display)
{
    // Closing flushes and frees the connection before the message goes out.
    x.XCloseDisplay(display);
    alarm(0);
}

// The modifier a lock key is bound to in the display's keymap, or 0. Num
// Lock's is looked up, never assumed: keymaps differ.
unsigned lock_modifier(Display* display, KeySym key)
{
    return x.XkbKeysymToModifiers(display, key);
}

// Scroll Lock is often bound to no modifier; then its indicator is the state.
// Only looked up, never created: where the server has no such name, it has
// no such indicator either (None).
Atom scroll_lock_indicator(Display* display)
{
    return x.XInternAtom(display, "Scroll Lock", True);
}

bool scroll_lock(Display* display, unsigned locked)
{
    if (const unsigned mask = lock_modifier(display, XK_Scroll_Lock))
        return locked & mask;
    const Atom indicator = scroll_lock_indicator(display);
    Bool on = False;
    if (indicator == None || !x.XkbGetNamedIndicator(display, indicator, nullptr, &on, nullptr, nullptr))
        return false;
    return on;
}

uint8_t held_keys(Display* display)
{
    char keys[32];
    x.XQueryKeymap(display, keys);
    uint8_t bits = 0;
    int min_code = 0;
    int max_code = 0;
    x.XDisplayKeycodes(display, &min_code, &max_code);
    for (int code = min_code; code <= max_code; ++code) {
        if (!(keys[code / 8] & (1 << (code % 8))))
            continue;
        switch (x.XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0)) {
        case XK_Alt_L:
        case XK_Alt_R:
            bits |= ALT_DOWN;
            break;
        case XK_Control_L:
        case XK_Control_R:
            bits |= CTRL_DOWN;
            break;
        case XK_Shift_L:
            bits |= LEFT_SHIFT_DOWN;
            break;
        case XK_Shift_R:
            bits |= RIGHT_SHIFT_DOWN;
            break;
        default:
            break;
        }
    }
    return bits;
}

uint8_t read_from(Display* display)
{
    XkbStateRec state{};
    if (x.XkbGetState(display, XkbUseCoreKbd, &state) != Success)
        fail_on("cannot read the keyboard state of X display", DisplayString(display));
    const unsigned locked = state.locked_mods;
    uint8_t value = held_keys(display);
    if (locked & LockMask)
        value |= CAPS_LOCK_ON;
    if (locked & lock_modifier(display, XK_Num_Lock))
        value |= NUM_LOCK_ON;
    if (scroll_lock(display, locked))
        value |= SCROLL_LOCK_ON;
    return value;
}

uint8_t x_display_read(const char* name)
{
    if (held_display != nullptr)
        return read_from(held_display);
    Display* display = open_display(name);
    const uint8_t value = read_from(display);
    close_display(display);
    return value;
}

// Only ever inside a guard, and only the locks that differ from the read
// are sent: a lock the user changed since is not undone.
void x_display_write(const char*, uint8_t value, uint8_t changed)
{
    Display* display = held_display;
    unsigned affect = 0;
    unsigned values = 0;
    auto lock = [&](uint8_t bit, unsigned mask) {
        if ((changed & bit) && mask != 0) {
            affect |= mask;
            if (value & bit)
                values |= mask;
        }
    };
    lock(CAPS_LOCK_ON, LockMask);
    lock(NUM_LOCK_ON, lock_modifier(display, XK_Num_Lock));
    const unsigned scroll_mask = lock_modifier(display, XK_Scroll_Lock);
    lock(SCROLL_LOCK_ON, scroll_mask);
    if (affect != 0 && !x.XkbLockModifiers(display, XkbUseCoreKbd, affect, values))
        fail_on("cannot set the locks of X display", DisplayString(display), "XKB is not usable there");
    if ((changed & SCROLL_LOCK_ON) && scroll_mask == 0) {
        const Atom indicator = scroll_lock_indicator(display);
        if (indicator != None
            && !x.XkbSetNamedIndicator(display, indicator, True, (value & SCROLL_LOCK_ON) != 0, False, nullptr))
            fail_on("cannot set Scroll Lock on X display", DisplayString(display), "XKB is not usable there");
    }
    // The message printed next must describe the state in force.
    x.XSync(display, False);
}

// Holds the server's other clients off until the release.
void x_display_hold(const char* name)
{
    held_display = open_display(name);
    x.XGrabServer(held_display);
}

void x_display_release(const char*)
{
    x.XUngrabServer(held_display);
    close_display(held_display);
    held_display = nullptr;
}

} // namespace

const host_layer x_display_layer = {x_display_read, x_display_write, x_display_hold, x_display_release};

bool x_display_usable(const char*& why_not)
{
    return load_xlib(why_not);
}
