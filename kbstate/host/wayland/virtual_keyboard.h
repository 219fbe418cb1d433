// A keyboard of our own, made through the kernel's uinput, that a Wayland
// compositor takes in like any other: a lock key pressed on it changes the
// seat's locks. It has the three lock keys, a scan code (the probe of its
// take-in) and no lights: a keyboard that declares lights makes the kernel
// write the console's stale lock state to every keyboard's lights.
// Measured in the guests: as such a keyboard was made, the session's
// keyboard's lights all went off (the console's state) whatever the locks
// were; weston put them right as it took the new one in, sway only once a
// key was pressed on it, so that until then the lights showed locks the
// compositor did not have.
#pragma once

// /dev/uinput opened for writing; -1 with errno set where it cannot be.
int open_uinput();

#include "kbstate/host/wayland/lock_keys.h"

#include <sys/types.h>

// Makes the keyboard on the open uinput and waits, at most timeout_ms, for
// the compositor (its process, where known: -1 where not; and its pidfd,
// -1 where none) to hold its event device open and to have read from it:
// a key pressed before that is lost. False, with what went wrong in why,
// where it was not made or not taken in in time. It declares the keys
// given (input event codes, -1 for none) and a scan code, and no others.
bool make_virtual_keyboard(int uinput, const int (&keys)[lock_key_count], pid_t compositor, int pidfd,
                           int timeout_ms, const char*& why);

// Whether the compositor (its process) still holds the keyboard made on
// the open uinput: 1 yes, 0 no, -1 where that cannot be seen.
int virtual_keyboard_held(int uinput, pid_t compositor);

// Presses and releases the key (an input event code): both, since XKB
// locks Caps Lock at the press and unlocks it at the release.
enum class press_result { not_sent, pressed, not_released };
press_result press_key(int uinput, int key);

// For a signal handler: releases a key left down by a press cut short,
// and takes the keyboard away. Only system calls: safe in a handler.
void drop_virtual_keyboard_now(int uinput);

// Takes the keyboard away, keeping the uinput open for another.
void unmake_virtual_keyboard(int uinput);

// Takes the keyboard away again and closes the uinput.
void remove_virtual_keyboard(int uinput);
