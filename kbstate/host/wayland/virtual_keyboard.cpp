#include "kbstate/host/wayland/virtual_keyboard.h"

#include "kbstate/host/wayland/clock.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/uinput.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int lock_keys[] = {KEY_CAPSLOCK, KEY_NUMLOCK, KEY_SCROLLLOCK};

bool emit(int uinput, int type, int code, int value)
{
    input_event event{};
    event.type = static_cast<__u16>(type);
    event.code = static_cast<__u16>(code);
    event.value = value;
    ssize_t put;
    while ((put = write(uinput, &event, sizeof event)) < 0 && errno == EINTR) {
    }
    return put == static_cast<ssize_t>(sizeof event);
}

// The event device's name (eventN) of the keyboard made on this uinput.
bool event_device_name(int uinput, char (&name)[32])
{
    char input[32] = {};
    if (ioctl(uinput, UI_GET_SYSNAME(sizeof input - 1), input) < 0)
        return false;
    char path[96];
    snprintf(path, sizeof path, "/sys/devices/virtual/input/%s", input);
    DIR* dir = opendir(path);
    if (dir == nullptr)
        return false;
    bool found = false;
    while (const dirent* entry = readdir(dir)) {
        if (strncmp(entry->d_name, "event", 5) == 0 && strlen(entry->d_name) < sizeof name) {
            snprintf(name, sizeof name, "%s", entry->d_name);
            found = true;
        }
    }
    closedir(dir);
    return found;
}

// Waits until some process holds /dev/input/NAME open: opened more often
// than closed, with 50 ms gone by without another open or close. udev may
// open the device and close it again before the compositor, told by udev,
// opens it for good.
bool held_open_within(int watch, const char* name, int timeout_ms)
{
    const long until = now_ms() + timeout_ms;
    alignas(inotify_event) char events[4096];
    int held = 0;
    for (long left; (left = until - now_ms()) > 0;) {
        pollfd ready = {watch, POLLIN, 0};
        const int waited = poll(&ready, 1, static_cast<int>(left < 50 ? left : 50));
        if (waited == 0 && held > 0)
            return true;
        if (waited <= 0)
            continue;
        const ssize_t got = read(watch, events, sizeof events);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->len > 0 && strcmp(event->name, name) == 0)
                held += (event->mask & IN_OPEN) ? 1 : (event->mask & IN_CLOSE) ? -1 : 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return false;
}

} // namespace

int open_uinput()
{
    return open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

bool make_virtual_keyboard(int uinput, int timeout_ms, const char*& why)
{
    why = "the kernel would not make a virtual keyboard";
    if (ioctl(uinput, UI_SET_EVBIT, EV_KEY) < 0 || ioctl(uinput, UI_SET_EVBIT, EV_SYN) < 0)
        return false;
    for (int key : lock_keys)
        if (ioctl(uinput, UI_SET_KEYBIT, key) < 0)
            return false;
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    snprintf(setup.name, sizeof setup.name, "lockkeys virtual keyboard");
    if (ioctl(uinput, UI_DEV_SETUP, &setup) < 0)
        return false;
    // Watched from before the device exists, so that no open is missed.
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || inotify_add_watch(watch, "/dev/input", IN_OPEN | IN_CLOSE) < 0) {
        if (watch >= 0)
            close(watch);
        why = "/dev/input cannot be watched for the compositor taking the keyboard in";
        return false;
    }
    char name[32] = {};
    const bool made = ioctl(uinput, UI_DEV_CREATE) == 0 && event_device_name(uinput, name);
    const bool taken_in = made && held_open_within(watch, name, timeout_ms);
    close(watch);
    if (!taken_in)
        why = made ? "the compositor did not take in the virtual keyboard" : why;
    return taken_in;
}

bool press_key(int uinput, int key)
{
    const bool pressed = emit(uinput, EV_KEY, key, 1) && emit(uinput, EV_SYN, SYN_REPORT, 0);
    // Held as a finger would, so that the press and the release are not
    // taken in one go.
    pause_ms(20);
    return emit(uinput, EV_KEY, key, 0) && emit(uinput, EV_SYN, SYN_REPORT, 0) && pressed;
}

void remove_virtual_keyboard(int uinput)
{
    ioctl(uinput, UI_DEV_DESTROY);
    close(uinput);
}
