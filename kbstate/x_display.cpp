#include "kbstate/x_display.h"

#include "console/console_host.h"
#include "kbstate/kbstate.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <stdio.h>

namespace {

// The bits the commands leave to the platform, as the BIOS defines them.
constexpr uint8_t scroll_lock_on = 0x10;
constexpr uint8_t alt_down = 0x08;
constexpr uint8_t ctrl_down = 0x04;
constexpr uint8_t left_shift_down = 0x02;

// Open across a guard, so that its read and write are one connection's.
Display* held_display = nullptr;
// What the last read found: a write sends only the locks that differ from
// it, so a lock the user changed since is not undone.
uint8_t last_read = 0;
bool have_read = false;

[[noreturn]] void fail_on(const char* what, const char* display)
{
    char problem[512];
    snprintf(problem, sizeof problem, "%s %s", what, display);
    fail(problem, 2);
}

int on_io_error(Display*)
{
    fail("lost the connection to the X display", 2);
}

Display* open_display(const char* name)
{
    int event = 0;
    int error = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    int reason = 0;
    XSetIOErrorHandler(on_io_error);
    Display* display = XkbOpenDisplay(name, &event, &error, &major, &minor, &reason);
    if (display == nullptr) {
        if (reason == XkbOD_NonXkbServer)
            fail_on("no XKB extension on X display", name);
        if (reason == XkbOD_BadServerVersion || reason == XkbOD_BadLibraryVersion)
            fail_on("unusable XKB version on X display", name);
        fail_on("cannot open X display", name);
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
Atom scroll_lock_indicator(Display* display)
{
    return XInternAtom(display, "Scroll Lock", False);
}

bool scroll_lock(Display* display, unsigned locked)
{
    if (const unsigned mask = lock_modifier(display, XK_Scroll_Lock))
        return locked & mask;
    Bool on = False;
    if (!XkbGetNamedIndicator(display, scroll_lock_indicator(display), nullptr, &on, nullptr, nullptr))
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
            bits |= alt_down;
            break;
        case XK_Control_L:
        case XK_Control_R:
            bits |= ctrl_down;
            break;
        case XK_Shift_L:
            bits |= left_shift_down;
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
    XkbGetState(display, XkbUseCoreKbd, &state);
    const unsigned locked = state.locked_mods;
    uint8_t value = held_keys(display);
    if (locked & LockMask)
        value |= CAPS_LOCK_ON;
    if (locked & lock_modifier(display, XK_Num_Lock))
        value |= NUM_LOCK_ON;
    if (scroll_lock(display, locked))
        value |= scroll_lock_on;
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
    lock(scroll_lock_on, scroll_mask);
    if (affect != 0)
        XkbLockModifiers(display, XkbUseCoreKbd, affect, values);
    if ((changed & scroll_lock_on) && scroll_mask == 0)
        XkbSetNamedIndicator(display, scroll_lock_indicator(display), True,
                             (value & scroll_lock_on) != 0, False, nullptr);
    // The message printed next must describe the state in force.
    XSync(display, False);
}

} // namespace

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
