// Preloaded in the Wayland guest to play a compositor that hides from a
// run what ptrace's rules hide: its descriptors cannot be taken
// (pidfd_getfd(2) refused, EPERM), as for one that another user runs.
// GUEST_HIDE adds, by name:
//   descriptors   they cannot be listed either (opendir of /proc/PID/fd
//                 refused, EACCES), as /proc has it for a compositor
//                 given file capabilities, to its own user
//   conversation  it cannot be asked for its keymap as a client
// The keymap must then be asked of the compositor, or the run refuse.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool hidden(const char* what)
{
    const char* chosen = getenv("GUEST_HIDE");
    return chosen != nullptr && strstr(chosen, what) != nullptr;
}

} // namespace

extern "C" long syscall(long number, ...)
{
    va_list args;
    va_start(args, number);
    long a[6];
    for (long& arg : a)
        arg = va_arg(args, long);
    va_end(args);
    if (number == SYS_pidfd_getfd) {
        errno = EPERM;
        return -1;
    }
    static auto real = reinterpret_cast<long (*)(long, ...)>(dlsym(RTLD_NEXT, "syscall"));
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

extern "C" DIR* opendir(const char* path)
{
    const size_t length = strlen(path);
    if (hidden("descriptors") && strncmp(path, "/proc/", 6) == 0 && length > 9
        && strcmp(path + length - 3, "/fd") == 0 && atoi(path + 6) != getpid()) {
        errno = EACCES;
        return nullptr;
    }
    static auto real = reinterpret_cast<DIR* (*)(const char*)>(dlsym(RTLD_NEXT, "opendir"));
    return real(path);
}

// Looked up by the program in the global scope: this one comes first.
extern "C" void* wl_display_connect_to_fd(int fd)
{
    if (hidden("conversation")) {
        close(fd);
        return nullptr;
    }
    static auto real = reinterpret_cast<void* (*)(int)>(dlsym(RTLD_NEXT, "wl_display_connect_to_fd"));
    return real(fd);
}
