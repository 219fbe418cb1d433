// The three locks as the Wayland layer meets them: the byte's bit, the key
// that locks it in the usual keymaps (an input event code), the kernel's
// name for its light (/sys/class/leds/inputN::NAME), XKB's name for it,
// and its name in messages.
#pragma once

#include "kbstate/kbstate.h"

#include <linux/input-event-codes.h>
#include <stdint.h>

struct lock_key {
    uint8_t bit;
    int key;
    const char* light;
    const char* xkb_light;
    const char* name;
};

inline constexpr lock_key lock_keys[] = {
    {CAPS_LOCK_ON, KEY_CAPSLOCK, "capslock", "Caps Lock", "Caps Lock"},
    {NUM_LOCK_ON, KEY_NUMLOCK, "numlock", "Num Lock", "Num Lock"},
    {SCROLL_LOCK_ON, KEY_SCROLLLOCK, "scrolllock", "Scroll Lock", "Scroll Lock"},
};

inline constexpr int lock_key_count = sizeof lock_keys / sizeof lock_keys[0];
