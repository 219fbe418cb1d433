// Preloaded in the Wayland guest to play a fault the machine may have, as
// GUEST_FAULT names it:
//   lights          every light reads as nothing (its brightness file is empty)
//   keys            the virtual keyboard takes no key: writes to /dev/uinput
//                   fail (ENODEV, as where the device went away)
//   write:N         only the Nth write to /dev/uinput fails so (a press is
//                   four: the key down, its report, the key up, its report;
//                   the probes a new keyboard is given are not counted)
//   swallowed       writes to /dev/uinput say they went out, and none did:
//                   the compositor is given no key
//   lights-after:N  every light reads as nothing once N keys have gone down
//   slow            the compositor (GUEST_COMPOSITOR, its pid) takes a press
//                   seconds late: it is stopped from the run's first key
//                   down for GUEST_SLOW_S seconds, by a child of the run
//   slow-machine    a machine slow at all it does: the run's opens of the
//                   keyboards' event nodes take a third of a second each,
//                   and the compositor takes the virtual keyboard in seconds
//                   late (stopped as above, from the keyboard's making);
//                   where GUEST_PRESS_SLOW_S is given, it takes the first
//                   press that many seconds late too (stopped again, from
//                   the run's first key down)
// to stop the program where GUEST_STOP names, the first time it gets
// there, until the guest has done what it tests there (the file
// GUEST_STOPPED is made, then the program waits for a line on the FIFO
// GUEST_GO, or for a signal):
//   locked  the run lock just taken (an exclusive flock on /dev/uinput)
//   made    the virtual keyboard just made, before the compositor takes it in
//   press   before the first key goes down
//   report  the first key down, before its report goes out
//   shown   the first key's release reported (the first press out), once
//           the client was given it: the guest waits for that before it
//           acts
// and, where GUEST_KEYS_LOG names a file, to write there what the program
// itself did to the virtual keyboard, a line each: "made", "down KEY",
// "up KEY", "destroyed".
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

int uinput_fd = -1;
int uinput_writes = 0;
int keys_down = 0;
bool last_was_down = false;
bool last_was_up = false;
// The compositor stopped a while already, from the keyboard's making or
// from the first key down: once each.
bool stopped_at_making = false;
bool stopped_at_press = false;

template <typename Function>
Function real(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int real_open(const char* path, int flags, int mode = 0)
{
    static const auto open = real<int (*)(const char*, int, ...)>("open");
    return open(path, flags, mode);
}

ssize_t real_write(int fd, const void* bytes, size_t length)
{
    static const auto write = real<ssize_t (*)(int, const void*, size_t)>("write");
    return write(fd, bytes, length);
}

bool fault(const char* name)
{
    const char* chosen = getenv("GUEST_FAULT");
    return chosen != nullptr && strcmp(chosen, name) == 0;
}

// The N of GUEST_FAULT=NAME:N, or -1.
int fault_count(const char* name)
{
    const char* chosen = getenv("GUEST_FAULT");
    const size_t length = strlen(name);
    if (chosen == nullptr || strncmp(chosen, name, length) != 0 || chosen[length] != ':')
        return -1;
    return atoi(chosen + length + 1);
}

bool ends_with(const char* text, const char* end)
{
    const size_t length = strlen(text);
    const size_t end_length = strlen(end);
    return length >= end_length && strcmp(text + length - end_length, end) == 0;
}

// Plain system calls: a signal handler's writes come through here too.
void log_keys(const char* format, int key = 0)
{
    const char* path = getenv("GUEST_KEYS_LOG");
    if (path == nullptr)
        return;
    char line[32];
    const int length = snprintf(line, sizeof line, format, key);
    const int fd = real_open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (real_write(fd, line, static_cast<size_t>(length)) < 0) {
    }
    close(fd);
}

void stop_at(const char* where)
{
    static bool stopped = false;
    const char* chosen = getenv("GUEST_STOP");
    if (stopped || chosen == nullptr || strcmp(chosen, where) != 0)
        return;
    stopped = true;
    const int made = real_open(getenv("GUEST_STOPPED"), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (made >= 0)
        close(made);
    const int go = real_open(getenv("GUEST_GO"), O_RDONLY | O_CLOEXEC);
    char line[8];
    while (go >= 0 && read(go, line, sizeof line) < 0 && errno == EINTR) {
    }
    if (go >= 0)
        close(go);
}

// The compositor stopped now, and let go on after the time given, by a
// child holding no descriptor of the run's: its output's reader must not
// wait for the child.
void stop_compositor_a_while(bool& stopped, const char* seconds_variable)
{
    const char* pid = getenv("GUEST_COMPOSITOR");
    const char* seconds = getenv(seconds_variable);
    if (stopped || pid == nullptr || seconds == nullptr)
        return;
    stopped = true;
    const pid_t compositor = atoi(pid);
    if (compositor <= 0 || kill(compositor, SIGSTOP) != 0)
        return;
    if (fork() == 0) {
        for (int fd = 0; fd < 1024; ++fd)
            close(fd);
        sleep(static_cast<unsigned>(atoi(seconds)));
        kill(compositor, SIGCONT);
        _exit(0);
    }
}

} // namespace

extern "C" int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int mode = (flags & O_CREAT) ? va_arg(args, int) : 0;
    va_end(args);
    const int after = fault_count("lights-after");
    const bool lights_gone = fault("lights") || (after >= 0 && keys_down >= after);
    if (lights_gone && strncmp(path, "/sys/class/leds/", 16) == 0 && ends_with(path, "/brightness"))
        return real_open("/dev/null", flags, mode);
    if (fault("slow-machine") && strncmp(path, "/dev/input/event", 16) == 0)
        usleep(330000);
    const int fd = real_open(path, flags, mode);
    if (strcmp(path, "/dev/uinput") == 0)
        uinput_fd = fd;
    return fd;
}

extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));

extern "C" ssize_t write(int fd, const void* bytes, size_t length)
{
    if (fd < 0 || fd != uinput_fd)
        return real_write(fd, bytes, length);
    const auto* events = static_cast<const input_event*>(bytes);
    const size_t count = length / sizeof(input_event);
    if (count > 0 && events[0].type == EV_MSC && !fault("keys") && !fault("swallowed"))
        return real_write(fd, bytes, length);
    ++uinput_writes;
    if (fault("keys") || uinput_writes == fault_count("write")) {
        errno = ENODEV;
        return -1;
    }
    if (count > 0 && events[0].type == EV_KEY && events[0].value == 1)
        stop_at("press");
    if (count > 0 && events[0].type == EV_SYN && last_was_down)
        stop_at("report");
    const ssize_t put = fault("swallowed") ? static_cast<ssize_t>(length) : real_write(fd, bytes, length);
    const bool release_reported = count > 0 && events[0].type == EV_SYN && last_was_up;
    for (size_t i = 0; put > 0 && i < count; ++i) {
        if (events[i].type != EV_KEY && events[i].type != EV_SYN)
            continue;
        last_was_down = events[i].type == EV_KEY && events[i].value == 1;
        last_was_up = events[i].type == EV_KEY && events[i].value == 0;
        if (events[i].type == EV_KEY && events[i].value == 1 && fault("slow"))
            stop_compositor_a_while(stopped_at_press, "GUEST_SLOW_S");
        if (events[i].type == EV_KEY && events[i].value == 1 && fault("slow-machine"))
            stop_compositor_a_while(stopped_at_press, "GUEST_PRESS_SLOW_S");
        if (events[i].type == EV_KEY) {
            keys_down += events[i].value == 1;
            log_keys(events[i].value == 1 ? "down %d\n" : "up %d\n", events[i].code);
        }
    }
    if (put > 0 && release_reported)
        stop_at("shown");
    return put;
}

extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    const int done = real<int (*)(int, unsigned long, void*)>("ioctl")(fd, request, argument);
    if (fd == uinput_fd && done == 0 && request == UI_DEV_CREATE) {
        if (fault("slow-machine"))
            stop_compositor_a_while(stopped_at_making, "GUEST_SLOW_S");
        log_keys("made\n");
        stop_at("made");
    }
    if (fd == uinput_fd && done == 0 && request == UI_DEV_DESTROY)
        log_keys("destroyed\n");
    return done;
}

extern "C" int flock(int fd, int operation) noexcept
{
    const int done = real<int (*)(int, int)>("flock")(fd, operation);
    if (fd == uinput_fd && done == 0 && (operation & LOCK_EX))
        stop_at("locked");
    return done;
}
