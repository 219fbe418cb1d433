#include "kbstate/host/wayland/session_keyboards.h"

#include "kbstate/host/process_fds.h"
#include "kbstate/host/wayland/clock.h"
#include "kbstate/host/wayland/lock_keys.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr char leds[] = "/sys/class/leds";

// The number after a prefix ("event12" after "event"), where the rest is
// exactly that number (and the suffix given); -1 otherwise.
int number_after(const char* text, const char* prefix, const char* suffix = "")
{
    const size_t length = strlen(prefix);
    if (strncmp(text, prefix, length) != 0)
        return -1;
    char* end = nullptr;
    const long n = strtol(text + length, &end, 10);
    return end != text + length && strcmp(end, suffix) == 0 && n >= 0 && n < 1 << 20 ? static_cast<int>(n) : -1;
}

bool has_caps_light(int input)
{
    char path[96];
    snprintf(path, sizeof path, "%s/input%d::capslock", leds, input);
    return access(path, F_OK) == 0;
}

// The input device an event node belongs to: /sys/class/input/eventM/device
// is a link to .../inputN.
int input_of_event(int event)
{
    char path[64];
    char target[256];
    snprintf(path, sizeof path, "/sys/class/input/event%d/device", event);
    const ssize_t got = readlink(path, target, sizeof target - 1);
    if (got <= 0)
        return -1;
    target[got] = '\0';
    const char* base = strrchr(target, '/');
    return number_after(base != nullptr ? base + 1 : target, "input");
}

void add(session_keyboards& found, int input, int event)
{
    for (int i = 0; i < found.count; ++i)
        if (found.list[i].event == event)
            return;
    if (found.count == most_session_keyboards)
        return;
    found.list[found.count++] = {input, event, has_caps_light(input)};
}

// Calls each(event) for every event node the process holds open. False
// where its descriptors cannot be seen (another user's process, without
// root).
template <typename Each>
bool each_event_node(pid_t pid, Each each)
{
    return each_descriptor_target(pid, [&](const char* target) {
        const int event = number_after(target, "/dev/input/event");
        return event >= 0 && each(event);
    });
}

bool held_by(pid_t pid, session_keyboards& found)
{
    return each_event_node(pid, [&](int event) {
        if (const int input = input_of_event(event); input >= 0)
            add(found, input, event);
        return false;
    });
}

// Every keyboard here with a Caps Lock light, and its event node. False
// where the lights' folder cannot be read.
bool every_lit_keyboard(session_keyboards& found)
{
    DIR* dir = opendir(leds);
    if (dir == nullptr)
        return false;
    while (const dirent* entry = readdir(dir)) {
        const int input = number_after(entry->d_name, "input", "::capslock");
        if (input < 0)
            continue;
        char path[64];
        snprintf(path, sizeof path, "/sys/class/input/input%d", input);
        DIR* nodes = opendir(path);
        if (nodes == nullptr)
            continue;
        while (const dirent* node = readdir(nodes))
            if (const int event = number_after(node->d_name, "event"); event >= 0)
                add(found, input, event);
        closedir(nodes);
    }
    closedir(dir);
    return true;
}

// The light's brightness: 1 on, 0 off, -1 unread with errno set (ENOENT:
// the keyboard has no such light).
int brightness(int input, const char* name)
{
    char path[96];
    snprintf(path, sizeof path, "%s/input%d::%s/brightness", leds, input, name);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[8] = {};
    const ssize_t got = read(fd, text, sizeof text - 1);
    const int read_errno = errno;
    close(fd);
    if (got > 0)
        return atoi(text) != 0;
    errno = got == 0 ? ENODATA : read_errno;
    return -1;
}

} // namespace

int holds_event_node(pid_t pid, int event)
{
    bool held = false;
    if (!each_event_node(pid, [&](int e) { return held = e == event; }))
        return -1;
    return held;
}

bool find_session_keyboards(const trusted_compositor& compositor, session_keyboards& found, const char*& why)
{
    found = {};
    found.from_compositor = compositor.descriptors_seen && held_by(compositor.pid, found);
    bool lights_listed = true;
    if (!found.from_compositor) {
        found.count = 0;
        lights_listed = every_lit_keyboard(found);
    }
    for (int i = 0; i < found.count; ++i)
        if (found.list[i].lit)
            return true;
    why = !found.from_compositor && !lights_listed ? "there is no /sys/class/leds, where keyboards' lights show"
                                                   : no_caps_light(found);
    return false;
}

const char* no_caps_light(const session_keyboards& keyboards)
{
    return keyboards.from_compositor ? "no keyboard the compositor holds has a Caps Lock light that shows them"
                                     : "no keyboard here has a Caps Lock light that shows them";
}

namespace {

enum class lights_read { agree, disagree, unreadable };

lights_read read_lights_once(session_keyboards& keyboards, uint8_t& locks, uint8_t& shown_by_any,
                             char (&why)[160])
{
    // A keyboard without a Num or Scroll Lock light (many have a Caps Lock
    // light alone) says nothing of that lock: the keyboards are held to
    // agree on the lights they share, and a lock reads as the keyboards
    // that have its light show it.
    int first = -1;
    shown_by_any = 0;
    locks = 0;
    for (int i = 0; i < keyboards.count; ++i) {
        const session_keyboard& keyboard = keyboards.list[i];
        if (!keyboard.lit)
            continue;
        uint8_t these = 0;
        uint8_t shown = 0;
        bool gone = false;
        for (const lock_key& l : lock_keys) {
            const int on = brightness(keyboard.input, l.light);
            if (on < 0 && errno == ENOENT && l.bit != CAPS_LOCK_ON)
                continue;
            // Its Caps Lock light, there when it was found, gone: the
            // keyboard was unplugged, and the others go on without it.
            gone = on < 0 && (errno == ENOENT || errno == ENODEV);
            if (gone)
                break;
            if (on < 0) {
                snprintf(why, sizeof why, "the light input%d::%s cannot be read: %s", keyboard.input, l.light,
                         errno == ENODATA ? "it reads as nothing" : strerror(errno));
                return lights_read::unreadable;
            }
            shown |= l.bit;
            if (on > 0)
                these |= l.bit;
        }
        if (gone) {
            keyboards.list[i--] = keyboards.list[--keyboards.count];
            continue;
        }
        if (first >= 0 && ((these ^ locks) & shown & shown_by_any) != 0) {
            snprintf(why, sizeof why,
                     "the lights of its keyboards input%d and input%d disagree, so which one is typed on cannot be told",
                     keyboards.list[first].input, keyboard.input);
            return lights_read::disagree;
        }
        if (first < 0)
            first = i;
        locks |= these & shown & ~shown_by_any;
        shown_by_any |= shown;
    }
    if (first < 0)
        snprintf(why, sizeof why, "%s", no_caps_light(keyboards));
    return first >= 0 ? lights_read::agree : lights_read::unreadable;
}

} // namespace

// A compositor sets its keyboards' lights one after another: right after a
// change they may differ for a moment (seen in the weston-usb guest, its
// two keyboards apart on a read just after a press). Only lights apart
// for longer than that wait mean keyboards whose locks are kept apart.
bool read_session_lights(session_keyboards& keyboards, uint8_t& locks, uint8_t& shown, char (&why)[160])
{
    constexpr long settling_ms = 200;
    const long until = now_ms() + settling_ms;
    lights_read read;
    while ((read = read_lights_once(keyboards, locks, shown, why)) == lights_read::disagree && now_ms() < until)
        pause_ms(5);
    return read == lights_read::agree;
}
