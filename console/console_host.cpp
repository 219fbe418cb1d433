// The console on a POSIX host: file descriptor 1, written until all of the
// message is out or the write fails.
#include "console/console.h"
#include "console/console_host.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

void report(const char* problem)
{
    dprintf(STDERR_FILENO, "%s: %s\n", program_invocation_short_name, problem);
}

void fail(const char* problem, int status)
{
    report(problem);
    _exit(status);
}

int put_bytes(const char* bytes, unsigned length)
{
    while (length > 0) {
        const ssize_t written = write(STDOUT_FILENO, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            char problem[160];
            snprintf(problem, sizeof problem, "cannot write to standard output: %s",
                     written < 0 ? strerror(errno) : "nothing written");
            report(problem);
            return 1;
        }
        bytes += written;
        length -= static_cast<unsigned>(written);
    }
    return 0;
}
