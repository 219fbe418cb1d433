/*
 * Picks a keyboard by its Caps Lock light's name in sysfs and turns the brightness of its lights
 * into lock bits. find_lit_keyboard stores the input number from which read_lights builds its
 * paths, so it must succeed first. Each reading opens the files anew, and nothing stays open
 * between calls.
 */
#include "kbstate/host/wayland/keyboard_lights.h"

#include "kbstate/kbstate.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr char leds[] = "/sys/class/leds";

struct light {
    const char* name;
    uint8_t bit;
};
constexpr light lights[] = {
    {"capslock", CAPS_LOCK_ON},
    {"numlock", NUM_LOCK_ON},
    {"scrolllock", SCROLL_LOCK_ON},
};

// "inputN::capslock" gives N; anything else -1.
int caps_light_input(const char* name)
{
    if (strncmp(name, "input", 5) != 0)
        return -1;
    char* end = nullptr;
    const long input = strtol(name + 5, &end, 10);
    // "input12::capslock" gives 12, while "input12::numlock" fails the comparison; the upper bound
    // keeps the number well within an int.
    return end != name + 5 && strcmp(end, "::capslock") == 0 && input >= 0 && input < 1 << 20
               ? static_cast<int>(input)
               : -1;
}

// The light's brightness: 1 on, 0 off; -1 where it cannot be read, and
// ENOENT in errno where the keyboard has no such light.
int brightness(int input, const char* name)
{
    char path[96];
    snprintf(path, sizeof path, "%s/input%d::%s/brightness", leds, input, name);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[8] = {};
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    return got > 0 ? atoi(text) != 0 : -1;
}

} // namespace

bool find_lit_keyboard(lit_keyboard& keyboard)
{
    DIR* dir = opendir(leds);
    if (dir == nullptr)
        return false;
    keyboard.input = -1;
    while (const dirent* entry = readdir(dir)) {
        const int input = caps_light_input(entry->d_name);
        // readdir promises no order, so the lowest is kept as it goes: input12 followed by input3
        // leaves 3.
        if (input >= 0 && (keyboard.input < 0 || input < keyboard.input))
            keyboard.input = input;
    }
    closedir(dir);
    return keyboard.input >= 0;
}

bool read_lights(const lit_keyboard& keyboard, uint8_t& locks)
{
    locks = 0;
    for (const light& l : lights) {
        const int on = brightness(keyboard.input, l.name);
        // The keyboard was chosen for its Caps Lock light, so that one missing is a failure, not a
        // light that is off.
        if (on < 0 && !(errno == ENOENT && l.bit != CAPS_LOCK_ON))
            return false;
        if (on > 0)
            locks |= l.bit;
    }
    return true;
}
