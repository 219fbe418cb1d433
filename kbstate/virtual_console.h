// The byte on a Linux virtual console: the kernel keeps each console's Caps,
// Num and Scroll locks, and the keyboard's held modifiers. The console is
// the one on standard input, as for the kernel's own console tools.
#pragma once

#include <stdint.h>

// Whether standard input is a virtual console at all.
bool virtual_console_on_stdin();

uint8_t virtual_console_read(const char* console);
void virtual_console_write(const char* console, uint8_t value);
// Nothing can hold the kernel's keyboard handler off: a write changes only
// the locks that differ from the read, so a lock the user changes meanwhile
// is kept.
void virtual_console_hold(const char* console);
void virtual_console_release();
