// The keyboards of a Wayland session: those its compositor (checked by
// trusted_compositor) holds open, as the kernel numbers them. Their lights show the
// compositor's locks; the other keyboards on the machine may belong to
// no session, or to another.
#pragma once

#include "kbstate/host/wayland/trusted_compositor.h"

#include <stdint.h>
#include <sys/types.h>

struct session_keyboard {
    int input = -1;       // inputN: its lights are /sys/class/leds/inputN::*
    int event = -1;       // /dev/input/eventM
    bool lit = false;     // it has a Caps Lock light
};

inline constexpr int most_session_keyboards = 32;

struct session_keyboards {
    session_keyboard list[most_session_keyboards];
    int count = 0;
    // False where the compositor's own list could not be had (its
    // descriptors unseen): then every keyboard here with a Caps Lock light
    // stands in for it, and its keymap must be asked of it.
    bool from_compositor = false;
};

// Whether the process holds /dev/input/eventN open: 1 yes, 0 no, -1 its
// descriptors cannot be seen.
int holds_event_node(pid_t pid, int event);

// Fills in the session's keyboards. False, with the reason in why, where
// there are none with a Caps Lock light.
bool find_session_keyboards(const trusted_compositor& compositor, session_keyboards& found, const char*& why);

// The locks their lights show (Caps, Num and Scroll Lock bits), and in
// shown the locks some keyboard has a light for (a lock none shows reads
// 0): false with the reason in why where a light cannot be read, or where
// two keyboards' lights disagree, so that it cannot be told which the
// user types on. A keyboard unplugged meanwhile is dropped from the list;
// false where none with a Caps Lock light is left.
bool read_session_lights(session_keyboards& keyboards, uint8_t& locks, uint8_t& shown, char (&why)[160]);

// The reason for a list with no keyboard that has a Caps Lock light.
const char* no_caps_light(const session_keyboards& keyboards);
