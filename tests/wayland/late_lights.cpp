// Preloaded into a run in the Wayland guest: a key press of the user's
// whose light shows late, just where the run counts the user's presses.
// The keyboards' lights lag: a light's new brightness is read only once it
// has held for LATE_LAG_MS (20 when not given; 0, none). Num Lock is
// pressed and released on the keyboard whose event node LATE_PRESS_NODE
// names, written to it as root may, right before a read of the keyboards
// the run watches: the compositor and the run's watch have the press
// before that read. LATE_PRESS_AT says which read:
//   look     the run's first (where it drops what the user pressed before
//            it looks at the lights); the default
//   pressed  the first once its first key went down and up on /dev/uinput
//            (its first press out, and shown: the run reads its watch only
//            once the lights moved)
// Where LATE_PRESSED names a file, it is made once the press is written.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/input.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

// A light seen 1 to 23 ms after the press that moved it (traced under TCG)
// shows 20 ms later still, unless told otherwise.
long lag_ms()
{
    static const long lag = getenv("LATE_LAG_MS") != nullptr ? atol(getenv("LATE_LAG_MS")) : 20;
    return lag;
}

int uinput_fd = -1;
bool released = false;  // a key of the run's went up on its virtual keyboard

constexpr int most_fds = 1024;
bool event_node[most_fds];
int light_of_fd[most_fds];  // 1 + the index in lights, 0 for none

struct light {
    char path[128];
    int shown;
    int pending;
    long since;
};
light lights[64];
int light_count = 0;
bool pressed = false;

auto real_open = reinterpret_cast<int (*)(const char*, int, ...)>(dlsym(RTLD_NEXT, "open"));
auto real_read = reinterpret_cast<ssize_t (*)(int, void*, size_t)>(dlsym(RTLD_NEXT, "read"));
auto real_close = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "close"));
auto real_write = reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(dlsym(RTLD_NEXT, "write"));

long now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// The light at path as the kernel has it now, the start of its lag.
light* light_at(const char* path)
{
    int i = 0;
    while (i < light_count && strcmp(lights[i].path, path) != 0)
        ++i;
    if (i == light_count && light_count < 64) {
        snprintf(lights[i].path, sizeof lights[i].path, "%s", path);
        char text[16] = {};
        const int fd = real_open(path, O_RDONLY | O_CLOEXEC);
        const ssize_t got = fd >= 0 ? real_read(fd, text, sizeof text - 1) : -1;
        if (fd >= 0)
            real_close(fd);
        lights[i].shown = lights[i].pending = got > 0 ? atoi(text) : 0;
        ++light_count;
    }
    return i < light_count ? &lights[i] : nullptr;
}

// Every light looked at before the press, so that each lags from the
// press on however soon the compositor lights it.
void note_every_light()
{
    DIR* dir = opendir("/sys/class/leds");
    if (dir == nullptr)
        return;
    while (const dirent* entry = readdir(dir)) {
        char path[128];
        if (entry->d_name[0] != '.'
            && snprintf(path, sizeof path, "/sys/class/leds/%s/brightness", entry->d_name) < static_cast<int>(sizeof path))
            light_at(path);
    }
    closedir(dir);
}

void press_num_lock()
{
    note_every_light();
    const char* node = getenv("LATE_PRESS_NODE");
    const int fd = node != nullptr ? real_open(node, O_WRONLY | O_CLOEXEC) : -1;
    if (fd < 0)
        return;
    input_event events[4] = {};
    for (int i = 0; i < 4; ++i) {
        events[i].type = i % 2 == 0 ? EV_KEY : EV_SYN;
        events[i].code = i % 2 == 0 ? KEY_NUMLOCK : SYN_REPORT;
        events[i].value = i == 0;
    }
    if (real_write(fd, events, sizeof events) < 0) {
    }
    real_close(fd);
    const char* said = getenv("LATE_PRESSED");
    const int made = said != nullptr ? real_open(said, O_WRONLY | O_CREAT | O_CLOEXEC, 0644) : -1;
    if (made >= 0)
        real_close(made);
}

// Whether the press is due at this read of a watched keyboard.
bool press_due()
{
    const char* at = getenv("LATE_PRESS_AT");
    return at != nullptr && strcmp(at, "pressed") == 0 ? released : true;
}

// The brightness the lagging light shows, given what the kernel says.
int lagged(light& l, int value)
{
    if (lag_ms() == 0)
        l.shown = value;
    if (value == l.shown)
        l.pending = value;
    else if (value != l.pending)
        l.pending = value, l.since = now_ms();
    else if (now_ms() - l.since >= lag_ms())
        l.shown = value;
    return l.shown;
}

} // namespace

extern "C" int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int mode = (flags & O_CREAT) ? va_arg(args, int) : 0;
    va_end(args);
    const int fd = real_open(path, flags, mode);
    if (fd < 0 || fd >= most_fds)
        return fd;
    event_node[fd] = strncmp(path, "/dev/input/event", 16) == 0;
    if (strcmp(path, "/dev/uinput") == 0)
        uinput_fd = fd;
    light_of_fd[fd] = 0;
    const size_t length = strlen(path);
    if (strncmp(path, "/sys/class/leds/", 16) == 0 && length > 11 && strcmp(path + length - 11, "/brightness") == 0
        && length < sizeof lights[0].path)
        if (const light* l = light_at(path))
            light_of_fd[fd] = static_cast<int>(l - lights) + 1;
    return fd;
}

extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));

extern "C" ssize_t read(int fd, void* buffer, size_t size)
{
    if (fd >= 0 && fd < most_fds && event_node[fd] && !pressed && press_due()) {
        pressed = true;
        press_num_lock();
    }
    const ssize_t got = real_read(fd, buffer, size);
    if (got <= 0 || fd < 0 || fd >= most_fds || light_of_fd[fd] == 0 || size < 3)
        return got;
    light& l = lights[light_of_fd[fd] - 1];
    char text[16] = {};
    memcpy(text, buffer, static_cast<size_t>(got) < sizeof text - 1 ? static_cast<size_t>(got) : sizeof text - 1);
    const int value = atoi(text);
    return snprintf(static_cast<char*>(buffer), size, "%d\n", lagged(l, value));
}

extern "C" ssize_t write(int fd, const void* bytes, size_t size)
{
    const auto* events = static_cast<const input_event*>(bytes);
    if (fd >= 0 && fd == uinput_fd)
        for (size_t i = 0; i < size / sizeof(input_event); ++i)
            released = released || (events[i].type == EV_KEY && events[i].value == 0);
    return real_write(fd, bytes, size);
}

extern "C" int close(int fd)
{
    if (fd >= 0 && fd < most_fds)
        event_node[fd] = false, light_of_fd[fd] = 0;
    if (fd == uinput_fd)
        uinput_fd = -1;
    return real_close(fd);
}
