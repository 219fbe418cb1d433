// Preloaded in the Wayland guest to play a fault the machine may have, as
// GUEST_FAULT names it:
//   lights  every light reads as nothing (its brightness file is empty)
//   keys    the virtual keyboard takes no key: writes to /dev/uinput fail
//           (ENODEV, as where the device went away)
//   slow    the compositor (GUEST_COMPOSITOR, its pid) takes a press
//           seconds late: it is stopped from the run's first key down for
//           GUEST_SLOW_S seconds, by a child of the run
//   slow-machine  a machine slow at all it does: the run's opens of the
//           keyboards' event nodes take a third of a second each, and the
//           compositor takes the virtual keyboard in seconds late (stopped
//           as above, from the keyboard's making)
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int uinput_fd = -1;

bool fault(const char* name)
{
    const char* chosen = getenv("GUEST_FAULT");
    return chosen != nullptr && strcmp(chosen, name) == 0;
}

bool ends_with(const char* text, const char* end)
{
    const size_t length = strlen(text);
    const size_t end_length = strlen(end);
    return length >= end_length && strcmp(text + length - end_length, end) == 0;
}

} // namespace

extern "C" int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int mode = (flags & O_CREAT) ? va_arg(args, int) : 0;
    va_end(args);
    static auto real = reinterpret_cast<int (*)(const char*, int, ...)>(dlsym(RTLD_NEXT, "open"));
    if (fault("lights") && strncmp(path, "/sys/class/leds/", 16) == 0 && ends_with(path, "/brightness"))
        return real("/dev/null", flags, mode);
    if (fault("slow-machine") && strncmp(path, "/dev/input/event", 16) == 0)
        usleep(330000);
    const int fd = real(path, flags, mode);
    if ((fault("keys") || fault("slow") || fault("slow-machine")) && strcmp(path, "/dev/uinput") == 0)
        uinput_fd = fd;
    return fd;
}

namespace {

// The compositor stopped now, and let go on after the time given, by a
// child holding no descriptor of the run's: its output's reader must not
// wait for the child.
void stop_compositor_a_while()
{
    static bool stopped = false;
    const char* pid = getenv("GUEST_COMPOSITOR");
    const char* seconds = getenv("GUEST_SLOW_S");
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

extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));

extern "C" ssize_t write(int fd, const void* bytes, size_t length)
{
    if (fd >= 0 && fd == uinput_fd && fault("keys")) {
        errno = ENODEV;
        return -1;
    }
    static auto real = reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(dlsym(RTLD_NEXT, "write"));
    const ssize_t written = real(fd, bytes, length);
    const auto* event = static_cast<const input_event*>(bytes);
    if (fd >= 0 && fd == uinput_fd && written == static_cast<ssize_t>(sizeof *event) && event->type == EV_KEY
        && event->value == 1)
        stop_compositor_a_while();
    return written;
}

extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    static auto real = reinterpret_cast<int (*)(int, unsigned long, void*)>(dlsym(RTLD_NEXT, "ioctl"));
    const int done = real(fd, request, argument);
    if (done == 0 && fd >= 0 && fd == uinput_fd && request == UI_DEV_CREATE && fault("slow-machine"))
        stop_compositor_a_while();
    return done;
}
