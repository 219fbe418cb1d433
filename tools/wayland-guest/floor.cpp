// The floor for a changing run under Wayland, for make bench: the least a
// program that presses lock keys must do. A fresh uinput keyboard; the
// keys named pressed 25 ms after the compositor (the peer of the session's
// socket) holds its event node (none of 57 presses was lost that way; up
// to 7 in 20 pressed at once were), each light waited for. No checks, no
// lock, no settling: what is left is the compositor's own time.
// usage: floor INPUT KEY...   (INPUT: the lit keyboard's inputN; KEY: caps,
// num or scroll; with a "+" after it, the next key follows at once, for a
// press whose lights do not move: sway's first from a new keyboard, where
// the lock it presses was the only one on)
#include <fcntl.h>
#include <initializer_list>
#include <linux/uinput.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace {

void pause_ms(long ms)
{
    const timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

void emit(int fd, int type, int code, int value)
{
    input_event e{};
    e.type = static_cast<__u16>(type);
    e.code = static_cast<__u16>(code);
    e.value = value;
    if (write(fd, &e, sizeof e) != static_cast<ssize_t>(sizeof e))
        exit(1);
}

// The three lights as bits; a light the keyboard lacks reads 0.
int lights(const char* input)
{
    int bits = 0;
    for (const char* name : {"caps", "num", "scroll"}) {
        char path[128];
        snprintf(path, sizeof path, "/sys/class/leds/%s::%slock/brightness", input, name);
        char text[8] = {};
        const int fd = open(path, O_RDONLY);
        bits = bits << 1 | (fd >= 0 && read(fd, text, sizeof text - 1) > 0 && atoi(text) != 0);
        if (fd >= 0)
            close(fd);
    }
    return bits;
}

pid_t compositor()
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s/%s", getenv("XDG_RUNTIME_DIR"), getenv("WAYLAND_DISPLAY"));
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ucred peer{};
    socklen_t size = sizeof peer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        exit(1);
    close(fd);
    return peer.pid;
}

bool holds(pid_t pid, const char* node)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/fd", pid);
    DIR* dir = opendir(path);
    bool found = false;
    while (const dirent* entry = dir != nullptr && !found ? readdir(dir) : nullptr) {
        char target[64];
        const ssize_t got = readlinkat(dirfd(dir), entry->d_name, target, sizeof target - 1);
        found = got > 0 && (target[got] = '\0', strcmp(target, node) == 0);
    }
    if (dir != nullptr)
        closedir(dir);
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const pid_t pid = compositor();
    const int fd = open("/dev/uinput", O_WRONLY);
    if (fd < 0)
        return 1;
    ioctl(fd, UI_SET_EVBIT, EV_KEY);
    const int keys[] = {KEY_CAPSLOCK, KEY_NUMLOCK, KEY_SCROLLLOCK};
    for (int key : keys)
        ioctl(fd, UI_SET_KEYBIT, key);
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    snprintf(setup.name, sizeof setup.name, "floor keyboard");
    char input[32] = {};
    if (ioctl(fd, UI_DEV_SETUP, &setup) < 0 || ioctl(fd, UI_DEV_CREATE) < 0
        || ioctl(fd, UI_GET_SYSNAME(sizeof input - 1), input) < 0)
        return 1;
    char node[64] = {};
    char path[96];
    snprintf(path, sizeof path, "/sys/devices/virtual/input/%s", input);
    for (int tries = 0; node[0] == '\0' && tries < 5000; ++tries) {
        if (DIR* dir = opendir(path)) {
            while (const dirent* entry = readdir(dir))
                if (strncmp(entry->d_name, "event", 5) == 0)
                    snprintf(node, sizeof node, "/dev/input/%.40s", entry->d_name);
            closedir(dir);
        }
        if (node[0] == '\0')
            pause_ms(1);
    }
    for (int tries = 0; !holds(pid, node) && tries < 5000; ++tries)
        pause_ms(1);
    pause_ms(25);
    for (int i = 2; i < argc; ++i) {
        const int key = strncmp(argv[i], "caps", 4) == 0 ? KEY_CAPSLOCK
                        : strncmp(argv[i], "num", 3) == 0 ? KEY_NUMLOCK
                                                          : KEY_SCROLLLOCK;
        // Any light: sway takes a new keyboard's first press from its own
        // locks, which may leave the pressed one's light as it was.
        const int before = lights(argv[1]);
        emit(fd, EV_KEY, key, 1);
        emit(fd, EV_SYN, SYN_REPORT, 0);
        emit(fd, EV_KEY, key, 0);
        emit(fd, EV_SYN, SYN_REPORT, 0);
        if (argv[i][strlen(argv[i]) - 1] == '+')
            continue;
        for (int tries = 0; lights(argv[1]) == before && tries < 1000; ++tries)
            pause_ms(1);
    }
    ioctl(fd, UI_DEV_DESTROY);
    return 0;
}
