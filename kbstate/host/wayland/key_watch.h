// The lock keys the user presses while a run lasts, read from the session's
// keyboards' event devices (root's, as a rule), without grabbing them: a
// lock that moves because the user pressed its key is the user's to keep.
#pragma once

#include "kbstate/host/wayland/lock_keys.h"
#include "kbstate/host/wayland/session_keyboards.h"

#include <stdint.h>

struct key_watch {
    int fds[most_session_keyboards];
    bool stamped[most_session_keyboards];  // its events on now_ms' clock
    int count = 0;
    // Every keyboard's device could be opened: what it did not see, the
    // user did not press.
    bool complete = false;
    // When the last key seen went down or up (now_ms' clock), or 0: a
    // lock's light shows a moment after its key.
    long last_key_ms = 0;
    // When each lock's key last went down (now_ms' clock), or 0: its light
    // is yet to show where none has moved since.
    long lock_pressed_ms[lock_key_count] = {};
};

void start_key_watch(key_watch& watch, const session_keyboards& keyboards);

// The lock bits whose keys (input event codes, one per lock in lock_keys'
// order, -1 for none) were pressed an odd number of times since the start
// or the last call: the locks the user turned over meanwhile.
uint8_t lock_keys_pressed(key_watch& watch, const int (&keys)[lock_key_count]);

// Drops what was read so far: presses before now are not this run's.
void forget_key_presses(key_watch& watch);

void stop_key_watch(key_watch& watch);
