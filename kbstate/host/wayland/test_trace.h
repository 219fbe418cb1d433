// A line for the tests, in a build made for them (LOCKKEYS_TEST_TRACE):
// written to the descriptor LOCKKEYS_TEST_TRACE numbers, which the test
// opened for appending to a file of its own, and nowhere else: standard
// output and error stay as users see them. Never a path: a test build is
// what make install installs after make test, and a path from the
// environment (sudo -E keeps it) would have root open anything.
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
    const char* number = getenv("LOCKKEYS_TEST_TRACE");
    char* end = nullptr;
    const long fd = number != nullptr ? strtol(number, &end, 10) : -1;
    if (fd <= STDERR_FILENO || fd > 1024 || end == number || *end != '\0')
        return;
    const int flags = fcntl(static_cast<int>(fd), F_GETFL);
    struct stat file {};
    if (flags < 0 || (flags & O_APPEND) == 0 || (flags & O_ACCMODE) == O_RDONLY
        || fstat(static_cast<int>(fd), &file) != 0 || !S_ISREG(file.st_mode))
        return;
    char text[256];
    const size_t length = strlen(line) < sizeof text - 1 ? strlen(line) : sizeof text - 2;
    memcpy(text, line, length);
    text[length] = '\n';
    if (write(static_cast<int>(fd), text, length + 1) < 0) {
    }
#endif
}
