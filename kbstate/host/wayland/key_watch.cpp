#include "kbstate/host/wayland/key_watch.h"


#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <stdio.h>
#include <unistd.h>

void start_key_watch(key_watch& watch, const session_keyboards& keyboards)
{
    watch.count = 0;
    watch.complete = keyboards.count > 0;
    for (int i = 0; i < keyboards.count; ++i) {
        char path[48];
        snprintf(path, sizeof path, "/dev/input/event%d", keyboards.list[i].event);
        const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            watch.complete = false;
        else
            watch.fds[watch.count++] = fd;
    }
}

uint8_t lock_keys_pressed(key_watch& watch, const int (&keys)[lock_key_count])
{
    uint8_t pressed = 0;
    for (int i = 0; i < watch.count; ++i) {
        input_event events[64];
        ssize_t got;
        while ((got = read(watch.fds[i], events, sizeof events)) > 0) {
            for (ssize_t e = 0; e < got / static_cast<ssize_t>(sizeof events[0]); ++e) {
                if (events[e].type == EV_SYN && events[e].code == SYN_DROPPED)
                    watch.complete = false;
                if (events[e].type != EV_KEY || events[e].value != 1)
                    continue;
                for (int k = 0; k < lock_key_count; ++k)
                    if (keys[k] >= 0 && events[e].code == keys[k])
                        pressed ^= lock_keys[k].bit;
            }
        }
        // A device gone (unplugged) or overrun tells nothing more; an
        // overrun (SYN_DROPPED) may have hidden a press.
        if (got < 0 && errno != EAGAIN && errno != EINTR)
            watch.complete = false;
    }
    return pressed;
}

void forget_key_presses(key_watch& watch)
{
    const int none[lock_key_count] = {-1, -1, -1};
    lock_keys_pressed(watch, none);
}

void stop_key_watch(key_watch& watch)
{
    for (int i = 0; i < watch.count; ++i)
        close(watch.fds[i]);
    watch.count = 0;
}
