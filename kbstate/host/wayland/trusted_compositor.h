// What a Wayland run acts on, and why it may: every check between what
// another user controls (a socket, a process, a file, the environment sudo
// passes on) and a key pressed into the seat's session is here, in the
// order the run makes them. A run that cannot be sure refuses, status 2,
// before any key is pressed.
//
// 1. The compositor is the seat session's own: the active session of
//    seat0 as logind's files have it (root's, writable by nobody else),
//    its user, and a live process of that user, behind the socket the run
//    was given, holding the seat's input devices.
// 2. The keymap comes from that compositor alone: its held keymap files,
//    taken through its pidfd, or asked of it over the connection checked.
// 3. Only lock keys are pressed, and only ordinary keyboard keys.
// 4. Kept keys are found by a digest nobody can forge (keymap_cache).
#pragma once

#include "kbstate/host/wayland/lock_keys.h"

#include <sys/types.h>

struct trusted_compositor {
    pid_t pid = -1;
    // Held for the run: the pid cannot come to name another process
    // unnoticed, and the compositor's descriptors are taken through it.
    int pidfd = -1;
    uid_t uid = 0;
    // A connection to its socket, made for the check: the keymap is asked
    // over it, never over a socket found again by name.
    int connection = -1;
    // Its descriptors can be listed, so that its keyboards and keymap
    // files are known. Where not (its own user, a compositor with file
    // capabilities), the seat's lit keyboards stand for its own, and the
    // keymap must be asked of it.
    bool descriptors_seen = false;
};

// Where the environment does not name the socket: the seat's active
// session's (its path), or the one an Xwayland leads to (the compositor
// it leads to, 0 where only its runtime folder does, and its user).
void aim_at_socket(const char* path);
void aim_at_xwayland(pid_t compositor, const char* socket, uid_t xwayland_user);

// The compositor the run acts on, checked once. Where the checks fail,
// the line "WHAT WHERE: WHY" (with "; no key was pressed" for a run that
// sets the locks), status 2.
const trusted_compositor& checked_compositor(const char* what, const char* where, bool setting);

// Whether a key (an input event code) is an ordinary keyboard key, one
// that acts only through the keymap: the keys udev, logind and the kernel
// act on (power, sleep, suspend, wake, SysRq, ...) are not.
bool ordinary_key(int key);
