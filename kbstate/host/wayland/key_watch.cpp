/*
 * Opens the event device of each of the session's keyboards, then drains the queued key events on
 * request to learn which lock keys went down. All state lives in the caller's key_watch, which
 * start_key_watch fills and stop_key_watch closes. lock_keys_pressed and forget_key_presses empty
 * the same queues, so a press is reported once at most. The descriptors do not block: a call takes
 * what is there and returns.
 */
#include "kbstate/host/wayland/key_watch.h"

#include "kbstate/host/wayland/clock.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

void start_key_watch(key_watch& watch, const session_keyboards& keyboards)
{
    watch.count = 0;
    watch.complete = keyboards.count > 0;
    for (int i = 0; i < keyboards.count; ++i) {
        char path[48];
        snprintf(path, sizeof path, "/dev/input/event%d", keyboards.list[i].event);
        const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // Its events stamped on now_ms' clock; where the kernel will not,
        // a key counts from when it is read, later than it went.
        int clock = CLOCK_MONOTONIC;
        if (fd < 0) {
            // The other keyboards are still watched; fds stays packed, so its index need not be
            // the keyboard's in the list.
            watch.complete = false;
            continue;
        }
        watch.stamped[watch.count] = ioctl(fd, EVIOCSCLOCKID, &clock) == 0;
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
                // Value 2 is autorepeat: a key held down neither moves last_key_ms nor counts as a
                // new press.
                if (events[e].type != EV_KEY || events[e].value > 1)
                    continue;
                const long at = watch.stamped[i]
                                    ? events[e].input_event_sec * 1000L + events[e].input_event_usec / 1000
                                    : now_ms();
                if (at > watch.last_key_ms)
                    watch.last_key_ms = at;
                if (events[e].value != 1)
                    continue;
                for (int k = 0; k < lock_key_count; ++k)
                    if (keys[k] >= 0 && events[e].code == keys[k]) {
                        // Two presses cancel out: Caps Lock pressed twice between calls gives 0,
                        // three times its bit.
                        pressed ^= lock_keys[k].bit;
                        watch.lock_pressed_ms[k] = at;
                    }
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
    // No key matches -1, so lock_pressed_ms stays as it was, while last_key_ms and complete still
    // follow what is drained.
    const int none[lock_key_count] = {-1, -1, -1};
    lock_keys_pressed(watch, none);
}

void stop_key_watch(key_watch& watch)
{
    for (int i = 0; i < watch.count; ++i)
        close(watch.fds[i]);
    watch.count = 0;
}
