// Preloaded in the Wayland guest to play a compositor whose descriptors a
// program may list but not open, as /proc has it for one that another
// user runs: open() of /proc/PID/fd/N is refused (EACCES). The keymap must
// then be asked of the compositor as a client.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>

extern "C" int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int mode = (flags & O_CREAT) ? va_arg(args, int) : 0;
    va_end(args);
    if (strncmp(path, "/proc/", 6) == 0 && strstr(path, "/fd/") != nullptr) {
        errno = EACCES;
        return -1;
    }
    static auto real = reinterpret_cast<int (*)(const char*, int, ...)>(dlsym(RTLD_NEXT, "open"));
    return real(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));
