// The keys that lock Caps Lock, Num Lock and Scroll Lock in the keymap the
// compositor hands every client (wl_keyboard.keymap), found with
// libxkbcommon: a user who moved Caps Lock to another key (ctrl:swapcaps,
// caps:swapescape) has the plain Caps Lock key mean something else.
// libwayland-client and libxkbcommon are loaded at run time, by this layer
// alone, and only when a key is to be pressed.
#pragma once

#include "kbstate/host/wayland/lock_keys.h"

#include <sys/types.h>

// Per lock, in lock_keys' order: the input event code of a key whose press
// and release lock it, -1 where no key does.
struct lock_keymap {
    int key[lock_key_count] = {-1, -1, -1};
};

// Reads the compositor's keymap: where the compositor (pid, or -1 where
// it is not known) lets its descriptors be seen, from the keymap files it
// holds for its clients, where they all give the same keys; else from its
// socket (path, or null for the environment's own WAYLAND_DISPLAY), as a
// client. False, with why, where it cannot be had
// (the libraries missing, no answer); the caller then falls back on the
// usual keys.
bool read_lock_keymap(pid_t compositor, const char* socket, lock_keymap& keymap, const char*& why);
