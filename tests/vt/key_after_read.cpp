// Preloaded into a program by the console tests: right after its first
// read of the console's lock flags, toggles the flags named (hex, kernel
// bits: 4 Caps, 2 Num, 1 Scroll) by KEY_AFTER_READ, as a key the user
// presses between the program's read and its write would; or, with
// KEYBOARD_OFF_AFTER_READ set, turns the console's keyboard off, as a
// graphical session starting meanwhile would.
#include <dlfcn.h>
#include <linux/kd.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/ioctl.h>

extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    static auto real = reinterpret_cast<int (*)(int, unsigned long, void*)>(dlsym(RTLD_NEXT, "ioctl"));
    static bool pressed = false;
    const int result = real(fd, request, argument);
    const char* key = getenv("KEY_AFTER_READ");
    if (request == KDGKBLED && result == 0 && !pressed && (key != nullptr || getenv("KEYBOARD_OFF_AFTER_READ"))) {
        pressed = true;
        char now = 0;
        real(fd, KDGKBLED, &now);
        if (key != nullptr)
            real(fd, KDSKBLED, reinterpret_cast<void*>(static_cast<unsigned long>(now ^ strtoul(key, nullptr, 16))));
        else
            real(fd, KDSKBMODE, reinterpret_cast<void*>(static_cast<unsigned long>(K_OFF)));
    }
    return result;
}
