// Preloaded by the tests: standard output takes one byte a write, as a
// terminal or pipe may take fewer than asked.
#include <dlfcn.h>
#include <unistd.h>

extern "C" ssize_t write(int fd, const void* bytes, size_t length)
{
    static auto real = reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(dlsym(RTLD_NEXT, "write"));
    return real(fd, bytes, fd == STDOUT_FILENO && length > 1 ? 1 : length);
}
