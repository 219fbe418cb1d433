// Preloaded by the tests to play a machine whose keyboards a program may
// not touch: /dev/uinput refused (EACCES), and no keyboard lights in
// sysfs. So a test of which layer is chosen never presses a key in the
// session it runs in, nor reads its keyboard.
#include <dirent.h>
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
    if (strcmp(path, "/dev/uinput") == 0) {
        errno = EACCES;
        return -1;
    }
    static auto real = reinterpret_cast<int (*)(const char*, int, ...)>(dlsym(RTLD_NEXT, "open"));
    return real(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));

extern "C" DIR* opendir(const char* path)
{
    if (strcmp(path, "/sys/class/leds") == 0) {
        errno = ENOENT;
        return nullptr;
    }
    static auto real = reinterpret_cast<DIR* (*)(const char*)>(dlsym(RTLD_NEXT, "opendir"));
    return real(path);
}
