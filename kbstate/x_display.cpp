#include "kbstate/x_display.h"

#include "console/report.h"
#include "kbstate/kbstate.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Open across a guard, so that its read and write are one connection's.
Display* held_display = nullptr;
// What the last read found: a write sends only the locks that differ from
// it, so a lock the user changed since is not undone.
uint8_t last_read = 0;
bool have_read = false;

int on_io_error(Display*)
{
    fail("lost the connection to the X display", 2);
}

// Xlib's own handler prints several lines and ends the process with status
// 1: the one line and status 2 instead, as for every failure to reach the
// byte.
int on_error(Display* display, XErrorEvent* error)
{
    char text[128];
    XGetErrorText(display, error->error_code, text, sizeof text);
    fail_on("request refused by X display", DisplayString(display), text);
}

// What Xlib says of a failed connection (the server's reason, such as
// "Authorization required, ...") goes straight to standard error, on lines
// of its own. It is caught in memory while the display is opened, and
// given back on one line, to be made part of ours.
Display* open_catching_stderr(const char* name, int& reason, char (&said)[printable_name_size])
{
    int event = 0;
    int error = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    said[0] = '\0';
    const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    // Above 2 even with standard error closed, so that dup2 has work to do.
    int caught = -1;
    if (const int memory = memfd_create("xlib-stderr", MFD_CLOEXEC); memory >= 0) {
        caught = fcntl(memory, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(memory);
    }
    if (caught >= 0)
        dup2(caught, STDERR_FILENO);
    Display* display = XkbOpenDisplay(name, &event, &error, &major, &minor, &reason);
    if (caught >= 0) {
        if (saved >= 0)
            dup2(saved, STDERR_FILENO);
        else
            close(STDERR_FILENO);
        const ssize_t got = pread(caught, said, sizeof said - 1, 0);
        said[got > 0 ? got : 0] = '\0';
        close(caught);
    }
    if (saved >= 0)
        close(saved);
    for (char* c = said; *c != '\0'; ++c)
        if (*c == '\n' || *c == '\r')
            *c = ' ';
    for (size_t length = strlen(said); length > 0 && said[length - 1] == ' ';)
        said[--length] = '\0';
    return display;
}

Display* open_display(const char* name)
{
    XSetIOErrorHandler(on_io_error);
    XSetErrorHandler(on_error);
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

// The modifier a lock key is bound to in the display's keymap, or 0. Num
// Lock's is looked up, never assumed: keymaps differ.
unsigned lock_modifier(Display* display, KeySym key)
{
    return XkbKeysymToModifiers(display, key);
}

// Scroll Lock is often bound to no modifier; then its indicator is the state.
// Only looked up, never created: where the server has no such name, it has
// no such indicator either (None).
Atom scroll_lock_indicator(Display* display)
{
    return XInternAtom(display, "Scroll Lock", True);
}

bool scroll_lock(Display* display, unsigned locked)
{
    if (const unsigned mask = lock_modifier(display, XK_Scroll_Lock))
        return locked & mask;
    const Atom indicator = scroll_lock_indicator(display);
    Bool on = False;
    if (indicator == None || !XkbGetNamedIndicator(display, indicator, nullptr, &on, nullptr, nullptr))
        return false;
    return on;
}

uint8_t held_keys(Display* display)
{
    char keys[32];
    XQueryKeymap(display, keys);
    uint8_t bits = 0;
    int min_code = 0;
    int max_code = 0;
    XDisplayKeycodes(display, &min_code, &max_code);
    for (int code = min_code; code <= max_code; ++code) {
        if (!(keys[code / 8] & (1 << (code % 8))))
            continue;
        switch (XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0)) {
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
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success)
        fail_on("cannot read the keyboard state of X display", DisplayString(display));
    const unsigned locked = state.locked_mods;
    uint8_t value = held_keys(display);
    if (locked & LockMask)
        value |= CAPS_LOCK_ON;
    if (locked & lock_modifier(display, XK_Num_Lock))
        value |= NUM_LOCK_ON;
    if (scroll_lock(display, locked))
        value |= SCROLL_LOCK_ON;
    last_read = value;
    have_read = true;
    return value;
}

void write_to(Display* display, uint8_t value)
{
    const uint8_t was = have_read ? last_read : read_from(display);
    const uint8_t changed = static_cast<uint8_t>(value ^ was);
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
    if (affect != 0)
        XkbLockModifiers(display, XkbUseCoreKbd, affect, values);
    if ((changed & SCROLL_LOCK_ON) && scroll_mask == 0) {
        if (const Atom indicator = scroll_lock_indicator(display); indicator != None)
            XkbSetNamedIndicator(display, indicator, True, (value & SCROLL_LOCK_ON) != 0, False, nullptr);
    }
    // The message printed next must describe the state in force.
    XSync(display, False);
}

} // namespace

const bool x_display_built = true;

uint8_t x_display_read(const char* name)
{
    if (held_display != nullptr)
        return read_from(held_display);
    Display* display = open_display(name);
    const uint8_t value = read_from(display);
    XCloseDisplay(display);
    return value;
}

void x_display_write(const char* name, uint8_t value)
{
    if (held_display != nullptr) {
        write_to(held_display, value);
        return;
    }
    Display* display = open_display(name);
    write_to(display, value);
    XCloseDisplay(display);
}

void x_display_hold(const char* name)
{
    held_display = open_display(name);
    XGrabServer(held_display);
}

void x_display_release()
{
    XUngrabServer(held_display);
    // Closing flushes and frees the connection before the message goes out.
    XCloseDisplay(held_display);
    held_display = nullptr;
}
