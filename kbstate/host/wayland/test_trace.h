// A line for the tests, in a build made for them (LOCKKEYS_TEST_TRACE):
// appended to the file LOCKKEYS_TEST_TRACE names, which the test made
// (never created here, never followed through a link), and nowhere else:
// standard output and error stay as users see them.
#pragma once

#if LOCKKEYS_TEST_TRACE
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

inline void test_trace([[maybe_unused]] const char* line)
{
#if LOCKKEYS_TEST_TRACE
    const char* path = getenv("LOCKKEYS_TEST_TRACE");
    if (path == nullptr || *path == '\0')
        return;
    const int fd = open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat file {};
    if (fstat(fd, &file) == 0 && S_ISREG(file.st_mode)) {
        char text[256];
        const size_t length = strlen(line) < sizeof text - 1 ? strlen(line) : sizeof text - 2;
        memcpy(text, line, length);
        text[length] = '\n';
        if (write(fd, text, length + 1) < 0) {
        }
    }
    close(fd);
#endif
}
