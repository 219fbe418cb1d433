// The byte in a Wayland session: its locks read from the lights of a
// keyboard the compositor drives, and set by pressing lock keys on a
// virtual keyboard of our own, each press confirmed by the lights. Held
// keys and Insert cannot be seen from outside the compositor: they read 0.
#include "kbstate/host/host_layer.h"
#include "kbstate/host/wayland/clock.h"
#include "kbstate/host/wayland/keyboard_lights.h"
#include "kbstate/host/wayland/virtual_keyboard.h"
#include "kbstate/kbstate.h"
#include "report/report.h"

#include <errno.h>
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <string.h>

namespace {

struct lock_key {
    uint8_t bit;
    int key;
};
constexpr lock_key lock_keys[] = {
    {CAPS_LOCK_ON, KEY_CAPSLOCK},
    {NUM_LOCK_ON, KEY_NUMLOCK},
    {SCROLL_LOCK_ON, KEY_SCROLLLOCK},
};
// How long the compositor has to take the keyboard in (measured: under a
// second on an emulated machine), and a press to show in the lights
// (measured: a tenth of a second at most) before it counts as lost.
constexpr int taken_in_ms = 5000;
constexpr long shown_ms = 400;
constexpr long settle_ms = 200;
// Presses in all, for a change of at most three locks: enough for a press
// lost or undone, and a bound where the lights never follow.
constexpr int most_presses = 5;

constexpr char cannot_set[] = "cannot set the locks of Wayland display";

// Open across the guard; the keyboard whose lights are read.
int uinput = -1;
lit_keyboard keyboard;

uint8_t lights_now(const char* where, int presses)
{
    uint8_t locks = 0;
    if (read_lights(keyboard, locks))
        return locks;
    char why[160];
    snprintf(why, sizeof why, "its keyboard's lights cannot be read: %s%s", strerror(errno),
             presses > 0 ? "; lock keys were pressed, and the locks may have changed" : "");
    fail_on(presses > 0 ? cannot_set : "cannot read the locks of Wayland display", where, why);
}

uint8_t wayland_read(const char* where)
{
    if (!find_lit_keyboard(keyboard))
        fail_on("cannot read the locks of Wayland display", where,
                "no keyboard here has a Caps Lock light that shows them");
    return lights_now(where, 0);
}

// The lights once they have held still for settle_ms (at most a second
// on): a compositor taking in a keyboard may show other locks for a moment
// (sway shows none), and only what stays counts.
uint8_t settled_lights(const char* where, int presses)
{
    const long until = now_ms() + 1000;
    uint8_t locks = lights_now(where, presses);
    for (long still_since = now_ms(); now_ms() - still_since < settle_ms && now_ms() < until;) {
        pause_ms(10);
        const uint8_t again = lights_now(where, presses);
        if (again != locks)
            locks = again, still_since = now_ms();
    }
    return locks;
}

// Waits for the lock's light to show the value pressed for (or a press
// counts as lost), then reads all three once they hold still: a
// compositor that groups keyboards may change another lock with it, or
// take the press from the new keyboard's own, empty, locks.
uint8_t after_press(const char* where, uint8_t bit, uint8_t wanted, int presses)
{
    const long until = now_ms() + shown_ms;
    while ((lights_now(where, presses) & bit) != (wanted & bit) && now_ms() < until)
        pause_ms(5);
    return settled_lights(where, presses);
}

// Only the keys whose lock differs from what is wanted are pressed, one at
// a time, and the lights read again after each: a press may be lost, or
// (a compositor that groups keyboards) change another lock too.
void wayland_write(const char* where, uint8_t value, uint8_t changed)
{
    const uint8_t wanted = value & LOCKS_ON;
    uint8_t locks = static_cast<uint8_t>((value ^ changed) & LOCKS_ON);
    if (locks == wanted)
        return;
    const char* why = nullptr;
    if (!make_virtual_keyboard(uinput, taken_in_ms, why)) {
        char problem[160];
        snprintf(problem, sizeof problem, "%s; no key was pressed", why);
        fail_on(cannot_set, where, problem);
    }
    int presses = 0;
    while (locks != wanted) {
        if (presses == most_presses) {
            char problem[256];
            snprintf(problem, sizeof problem,
                     "its keyboard's lights did not show the change after %d key presses (does the compositor "
                     "keep each keyboard's locks apart?); the locks may have changed",
                     presses);
            fail_on(cannot_set, where, problem);
        }
        for (const lock_key& lock : lock_keys) {
            if ((locks ^ wanted) & lock.bit) {
                if (!press_key(uinput, lock.key))
                    fail_on(cannot_set, where,
                            presses > 0 ? "the virtual keyboard stopped taking keys; the locks may have changed"
                                        : "the virtual keyboard would not take a key");
                locks = after_press(where, lock.bit, wanted, ++presses);
                break;
            }
        }
    }
}

void wayland_hold(const char* where)
{
    uinput = open_uinput();
    if (uinput >= 0)
        return;
    if (errno == EACCES || errno == EPERM)
        fail_on(cannot_set, where, "it needs write access to /dev/uinput (root, or a udev rule that grants it)");
    if (errno == ENOENT || errno == ENODEV)
        fail_on(cannot_set, where, "there is no /dev/uinput (its module, uinput, is not loaded)");
    fail_on(cannot_set, where, strerror(errno));
}

void wayland_release(const char*)
{
    remove_virtual_keyboard(uinput);
    uinput = -1;
}

} // namespace

const host_layer wayland_layer = {wayland_read, wayland_write, wayland_hold, wayland_release};
