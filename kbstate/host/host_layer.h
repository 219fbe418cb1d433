// What the byte is on a host: each layer in its own file, chosen at run time
// by kbstate_host.cpp. A layer reports its own failures (status 2, one
// line) and does not return from them.
#pragma once

#include <stdint.h>

struct host_layer {
    uint8_t (*read)(const char* where);
    // The value, and the bits of it that differ from what the read found:
    // a layer whose locks the user also changes sets only those.
    void (*write)(const char* where, uint8_t value, uint8_t changed);
    // Held around a command's read and write; capstat reads without.
    void (*hold)(const char* where);
    void (*release)(const char* where);
};

// A file, named by KBSTATE_FILE, holding exactly the one byte. Another
// process that changes it plays the keyboard handler's part: a guard holds
// an exclusive flock on it.
extern const host_layer state_file_layer;

// The Linux virtual console on standard input, as for the kernel's own
// console tools.
extern const host_layer virtual_console_layer;
bool virtual_console_on_stdin();
// Whether a graphical session holds that console's keyboard.
bool virtual_console_held();

// A Wayland session: the locks read from a keyboard's lights, set through a
// virtual keyboard of our own.
extern const host_layer wayland_layer;

// An X display, through XKB, where the build found libX11
// (LOCKKEYS_X_DISPLAY is 1 then, else 0). libX11 itself is loaded only when
// this layer is chosen; x_display_usable says whether it can be.
extern const host_layer x_display_layer;
bool x_display_usable(const char*& why_not);
