// Preloaded in the Wayland guest to play a compositor whose descriptors a
// program may list but not take, as ptrace's rules have it for one that
// another user runs, or one with file capabilities: pidfd_getfd(2) is
// refused (EPERM). The keymap must then be asked of the compositor as a
// client.
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/syscall.h>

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
