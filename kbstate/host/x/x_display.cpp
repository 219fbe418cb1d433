// The byte on an X display: built from the keyboard's lock and key state
// through XKB, and written back as the Caps, Num and Scroll locks. Insert and
// the held-key bits cannot be set by a program; a write leaves them as the
// user's keys have them.
#include "output/host/report.h"
#include "kbstate/host/host_layer.h"
#include "kbstate/kbstate.h"
#include "kbstate/host/x/x_connection.h"
#include "kbstate/host/x/xlib.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

// Open across a guard, so that its read and write are one connection's.
Display* held_display = nullptr;
// The modifier a lock key is bound to in the display's keymap, or 0. Num
// Lock's is looked up, never assumed: keymaps differ.
unsigned lock_modifier(Display* display, KeySym key)
{
    return xlib.XkbKeysymToModifiers(display, key);
}

// Scroll Lock is often bound to no modifier; then its indicator is the state.
// Only looked up, never created: where the server has no such name, it has
// no such indicator either (None).
Atom scroll_lock_indicator(Display* display)
{
    return xlib.XInternAtom(display, "Scroll Lock", True);
}

bool scroll_lock(Display* display, unsigned locked)
{
    if (const unsigned mask = lock_modifier(display, XK_Scroll_Lock))
        return locked & mask;
    const Atom indicator = scroll_lock_indicator(display);
    Bool on = False;
    if (indicator == None || !xlib.XkbGetNamedIndicator(display, indicator, nullptr, &on, nullptr, nullptr))
        return false;
    return on;
}

uint8_t held_keys(Display* display)
{
    char keys[32];
    xlib.XQueryKeymap(display, keys);
    uint8_t bits = 0;
    int min_code = 0;
    int max_code = 0;
    xlib.XDisplayKeycodes(display, &min_code, &max_code);
    for (int code = min_code; code <= max_code; ++code) {
        if (!(keys[code / 8] & (1 << (code % 8))))
            continue;
        switch (xlib.XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0)) {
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

// The byte as the display has it now; false where the server would not say.
bool read_state(Display* display, uint8_t& value)
{
    XkbStateRec state{};
    if (xlib.XkbGetState(display, XkbUseCoreKbd, &state) != Success)
        return false;
    const unsigned locked = state.locked_mods;
    value = held_keys(display);
    if (locked & LockMask)
        value |= CAPS_LOCK_ON;
    if (locked & lock_modifier(display, XK_Num_Lock))
        value |= NUM_LOCK_ON;
    if (scroll_lock(display, locked))
        value |= SCROLL_LOCK_ON;
    return true;
}

uint8_t read_from(Display* display)
{
    uint8_t value = 0;
    if (!read_state(display, value))
        fail_on("cannot read the keyboard state of X display", DisplayString(display));
    return value;
}

// What the write asked for: the locks it changed, and to what, for a look
// over a new connection should this one fail once the change is sent.
uint8_t asked_value = 0;
uint8_t asked_changed = 0;

change_outcome look_at_locks(Display* display)
{
    uint8_t now = 0;
    if (!read_state(display, now))
        return change_outcome::unknown;
    const uint8_t differs = (now ^ asked_value) & asked_changed;
    if (differs == 0)
        return change_outcome::made;
    return differs == asked_changed ? change_outcome::not_made : change_outcome::unknown;
}

uint8_t x_display_read(const char* name)
{
    if (held_display != nullptr)
        return read_from(held_display);
    Display* display = open_x_display(name);
    const uint8_t value = read_from(display);
    close_x_display(display);
    return value;
}

// The change as the write worked it out: the modifiers to lock, and
// whether Scroll Lock goes through its indicator.
unsigned asked_affect = 0;
unsigned asked_values = 0;
bool asked_scroll_indicator = false;

void send_change(Display* display)
{
    if (asked_affect != 0 && !xlib.XkbLockModifiers(display, XkbUseCoreKbd, asked_affect, asked_values))
        fail_on("cannot set the locks of X display", DisplayString(display), "XKB is not usable there");
    if (asked_scroll_indicator) {
        const Atom indicator = scroll_lock_indicator(display);
        if (indicator != None
            && !xlib.XkbSetNamedIndicator(display, indicator, True, (asked_value & SCROLL_LOCK_ON) != 0, False,
                                          nullptr))
            fail_on("cannot set Scroll Lock on X display", DisplayString(display), "XKB is not usable there");
    }
}

void ungrab_and_close(Display* display)
{
    xlib.XUngrabServer(display);
    close_x_display(display);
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
    asked_value = value;
    asked_changed = changed & LOCKS_ON;
    asked_affect = affect;
    asked_values = values;
    asked_scroll_indicator = (changed & SCROLL_LOCK_ON) && scroll_mask == 0;
    if (asked_changed == 0)
        return;
    change_going_out(look_at_locks);
    if (!after_change_calls(send_change, display))
        held_display = nullptr;
}

// Holds the server's other clients off until the release.
void x_display_hold(const char* name)
{
    held_display = open_x_display(name);
    xlib.XGrabServer(held_display);
}

// A connection dropped after a change shown made is not closed: Xlib would
// only fail on it again.
void x_display_release(const char*)
{
    if (held_display != nullptr)
        after_change_calls(ungrab_and_close, held_display);
    held_display = nullptr;
}


} // namespace

const host_layer x_display_layer = {x_display_read, x_display_write, x_display_hold, x_display_release};

bool x_display_usable(const char*& why_not)
{
    return load_xlib(why_not);
}
