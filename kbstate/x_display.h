// The byte on an X display: built from the keyboard's lock and key state
// through XKB, and written back as the Caps, Num and Scroll locks. Insert and
// the held-key bits cannot be set by a program; a write leaves them as the
// user's keys have them.
#pragma once

#include <stdint.h>

// False in a build without libX11, whose functions below only fail.
extern const bool x_display_built;

uint8_t x_display_read(const char* display);
void x_display_write(const char* display, uint8_t value);
// Holds the server's other clients off until the release.
void x_display_hold(const char* display);
void x_display_release();
