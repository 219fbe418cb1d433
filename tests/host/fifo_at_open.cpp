// Preloaded into a program by the state-file tests: the first open of the
// file named by FIFO_AT_OPEN finds a FIFO there instead, put in its place
// after the program's checks and before its open, as a racing process
// could. The open must not wait for the FIFO's other end.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void swap_in_fifo(const char* path)
{
    static bool swapped = false;
    const char* target = getenv("FIFO_AT_OPEN");
    if (swapped || target == nullptr || strcmp(path, target) != 0)
        return;
    swapped = true;
    unlink(path);
    mkfifo(path, 0600);
}

} // namespace

extern "C" int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & O_CREAT) ? static_cast<mode_t>(va_arg(args, int)) : 0;
    va_end(args);
    swap_in_fifo(path);
    static auto real = reinterpret_cast<int (*)(const char*, int, ...)>(dlsym(RTLD_NEXT, "open"));
    return real(path, flags, mode);
}

// The same call where a program asks for it by its large-file name.
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));
