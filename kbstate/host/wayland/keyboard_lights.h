// The lock lights of the machine's keyboards, as the kernel's input LEDs
// show them in sysfs (/sys/class/leds/inputN::capslock and its kin): what
// a Wayland compositor sets them to is its lock state, and any user may
// read them.
#pragma once

#include <stdint.h>

// A keyboard that has a Caps Lock light: its input number (inputN).
struct lit_keyboard {
    int input = -1;
};

// The first keyboard with a Caps Lock light, the oldest (lowest number)
// where there are several: most often the machine's own. False where none
// has one.
bool find_lit_keyboard(lit_keyboard& keyboard);

// Its lights as the byte's lock bits (Caps, Num, Scroll Lock); a light it
// lacks reads as off. False where they could not be read.
bool read_lights(const lit_keyboard& keyboard, uint8_t& locks);
