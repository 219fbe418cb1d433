#include "kbstate/host/wayland/virtual_keyboard.h"

#include "kbstate/host/process_fds.h"
#include "kbstate/host/wayland/clock.h"
#include "kbstate/host/wayland/lock_keys.h"
#include "kbstate/host/wayland/session_keyboards.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/uinput.h>
#include <poll.h>
#include <stdlib.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The key a press has put down and not yet released, or -1: what a signal
// handler must release.
volatile sig_atomic_t key_down = -1;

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

// The event node's number (eventN) of the keyboard made on this uinput; -1
// where it cannot be found.
int event_node(int uinput)
{
    char input[32] = {};
    if (ioctl(uinput, UI_GET_SYSNAME(sizeof input - 1), input) < 0)
        return -1;
    char path[96];
    snprintf(path, sizeof path, "/sys/devices/virtual/input/%s", input);
    DIR* dir = opendir(path);
    if (dir == nullptr)
        return -1;
    int event = -1;
    while (const dirent* entry = readdir(dir))
        if (strncmp(entry->d_name, "event", 5) == 0)
            event = atoi(entry->d_name + 5);
    closedir(dir);
    return event;
}

// A compositor's libinput, taking a device in, opens its node and then,
// before it reads it for good, drops what the node holds: it reads away
// what is there; it sets the node's clock, which makes the kernel drop what
// is there again and put a note of the loss in its place; reading that
// note, libevdev reads away what came meanwhile, and then asks for the
// keys down, which makes the kernel drop the key events still there. A key
// pressed once the compositor holds the node, and before all that, is
// lost. Pressed at once on holding, up to 7 presses in 20 were (traced
// under TCG on weston, sway, mutter and kwin); 25 ms after, none of 57 on
// an idle machine, but a compositor slow between the steps loses them
// still (the Plasma guest lost first presses so, kwin's libinput adding
// the device as the press went out; the weston guest plays one slow). So
// probes (a scan code alone, which no compositor acts on and no drop of
// key events takes) are written once the node is held, one at a time,
// each once no descriptor of the compositor's on the node has the last
// unread: three of the steps take one each at most, and the fourth probe
// read is read for good. The fixed pause stays where the compositor's
// descriptors cannot be had.
constexpr long after_held_ms = 25;
constexpr int probe_scan_code = 0;
constexpr int probes = 4;
// Where the compositor is not known: the node held with no open or close of
// it for this long. udev may open the device and close it again before the
// compositor, told by udev, opens it for good.
constexpr long quiet_ms = 50;

// Whether the compositor's descriptors on the node have events it has not
// read: 1 yes, 0 none left, -1 where they cannot be had (each is looked at
// through a copy taken by its pidfd, polled and never read).
int unread_by_compositor(pid_t compositor, int pidfd, int event)
{
    char node[40];
    snprintf(node, sizeof node, "/dev/input/event%d", event);
    int unread = -1;
    const bool seen = each_descriptor(compositor, [&](const char* target, const char* number) {
        if (strcmp(target, node) != 0)
            return false;
        const int copy = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, atoi(number), 0));
        if (copy < 0) {
            unread = -1;
            return true;
        }
        pollfd waiting = {copy, POLLIN, 0};
        const bool has_unread = poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN) != 0;
        close(copy);
        unread = has_unread ? 1 : unread < 0 ? 0 : unread;
        return has_unread;
    });
    return seen ? unread : -1;
}

// Once the compositor holds the node: true when it has read every probe
// (or, where that cannot be seen, after_held_ms later); false where it had
// not by until.
bool read_through(int uinput, pid_t compositor, int pidfd, int event, long until)
{
    const input_event probe[2] = {{{}, EV_MSC, MSC_SCAN, probe_scan_code}, {{}, EV_SYN, SYN_REPORT, 0}};
    for (int sent = 0; sent < probes; ++sent) {
        const bool probed = pidfd >= 0 && write(uinput, probe, sizeof probe) == static_cast<ssize_t>(sizeof probe);
        int unread;
        while ((unread = probed ? unread_by_compositor(compositor, pidfd, event) : -1) > 0) {
            if (now_ms() >= until)
                return false;
            pause_ms(2);
        }
        if (unread < 0) {
            pause_ms(after_held_ms);
            return true;
        }
    }
    return true;
}

// Waits until the node is taken in: the compositor holds it (looked for
// every 2 ms once the node has been opened, since with a seat daemon the
// open is the daemon's and the compositor's descriptor comes after; before
// that only every 20 ms, for each look reads every descriptor of the
// compositor, and under TCG on one CPU that time is the compositor's), or,
// where the compositor's descriptors cannot be seen, by the quiet rule.
// Other nodes' traffic is not ours to wait on.
bool taken_in_within(int uinput, int watch, int event, pid_t compositor, int pidfd, int timeout_ms)
{
    char name[32];
    snprintf(name, sizeof name, "event%d", event);
    const long until = now_ms() + timeout_ms;
    alignas(inotify_event) char events[4096];
    int held = 0;
    bool opened = false;
    long last_ours = now_ms();
    long last_look = 0;
    for (long now; (now = now_ms()) < until;) {
        if (compositor > 0 && (opened || now - last_look >= 20)) {
            last_look = now;
            const int holds = holds_event_node(compositor, event);
            if (holds > 0)
                return read_through(uinput, compositor, pidfd, event, until);
            if (holds < 0)
                compositor = -1;
        }
        if (compositor <= 0 && held > 0 && now - last_ours >= quiet_ms)
            return true;
        long wait = compositor > 0 ? (opened ? 2 : 20) : held > 0 ? last_ours + quiet_ms - now : until - now;
        if (wait > until - now)
            wait = until - now;
        pollfd ready = {watch, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(wait > 0 ? wait : 0)) <= 0)
            continue;
        const ssize_t got = read(watch, events, sizeof events);
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events + at);
            if (e->len > 0 && strcmp(e->name, name) == 0 && (e->mask & (IN_OPEN | IN_CLOSE))) {
                held += (e->mask & IN_OPEN) ? 1 : -1;
                opened = opened || (e->mask & IN_OPEN);
                last_ours = now_ms();
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    // The deadline with the node held by the compositor or someone: taken
    // in, though not yet quiet.
    if (compositor > 0)
        return holds_event_node(compositor, event) > 0 && read_through(uinput, compositor, pidfd, event, until);
    return held > 0;
}

} // namespace

int open_uinput()
{
    return open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

bool make_virtual_keyboard(int uinput, const int (&keys)[lock_key_count], pid_t compositor, int pidfd,
                           int timeout_ms, const char*& why)
{
    why = "the kernel would not make a virtual keyboard";
    if (ioctl(uinput, UI_SET_EVBIT, EV_KEY) < 0 || ioctl(uinput, UI_SET_EVBIT, EV_SYN) < 0
        || ioctl(uinput, UI_SET_EVBIT, EV_MSC) < 0 || ioctl(uinput, UI_SET_MSCBIT, MSC_SCAN) < 0)
        return false;
    for (int key : keys)
        if (key >= 0 && ioctl(uinput, UI_SET_KEYBIT, key) < 0)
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
    const bool created = ioctl(uinput, UI_DEV_CREATE) == 0;
    const int event = created ? event_node(uinput) : -1;
    const bool made = event >= 0;
    const bool taken_in = made && taken_in_within(uinput, watch, event, compositor, pidfd, timeout_ms);
    close(watch);
    if (!taken_in)
        why = made ? "the compositor did not take in the virtual keyboard" : why;
    return taken_in;
}

int virtual_keyboard_held(int uinput, pid_t compositor)
{
    const int event = compositor > 0 ? event_node(uinput) : -1;
    return event >= 0 ? holds_event_node(compositor, event) : -1;
}

press_result press_key(int uinput, int key)
{
    if (!emit(uinput, EV_KEY, key, 1))
        return press_result::not_sent;
    key_down = key;
    // Released straight after, in a frame of its own: a press shows in the
    // lights 1 to 23 ms after it whether or not it is held (traced under
    // TCG), and every press was taken without a hold in the test and
    // benchmark guests of weston, sway, mutter and kwin; a 20 ms hold only
    // added 20 ms a key.
    const bool shown = emit(uinput, EV_SYN, SYN_REPORT, 0);
    const bool released = emit(uinput, EV_KEY, key, 0) && emit(uinput, EV_SYN, SYN_REPORT, 0);
    if (released)
        key_down = -1;
    return shown && released ? press_result::pressed : press_result::not_released;
}

void drop_virtual_keyboard_now(int uinput)
{
    if (key_down >= 0) {
        input_event events[2] = {};
        events[0].type = EV_KEY;
        events[0].code = static_cast<__u16>(key_down);
        events[1].type = EV_SYN;
        events[1].code = SYN_REPORT;
        if (write(uinput, events, sizeof events) < 0) {
        }
    }
    // Gone, the kernel releases whatever it still holds down too.
    ioctl(uinput, UI_DEV_DESTROY);
}

void unmake_virtual_keyboard(int uinput)
{
    ioctl(uinput, UI_DEV_DESTROY);
}

void remove_virtual_keyboard(int uinput)
{
    unmake_virtual_keyboard(uinput);
    close(uinput);
}
